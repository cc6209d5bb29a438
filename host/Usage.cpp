#include "Commands.h"

namespace vthost {

void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: vthost <command> [arguments]\n"
        "\n"
        "commands:\n"
        "  regsvr MODULE       load MODULE and call its DllRegisterServer\n"
        "  regsvr /u MODULE    load MODULE and call its DllUnregisterServer\n"
        "  get [options] URL   fetch URL through the request control (get --help)\n"
        "  update [options] DIR BOOTINF_URL\n"
        "                      run the starter control's update (update --help)\n"
        "  page [options] URL  open URL in a browser with both controls (page --help)\n"
        "  -h, --help          show this text (each command takes --help too)\n"
        "\n"
        "The platform root is the directory named by VT_ROOT.\n",
        out);
}

}  // namespace vthost
