// Saving what a window shows as a PNG file: the window's client surface with
// every visible child composed over it at its place, after pending paints
// have been carried out. There is no screen; this is how a picture of a window
// or a control leaves the process.
#pragma once

#include "base/WinTypes.h"

extern "C" {
// `path` is a host path or a drive-letter path of the platform root. FALSE with the last error set on failure
// (an invalid window, a file that cannot be written).
BOOL WINAPI VtSaveWindowPng(HWND window, LPCSTR path);
}
