// Small pieces every hosting command (get, update) shares: text conversion
// between BSTRs and the bytes a file, terminal or JSON reader wants, the
// JSON event stream, the error and usage lines, and self-registration of a
// bundled module the first time a command needs it.
#pragma once

#include <oleauto.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace vthost {

// Text of a BSTR as UTF-8 (empty for a null BSTR).
std::string Utf8(BSTR bstr);

// A new BSTR holding `bytes` through the ANSI code page (one character per
// byte); the caller frees it with SysFreeString.
BSTR AnsiBstr(std::string_view bytes);

// The bytes of a BSTR through the ANSI code page (one byte per character,
// every byte value survives), handed to `sink` in pieces of at most 1 MiB so
// no second copy of a large body is made. Stops and returns false when
// `sink` returns false or a conversion fails.
bool ForEachAnsiPiece(BSTR bstr, const std::function<bool(const char* bytes, size_t size)>& sink);

// The bytes of a short BSTR through the ANSI code page.
std::string AnsiText(BSTR bstr);

// `text` without the trailing line end and blanks that system message
// texts carry, and with every control character made a blank, so text from
// the network cannot drive the terminal.
std::string OneLine(std::string_view text);

// Sends the JSON event lines to a descriptor of their own and points
// standard output at standard error, so whatever else writes to standard
// output (a program the starter launches inherits it) never lands in the
// stream. false when the descriptors cannot be set up.
bool KeepStandardOutputForEvents();

// SIGINT, SIGTERM and SIGHUP ask the command to stop instead of ending the
// process where it stands: it then ends cleanly (no temporary file left, a
// run in flight stopped at a safe point) and exits 128+N. Safe to call more
// than once.
void InstallStopHandlers();
// The signal that asked the command to stop, 0 if none.
int StopSignal();
// "SIGINT", "SIGTERM", "SIGHUP", or "a signal".
const char* SignalName(int signal);

// One JSON object and a newline on the event stream (standard output, or
// where KeepStandardOutputForEvents moved it), flushed at once so a reader
// sees events as they happen.
void PrintJson(const nlohmann::ordered_json& line);

// "error N: text" on standard error, the text cleaned by OneLine.
void PrintError(long error, std::string_view text);

// The single line a usage error prints on standard error:
// "vthost COMMAND: WHY (usage: SYNOPSIS; vthost COMMAND --help lists the options)".
// The caller exits with status 2.
void UsageError(const char* command, const char* synopsis, const std::string& why);

// Registers the bundled module `file` (in vthost's folder) when `progId` is
// not known yet or its registration names another file, and says so on
// standard error unless `quiet`. false (after an error line) when
// loading or registering fails.
bool EnsureRegistered(const char* progId, const char* file, bool quiet);

// The explanation of a module that cannot be loaded, after "cannot load
// PATH": the loader's error number with what it means here ("error 126: not
// found (looked for ...)", "error 193: not a module of this platform").
std::string LoadFailureText(const char* module, unsigned long error);

}  // namespace vthost
