// Umbrella header under the name the modules know it by.
#pragma once
// In layer order, each folder after those it builds on.
// clang-format off
#include "base/Base.h"
#include "resource/Resource.h"
#include "registry/Registry.h"
#include "user/User.h"
#include "gdi/Gdi.h"
#include "shell/Shell.h"
// clang-format on
