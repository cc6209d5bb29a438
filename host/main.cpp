// vthost: the container program users run. main is a dispatcher of
// commands (the table in Usage.cpp); each command lives in its own file.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Commands.h"

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        vthost::PrintUsage(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        vthost::PrintVersion(stdout);
        return 0;
    }
    if (argc < 2) {
        vthost::PrintUsage(stderr);
        return 2;
    }
    for (int i = 0; i < vthost::kCommandCount; ++i)
        if (std::string_view(argv[1]) == vthost::kCommands[i].name)
            return vthost::kCommands[i].run(argc - 2, argv + 2);
    std::fprintf(stderr,
                 "vthost: unknown %s '%s' (usage: vthost <command> [arguments]; vthost --help lists them)\n",
                 argv[1][0] == '-' ? "option" : "command", argv[1]);
    return 2;
}
