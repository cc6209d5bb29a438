// Everything platform/base offers to the modules; the umbrella headers in
// platform/include include this file. Platform-internal helpers (Path.h,
// Root.h, Win32Errno.h) are included directly by the platform code that
// needs them.
#pragma once

#include "base/Bstr.h"
#include "base/CCriticalSection.h"
#include "base/CodePage.h"
#include "base/CriticalSection.h"
#include "base/Directories.h"
#include "base/Format.h"
#include "base/LastError.h"
#include "base/Loader.h"
#include "base/MoveFile.h"
#include "base/SystemInfo.h"
#include "base/WinError.h"
#include "base/WinString.h"
#include "base/WinTypes.h"
