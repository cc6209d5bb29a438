// Everything platform/gdi offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once

#include "gdi/CBitmap.h"
#include "gdi/CBrush.h"
#include "gdi/CDC.h"
#include "gdi/CFont.h"
#include "gdi/CGdiObject.h"
#include "gdi/CRgn.h"
#include "gdi/WinGdi.h"
