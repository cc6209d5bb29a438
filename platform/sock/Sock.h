// Everything platform/sock offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once

#include "sock/CArchive.h"
#include "sock/CAsyncSocket.h"
#include "sock/CSocket.h"
#include "sock/CSocketFile.h"
#include "sock/WinSockApi.h"
#include "sock/WinSockError.h"
