// Drawing services under their documented names: device contexts over
// in-memory 32-bit bitmaps, solid brushes, rectangular clip regions, text drawn
// with one scalable font, and the fixed system colour palette.
//
// Handles (HDC, HBITMAP, HRGN, HBRUSH, HFONT) are entries of one process-wide
// table with a generation count: a deleted or foreign handle is refused with
// ERROR_INVALID_HANDLE, never dereferenced. Every function may be called from
// any thread; calls are serialised inside.
//
// The text functions keep their A names only: DrawText, TextOut and friends
// are also CDC members, which must keep their own names.
//
// Coordinates: drawing functions take logical coordinates; device coordinates
// are logical minus the window origin (SetWindowOrgEx). Clip regions are given
// in device coordinates, GetClipBox answers in logical ones.
#pragma once

#include "base/WinTypes.h"

// Background modes.
#define TRANSPARENT 1
#define OPAQUE 2

// DrawTextA format bits.
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_HIDEPREFIX 0x00100000

// ExtTextOutA options.
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

// Raster operations accepted by BitBlt.
#define SRCCOPY 0x00CC0020u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Region kinds, as SelectClipRgn and GetClipBox report them.
#ifndef ERROR
#define ERROR 0
#endif
#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

#define CLR_INVALID 0xFFFFFFFFu

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

// GetDeviceCaps indices.
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// System colour indices. The values GetSysColor returns are one fixed classic
// palette (see SysColors.cpp); nothing changes them at run time.
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_BTNHILIGHT COLOR_BTNHIGHLIGHT

// Font weights and the logical font description.
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define LF_FACESIZE 32
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1

typedef struct tagLOGFONTA {
    LONG lfHeight;  // < 0: character (em) height in pixels; > 0: cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *LPLOGFONTA;
typedef LOGFONTA LOGFONT;

extern "C" {

// Device contexts. A memory DC starts with a 1-by-1 stock bitmap selected.
HDC WINAPI CreateCompatibleDC(HDC dc);
BOOL WINAPI DeleteDC(HDC dc);
int WINAPI GetDeviceCaps(HDC dc, int index);

// Selects a bitmap (memory DCs only), brush, font or region (as SelectClipRgn)
// and returns the previous object of that kind; NULL on failure. A bitmap can
// be selected into one DC at a time.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
// Fails for an object that is still selected into a DC; stock objects are
// never deleted (TRUE, nothing happens).
BOOL WINAPI DeleteObject(HGDIOBJ object);
HGDIOBJ WINAPI GetStockObject(int index);

// A 32-bit bitmap, initially black. 0 by 0 gives a 1-by-1 bitmap.
HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);

HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom);
HRGN WINAPI CreateRectRgnIndirect(const RECT* rect);
// Copies the region (device coordinates) as the DC's clip; NULL removes it.
int WINAPI SelectClipRgn(HDC dc, HRGN region);
// The bounding box of what can be drawn, in logical coordinates.
int WINAPI GetClipBox(HDC dc, LPRECT rect);

BOOL WINAPI SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL WINAPI GetWindowOrgEx(HDC dc, LPPOINT origin);

int WINAPI SetBkMode(HDC dc, int mode);
int WINAPI GetBkMode(HDC dc);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
COLORREF WINAPI GetBkColor(HDC dc);
COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
COLORREF WINAPI GetTextColor(HDC dc);

HBRUSH WINAPI CreateSolidBrush(COLORREF color);
// `brush` may also be a system colour index plus one, as documented.
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Fonts: every face name maps to the one bundled sans-serif face (a weight of
// FW_BOLD or more to its bold cut); lfHeight sizes it at 96 dots per inch.
HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font);

BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                        const INT* dx);
BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size);
// count -1: up to the NUL. Returns the text height (with DT_VCENTER or
// DT_BOTTOM: the offset from rect->top to the bottom of the text), 0 on failure.
int WINAPI DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format);

BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
COLORREF WINAPI GetPixel(HDC dc, int x, int y);
COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color);

DWORD WINAPI GetSysColor(int index);
// A stock brush per system colour; NULL for an unknown index.
HBRUSH WINAPI GetSysColorBrush(int index);

}  // extern "C"
