// Small pieces both hosting commands (get, update) share: text conversion
// between BSTRs and the bytes a terminal or JSON reader wants, the JSON
// event line, the one-line usage error, and self-registration of a bundled
// module the first time a command needs it.
#pragma once

#include <oleauto.h>

#include <nlohmann/json.hpp>

#include <string>

namespace vthost {

// Text of a BSTR as UTF-8 (empty for a null BSTR).
std::string Utf8(BSTR bstr);

// A new BSTR holding `bytes` through the ANSI code page (one character per
// byte); the caller frees it with SysFreeString.
BSTR AnsiBstr(const std::string& bytes);

// `text` without the trailing line end and blanks that system message
// texts carry, for an "error N: text" line.
std::string OneLine(std::string text);

// One JSON object and a newline on standard output, flushed at once so a
// reader sees events as they happen.
void PrintJson(const nlohmann::ordered_json& line);

// The single line a usage error prints on standard error:
// "vthost COMMAND: WHY (usage: SYNOPSIS; vthost COMMAND --help lists the options)".
// The caller exits with status 2.
void UsageError(const char* command, const char* synopsis, const std::string& why);

// Registers the bundled module `file` when `progId` is not known yet, and
// says so on standard error unless `quiet`. false (after an error line) when
// loading or registering fails.
bool EnsureRegistered(const char* progId, const char* file, bool quiet);

}  // namespace vthost
