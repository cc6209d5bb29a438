// The commands of vthost. Each takes the arguments after its name and
// returns the exit status: 0 success, 1 failure, 2 usage error (get, and
// page with --exit-on-done, give curl's numbers by cause: ExitStatus.h).
#pragma once

#include <cstdio>

namespace vthost {

struct Command {
    const char* name;
    // The line of the overview that vthost --help prints.
    const char* summary;
    int (*run)(int argc, char** argv);
};

// Every command, in the order --help lists them; a new command is one more
// entry here and a Run function.
extern const Command kCommands[];
extern const int kCommandCount;

void PrintUsage(std::FILE* out);

// The versions of the platform and of the bundled modules, from their
// version blocks; false when one cannot be read.
bool PrintVersion(std::FILE* out);

// vthost regsvr [/u] MODULE
int RunRegsvr(int argc, char** argv);

// vthost get [options] URL...: requests through one request control.
int RunGet(int argc, char** argv);

// vthost update [options] DIR BOOTINF_URL: one update run of the starter control.
int RunUpdate(int argc, char** argv);

// vthost keygen [--public] KEYFILE: a key pair for signing boot files, or
// the public key of one.
int RunKeygen(int argc, char** argv);

// vthost sign [options] KEYFILE BOOTINF: sets the boot file's release and
// writes BOOTINF.sig.
int RunSign(int argc, char** argv);

// vthost trust add|remove|list [KEY]: the boot file keys the starter trusts.
int RunTrust(int argc, char** argv);

// vthost page [options] URL: both controls inside a browser page.
int RunPage(int argc, char** argv);

}  // namespace vthost
