// Everything platform/resource offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once

#include "resource/FormatMessage.h"
#include "resource/ResourceApi.h"
#include "resource/VersionInfo.h"
