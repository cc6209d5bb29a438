// Umbrella header under the name the modules know it by.
#pragma once
#include "windows.h"

#include "ole/Ole.h"
