// Everything platform/base offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once

#include "base/WinTypes.h"
#include "base/WinError.h"
