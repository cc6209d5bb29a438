// Types, constants and function signatures of the WinInet interface, for the
// stand-in that implements it and for the modules that bind it by name.
#pragma once

#include "base/WinTypes.h"
