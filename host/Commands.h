// The subcommands of vthost. Each takes the arguments after its name and
// returns the exit status: 0 success, 1 failure, 2 usage error.
#pragma once

#include <cstdio>

namespace vthost {

void PrintUsage(std::FILE* out);

// vthost regsvr [/u] MODULE
int RunRegsvr(int argc, char** argv);

// vthost get [options] URL: one request through the request control.
int RunGet(int argc, char** argv);

// vthost update [options] DIR BOOTINF_URL: one update run of the starter control.
int RunUpdate(int argc, char** argv);

// vthost page [options] URL: both controls inside a browser page.
int RunPage(int argc, char** argv);

}  // namespace vthost
