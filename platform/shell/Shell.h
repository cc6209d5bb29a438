// Everything platform/shell offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once

#include "shell/ShellApi.h"
