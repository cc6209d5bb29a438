// The text FormatMessageA gives for an error number, looked up as the request
// control does: in the WinInet stand-in's message table (wininet.dll of the
// current platform root, when there is one), then in the system's.
#pragma once

#include <string>

#include "windows.h"

namespace vt::test {

std::string MessageText(DWORD dwError);

}  // namespace vt::test
