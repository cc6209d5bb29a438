// The system colour palette: the classic "Windows Standard" scheme, fixed for
// the life of the process (there is no control panel to change it). Index,
// role and value:
//   0 scrollbar 192,192,192      11 inactive border 192,192,192  22 3-D light 192,192,192
//   1 desktop 0,128,128          12 app workspace 128,128,128    23 tooltip text 0,0,0
//   2 active caption 0,0,128     13 highlight 0,0,128            24 tooltip back 255,255,225
//   3 inactive caption 128,128,128  14 highlight text 255,255,255  25 (unused) 192,192,192
//   4 menu 192,192,192           15 button face 192,192,192      26 hot light 0,0,255
//   5 window 255,255,255         16 button shadow 128,128,128    27 caption gradient 16,132,208
//   6 window frame 0,0,0         17 grey text 128,128,128        28 inactive gradient 181,181,181
//   7 menu text 0,0,0            18 button text 0,0,0            29 menu highlight 0,0,128
//   8 window text 0,0,0          19 inactive caption text 192,192,192  30 menu bar 192,192,192
//   9 caption text 255,255,255   20 button highlight 255,255,255
//  10 active border 192,192,192  21 3-D dark shadow 0,0,0
#include <array>

#include "gdi/GdiTable.h"
#include "gdi/WinGdi.h"

namespace vt::gdi {
namespace {

constexpr std::array<COLORREF, COLOR_MENUBAR + 1> kPalette = {
    RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(192, 192, 192), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(192, 192, 192), RGB(0, 0, 255),     RGB(16, 132, 208),  RGB(181, 181, 181), RGB(0, 0, 128),
    RGB(192, 192, 192),
};

}  // namespace

std::optional<COLORREF> SysColor(int index) {
    if (index < 0 || index >= static_cast<int>(kPalette.size()))
        return std::nullopt;
    return kPalette[static_cast<size_t>(index)];
}

}  // namespace vt::gdi

extern "C" DWORD WINAPI GetSysColor(int index) {
    return vt::gdi::SysColor(index).value_or(0);
}

extern "C" HBRUSH WINAPI GetSysColorBrush(int index) {
    auto lock = vt::gdi::Lock();
    return static_cast<HBRUSH>(vt::gdi::SysColorBrush(index));
}
