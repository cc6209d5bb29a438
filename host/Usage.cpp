/*
 * Holds the table of commands and prints the program's help and version texts. PrintUsage takes
 * the command part of the help from the table's summaries. PrintVersion looks for the modules
 * beside the running executable and prints what VersionLine reads from each one's version
 * resource. The two are tied by wording: PrintVersion knows a failed lookup by the text ": no
 * version", so that phrase must change in both places together.
 */
#include <windows.h>
#include <winver.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Commands.h"

namespace vthost {

// PrintUsage indents just the first line of a summary, so continuation lines carry their own
// spaces, and the last line has no line end because PrintUsage adds it.
const Command kCommands[] = {
    {"regsvr",
     "regsvr MODULE       load MODULE and call its DllRegisterServer\n"
     "  regsvr /u MODULE    load MODULE and call its DllUnregisterServer",
     RunRegsvr},
    {"get",
     "get [options] URL...\n"
     "                      fetch URLs through the request control (get --help)",
     RunGet},
    {"update",
     "update [options] DIR BOOTINF_URL\n"
     "                      run the starter control's update (update --help)",
     RunUpdate},
    {"page", "page [options] URL  open URL in a browser with both controls (page --help)", RunPage},
    {"keygen",
     "keygen [--public] KEYFILE\n"
     "                      make a key pair for signing boot files (or print\n"
     "                      the public key of KEYFILE)",
     RunKeygen},
    {"sign",
     "sign [options] KEYFILE BOOTINF\n"
     "                      set the boot file's release and write its signature\n"
     "                      BOOTINF.sig (sign --help)",
     RunSign},
    {"trust",
     "trust add|remove KEY, trust list\n"
     "                      edit the boot file keys the starter trusts",
     RunTrust},
};
const int kCommandCount = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);

void PrintUsage(std::FILE* out) {
    std::fputs("usage: vthost <command> [arguments]\n\ncommands:\n", out);
    for (const Command& c : kCommands)
        std::fprintf(out, "  %s\n", c.summary);
    std::fputs(
        "\n"
        "options:\n"
        "  --version           show the versions of the platform and the modules\n"
        "  -h, --help          show this text (each command takes --help too)\n"
        "\n"
        "The platform root (the registry, the Windows and system directories) is\n"
        "the directory VT_ROOT names, or $XDG_DATA_HOME/vantorel/root\n"
        "(~/.local/share/vantorel/root) when VT_ROOT is not set.\n",
        out);
}

namespace {

// "1.0.0.3  VTPULLWIRE.OCX  Pullwire ActiveX Control Module", or why not.
std::string VersionLine(const std::string& path, const std::string& name) {
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    std::vector<char> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The tests run in this order because each needs the one before: a size of 0 means there is no
    // block to fill, and the query reads the filled block. The length test keeps a short record
    // from being read as a whole VS_FIXEDFILEINFO. The pointer it yields leads into block, which
    // must outlive its use.
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) ||
        length < sizeof *fixed)
        return name + ": no version";
    char text[64];
    // Each 32-bit half packs two 16-bit numbers, high one first: 0x00010000 and 0x00000003 print
    // as 1.0.0.3. Four numbers of at most 65535 need 23 characters, well within the buffer.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(fixed->dwFileVersionMS >> 16),
                  static_cast<unsigned>(fixed->dwFileVersionMS & 0xFFFF),
                  static_cast<unsigned>(fixed->dwFileVersionLS >> 16),
                  static_cast<unsigned>(fixed->dwFileVersionLS & 0xFFFF));
    std::string line = name + " " + text;
    char* description = nullptr;
    // The description is optional and sought in this one string table only; a module without it
    // still counts as having a version.
    if (VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileDescription",
                       reinterpret_cast<LPVOID*>(&description), &length) &&
        description != nullptr && length > 0)
        line += " (" + std::string(description) + ")";
    return line;
}

}  // namespace

bool PrintVersion(std::FILE* out) {
    std::error_code ec;
    // The link leads to the executable itself, so the modules are found whatever the current
    // directory is. The error_code form keeps a failed read from throwing.
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    const char* const kFiles[] = {"libvtplatform.so", "system/wininet.dll", "VTPULLWIRE.OCX", "VTSTARTER.OCX",
                                  "tv09inet.dll"};
    std::fputs("vthost " VT_VERSION ", the Vantorel web installer's container\n", out);
    bool all = true;
    for (const char* file : kFiles) {
        std::string line = VersionLine((dir / file).string(), file);
        // One module without a version makes the result false for good, but the loop goes on so
        // that the rest are still listed.
        all = all && line.find(": no version") == std::string::npos;
        std::fprintf(out, "%s\n", line.c_str());
    }
    return all;
}

}  // namespace vthost
