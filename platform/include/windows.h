// Umbrella header under the name the modules know it by.
#pragma once
#include "base/Base.h"
#include "resource/Resource.h"
#include "registry/Registry.h"
#include "user/User.h"
#include "gdi/Gdi.h"
#include "shell/Shell.h"
