// vthost: the container program users run. main is a dispatcher of
// subcommands; each subcommand lives in its own file.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"regsvr", vthost::RunRegsvr},
    {"get", vthost::RunGet},
    {"update", vthost::RunUpdate},
    {"page", vthost::RunPage},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        vthost::PrintUsage(stdout);
        return 0;
    }
    if (argc < 2) {
        vthost::PrintUsage(stderr);
        return 2;
    }
    for (const Command& c : kCommands)
        if (std::string_view(argv[1]) == c.name)
            return c.run(argc - 2, argv + 2);
    std::fprintf(stderr,
                 "vthost: unknown %s '%s' (usage: vthost <command> [arguments]; vthost --help lists them)\n",
                 argv[1][0] == '-' ? "option" : "command", argv[1]);
    return 2;
}
