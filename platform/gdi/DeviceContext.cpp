// The drawing functions: device contexts, object selection, fills, clipping,
// block transfers and pixels. Text lives in TextOutput.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/LastError.h"
#include "base/WinError.h"
#include "gdi/DcAccess.h"
#include "gdi/GdiTable.h"
#include "gdi/WinGdi.h"

using namespace vt::gdi;

namespace vt::gdi {

// Right and bottom edges are exclusive, so rectangles that only touch do not overlap: 0 to 10 and
// 10 to 20 give left 10 and right 10, which counts as empty.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom)
        return RECT{};
    return r;
}

// Also true for inverted rectangles, so a negative extent draws nothing.
bool IsEmpty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// The result lies inside the surface or is empty. Fill, PixelAt and BitBlt rely on this when they
// index pixels without a further check.
RECT DrawableBox(const DcObject& dc) {
    RECT box = Intersect(dc.visible, RECT{0, 0, dc.surface->width, dc.surface->height});
    if (dc.clip)
        box = Intersect(box, *dc.clip);
    return box;
}

// The window origin is the logical point shown at device 0, 0. With the origin at 10, 20 a logical
// left of 15 becomes 5 and a logical top of 20 becomes 0.
RECT ToDevice(const DcObject& dc, const RECT& r) {
    auto x = [&](LONG v) { return ClampCoord(std::int64_t{v} - dc.origin.x); };
    auto y = [&](LONG v) { return ClampCoord(std::int64_t{v} - dc.origin.y); };
    return RECT{x(r.left), y(r.top), x(r.right), y(r.bottom)};
}

// The pointer is good only while the lock is held, since another thread could delete the DC after
// that.
DcObject* FindDc(HDC handle) {
    DcObject* dc = FindAs<DcObject>(handle, Kind::kDc);
    if (dc == nullptr)
        SetLastError(ERROR_INVALID_HANDLE);
    return dc;
}

void Fill(DcObject& dc, const RECT& device, std::uint32_t rgb) {
    RECT r = Intersect(device, DrawableBox(dc));
    if (IsEmpty(r))
        return;
    Surface& s = *dc.surface;
    // One row is filled pixel by pixel; the others are copies of it, which
    // go many pixels at a time.
    const size_t width = static_cast<size_t>(r.right - r.left);
    // Rows follow one another without padding, so row 2, column 3 of a surface 100 wide is pixel
    // 203.
    std::uint32_t* first = s.pixels.data() + static_cast<std::ptrdiff_t>(r.top) * s.width + r.left;
    std::fill(first, first + width, rgb);
    for (LONG y = r.top + 1; y < r.bottom; ++y)
        std::memcpy(first + static_cast<std::ptrdiff_t>(y - r.top) * s.width, first, width * sizeof *first);
}

// The DC shares ownership of the surface, so the pixels last at least as long as the DC does.
HDC NewDc(std::shared_ptr<Surface> surface, const RECT& visible, bool memory, HBITMAP bitmap) {
    auto dc = std::make_unique<DcObject>();
    dc->memory = memory;
    dc->surface = std::move(surface);
    dc->visible = visible;
    dc->bitmap = bitmap;
    dc->brush = static_cast<HBRUSH>(StockBrush(WHITE_BRUSH));
    dc->font = static_cast<HFONT>(DefaultFont());
    // Each object counts the DC as a user, which is what makes DeleteObject refuse it later.
    // FreeDc takes these counts back. A handle that Find does not know is skipped.
    for (void* h :
         {static_cast<void*>(dc->bitmap), static_cast<void*>(dc->brush), static_cast<void*>(dc->font)}) {
        if (Object* o = Find(h))
            ++o->selections;
    }
    HDC handle = static_cast<HDC>(Insert(std::move(dc)));
    if (handle == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

void FreeDc(HDC handle) {
    DcObject* dc = FindAs<DcObject>(handle, Kind::kDc);
    if (dc == nullptr)
        return;
    // A bitmap with an owner can be selected only by that DC, so the owner is cleared here to let
    // another DC take it.
    if (auto* bm = FindAs<BitmapObject>(dc->bitmap, Kind::kBitmap)) {
        if (bm->owner == handle)
            bm->owner = nullptr;
    }
    for (void* h :
         {static_cast<void*>(dc->bitmap), static_cast<void*>(dc->brush), static_cast<void*>(dc->font)}) {
        if (Object* o = Find(h))
            --o->selections;
    }
    // This comes last, because the steps above still read the handles stored in the DC.
    Erase(handle);
}

}  // namespace vt::gdi

namespace {

constexpr int kDpi = 96;
// Bitmaps larger than this many pixels are refused as out of memory.
constexpr std::int64_t kMaxBitmapPixels = 64ll * 1024 * 1024;

// A clip is a single rectangle, so the drawable area is either empty or simple.
int RegionType(const DcObject& dc) {
    return IsEmpty(DrawableBox(dc)) ? NULLREGION : SIMPLEREGION;
}

// Swaps the selected object of one kind, keeping the selection counts.
template <class H>
H Swap(H& slot, H next) {
    // Selecting the current object again lowers and raises the same count, which leaves it
    // unchanged.
    H previous = slot;
    if (Object* o = Find(previous))
        --o->selections;
    if (Object* o = Find(next))
        ++o->selections;
    slot = next;
    return previous;
}

// Only a memory DC can change its bitmap, and a bitmap other than the stock one belongs to one DC
// at a time. Both rules are checked before anything changes, so a refusal leaves the DC as it was.
// The caller has already made sure that `next` is a bitmap.
HGDIOBJ SelectBitmap(HDC handle, DcObject& dc, HBITMAP next) {
    auto* bm = FindAs<BitmapObject>(next, Kind::kBitmap);
    if (!dc.memory || (bm->owner != nullptr && bm->owner != handle)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The old bitmap gives up its owner before the new one takes it. In the other order, selecting
    // the same bitmap again would leave it without an owner.
    if (auto* old = FindAs<BitmapObject>(dc.bitmap, Kind::kBitmap)) {
        if (old->owner == handle)
            old->owner = nullptr;
    }
    HBITMAP previous = Swap(dc.bitmap, next);
    // The stock bitmap gets no owner, so many memory DCs can hold it at once.
    if (!bm->stock)
        bm->owner = handle;
    // The surface is shared with the bitmap, so drawing on the DC changes the bitmap itself. The
    // visible area follows the new size, while clip and origin stay as they were.
    dc.surface = bm->surface;
    dc.visible = RECT{0, 0, bm->surface->width, bm->surface->height};
    return previous;
}

// The rectangle is copied and taken as device coordinates, so a later change of origin does not
// move the clip. No selection is counted, and the region may be deleted at once. The result tells
// whether anything can still be drawn.
int SelectClip(DcObject& dc, HRGN region) {
    if (region == nullptr) {
        dc.clip.reset();
        return RegionType(dc);
    }
    auto* rgn = FindAs<RegionObject>(region, Kind::kRegion);
    if (rgn == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return RGN_ERROR;
    }
    dc.clip = rgn->rect;
    return RegionType(dc);
}

HRGN NewRegion(int left, int top, int right, int bottom) {
    auto rgn = std::make_unique<RegionObject>();
    // Edges may come in either order: 10, 8, 2, 3 is stored as 2, 3, 10, 8. A region without area
    // becomes RECT{}, and clipping to it stops all drawing.
    RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    rgn->rect = IsEmpty(r) ? RECT{} : r;
    HRGN handle = static_cast<HRGN>(Insert(std::move(rgn)));
    if (handle == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

// A brush handle, or a system colour index plus one as FillRect documents it.
BrushObject* ResolveBrush(HBRUSH brush) {
    // The value 1 means colour index 0, and the highest one taken this way means COLOR_MENUBAR.
    // Real brush handles must lie outside this range, or they would be read as colours.
    auto value = reinterpret_cast<std::uintptr_t>(brush);
    if (value >= 1 && value <= COLOR_MENUBAR + 1) {
        return FindAs<BrushObject>(SysColorBrush(static_cast<int>(value) - 1), Kind::kBrush);
    }
    return FindAs<BrushObject>(brush, Kind::kBrush);
}

// The pixel at logical (x, y), or nullptr when it may not be drawn.
std::uint32_t* PixelAt(DcObject& dc, int x, int y) {
    // The difference is taken in 64 bits so that far-out input cannot wrap into the box:
    // -2147483648 with an origin of 1 would become 2147483647 in 32 bits.
    const std::int64_t px = std::int64_t{x} - dc.origin.x, py = std::int64_t{y} - dc.origin.y;
    RECT box = DrawableBox(dc);
    if (px < box.left || px >= box.right || py < box.top || py >= box.bottom)
        return nullptr;
    return &dc.surface->pixels[static_cast<size_t>(py) * dc.surface->width + px];
}

// The colour attributes (text, background) are stored in surface order.
COLORREF ExchangeColor(HDC handle, std::uint32_t DcObject::*member, COLORREF color) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return CLR_INVALID;
    // The high byte is dropped, so 0xFF123456 is stored as the colour 0x123456. The old value goes
    // back as a COLORREF, ready to be passed in again to restore it.
    return ToColorRef(std::exchange(dc->*member, ToRgb(color & 0x00FFFFFF)));
}

COLORREF ReadColor(HDC handle, std::uint32_t DcObject::*member) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    return dc != nullptr ? ToColorRef(dc->*member) : CLR_INVALID;
}

}  // namespace

extern "C" {

// The given DC is only checked; none of its settings are copied. The new DC starts on the stock
// bitmap with one visible pixel, so select a bitmap before drawing.
HDC WINAPI CreateCompatibleDC(HDC dc) {
    auto lock = Lock();
    if (dc != nullptr && FindDc(dc) == nullptr)
        return nullptr;
    auto* bm = FindAs<BitmapObject>(StockBitmap(), Kind::kBitmap);
    return NewDc(bm->surface, RECT{0, 0, 1, 1}, true, static_cast<HBITMAP>(StockBitmap()));
}

BOOL WINAPI DeleteDC(HDC handle) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return FALSE;
    if (!dc->memory) {
        // Window DCs go back through EndPaint or ReleaseDC.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FreeDc(handle);
    return TRUE;
}

int WINAPI GetDeviceCaps(HDC handle, int index) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return 0;
    switch (index) {
        case LOGPIXELSX:
        case LOGPIXELSY:
            return kDpi;
        case BITSPIXEL:
            return 32;
        case HORZRES:
            // This is the size of the surface drawn on, so for a memory DC it changes with the
            // selected bitmap.
            return dc->surface->width;
        case VERTRES:
            return dc->surface->height;
        default:
            // An index not listed gives 0 without setting an error.
            return 0;
    }
}

HGDIOBJ WINAPI SelectObject(HDC handle, HGDIOBJ object) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return nullptr;
    Object* o = Find(object);
    if (o == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The kind comes from the table entry, not from the caller's handle type.
    switch (o->kind) {
        case Kind::kBitmap:
            return SelectBitmap(handle, *dc, static_cast<HBITMAP>(object));
        case Kind::kBrush:
            return Swap(dc->brush, static_cast<HBRUSH>(object));
        case Kind::kFont:
            return Swap(dc->font, static_cast<HFONT>(object));
        case Kind::kRegion:
            // A region gives back a region type such as SIMPLEREGION, not a handle, so this result
            // must not be selected again or deleted.
            return reinterpret_cast<HGDIOBJ>(
                static_cast<std::intptr_t>(SelectClip(*dc, static_cast<HRGN>(object))));
        case Kind::kDc:
            break;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
    auto lock = Lock();
    Object* o = Find(object);
    // A DC has to go through DeleteDC, which also releases what it has selected.
    if (o == nullptr || o->kind == Kind::kDc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Stock objects stay in place and the call still reports success. This is tested before the
    // selection count, because a stock brush is in use by each new DC.
    if (o->stock)
        return TRUE;
    // A DC still names this handle, so the caller must first select another object there.
    if (o->selections > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Erase(object);
    return TRUE;
}

// The three font indexes share one font; any other index is left to StockBrush.
HGDIOBJ WINAPI GetStockObject(int index) {
    auto lock = Lock();
    switch (index) {
        case ANSI_VAR_FONT:
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT:
            return DefaultFont();
        default:
            return StockBrush(index);
    }
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC handle, int width, int height) {
    auto lock = Lock();
    // The DC is only checked; its size and selected bitmap have no effect on the new one.
    if (FindDc(handle) == nullptr)
        return nullptr;
    if (width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // One zero extent is enough to give a single pixel: 0 by 50 becomes 1 by 1, not 1 by 50.
    if (width == 0 || height == 0)
        width = height = 1;
    // The product is taken in 64 bits, as 65536 by 65536 does not fit in an int. A bitmap of 8192
    // by 8192 is exactly at the limit and is accepted.
    if (static_cast<std::int64_t>(width) * height > kMaxBitmapPixels) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto bm = std::make_unique<BitmapObject>();
    bm->surface = std::make_shared<Surface>(width, height, 0);
    HBITMAP result = static_cast<HBITMAP>(Insert(std::move(bm)));
    if (result == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return result;
}

HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom) {
    auto lock = Lock();
    return NewRegion(left, top, right, bottom);
}

HRGN WINAPI CreateRectRgnIndirect(const RECT* rect) {
    // The null check must come first, because the edges are read below.
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto lock = Lock();
    return NewRegion(rect->left, rect->top, rect->right, rect->bottom);
}

int WINAPI SelectClipRgn(HDC handle, HRGN region) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    return dc != nullptr ? SelectClip(*dc, region) : RGN_ERROR;
}

int WINAPI GetClipBox(HDC handle, LPRECT rect) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr || rect == nullptr) {
        // FindDc has already set the error for a bad DC, so only a null `rect` needs one here.
        if (dc != nullptr)
            SetLastError(ERROR_INVALID_PARAMETER);
        return RGN_ERROR;
    }
    // The box is in device coordinates and goes back to logical ones by adding the origin, the
    // reverse of ToDevice: device left 5 with an origin of 10 is reported as 15. An empty box is
    // reported as all zeros, without the origin.
    RECT box = DrawableBox(*dc);
    if (IsEmpty(box)) {
        *rect = RECT{};
        return NULLREGION;
    }
    *rect = RECT{ClampCoord(std::int64_t{box.left} + dc->origin.x),
                 ClampCoord(std::int64_t{box.top} + dc->origin.y),
                 ClampCoord(std::int64_t{box.right} + dc->origin.x),
                 ClampCoord(std::int64_t{box.bottom} + dc->origin.y)};
    return SIMPLEREGION;
}

BOOL WINAPI SetWindowOrgEx(HDC handle, int x, int y, LPPOINT previous) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return FALSE;
    // The old origin is copied out before it is replaced, so the caller can restore it later.
    if (previous != nullptr)
        *previous = dc->origin;
    // Stored without clamping; the code that adds or subtracts it works in 64 bits.
    dc->origin = POINT{x, y};
    return TRUE;
}

BOOL WINAPI GetWindowOrgEx(HDC handle, LPPOINT origin) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr || origin == nullptr)
        return FALSE;
    *origin = dc->origin;
    return TRUE;
}

int WINAPI SetBkMode(HDC handle, int mode) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return 0;
    // An unknown mode leaves the current one in place. Both accepted modes are non-zero, so 0 can
    // stand for failure.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return std::exchange(dc->bkMode, mode);
}

int WINAPI GetBkMode(HDC handle) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    return dc != nullptr ? dc->bkMode : 0;
}

COLORREF WINAPI SetBkColor(HDC handle, COLORREF color) {
    return ExchangeColor(handle, &DcObject::bkColor, color);
}
COLORREF WINAPI GetBkColor(HDC handle) {
    return ReadColor(handle, &DcObject::bkColor);
}
COLORREF WINAPI SetTextColor(HDC handle, COLORREF color) {
    return ExchangeColor(handle, &DcObject::textColor, color);
}
COLORREF WINAPI GetTextColor(HDC handle) {
    return ReadColor(handle, &DcObject::textColor);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    auto lock = Lock();
    auto brush = std::make_unique<BrushObject>();
    // The high byte is dropped here too, as it is for the colour attributes.
    brush->rgb = ToRgb(color & 0x00FFFFFF);
    HBRUSH result = static_cast<HBRUSH>(Insert(std::move(brush)));
    if (result == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return result;
}

int WINAPI FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return 0;
    BrushObject* b = ResolveBrush(brush);
    // Both inputs are checked before anything is drawn, and a null `rect` decides the error when
    // both are bad.
    if (rect == nullptr || b == nullptr) {
        SetLastError(rect == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    // A hollow brush paints nothing, but the call still succeeds.
    if (!b->hollow)
        Fill(*dc, ToDevice(*dc, *rect), b->rgb);
    return 1;
}

// Works in device pixels of the destination: the target is cut down to what may be drawn and to
// what the source can supply, then copied row by row. There is no scaling, so one offset per axis
// links the two surfaces.
BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
    auto lock = Lock();
    DcObject* d = FindDc(dest);
    if (d == nullptr)
        return FALSE;
    RECT target = ToDevice(*d, RectFromExtent(x, y, width, height));
    // These two read no source, so `src` is not looked up and may be null.
    if (rop == BLACKNESS || rop == WHITENESS) {
        Fill(*d, target, rop == BLACKNESS ? 0x000000u : 0xFFFFFFu);
        return TRUE;
    }
    if (rop != SRCCOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DcObject* s = FindDc(src);
    if (s == nullptr)
        return FALSE;
    // Offset from a destination device pixel to its source device pixel.
    const LONG dx = ClampCoord(std::int64_t{xSrc} - s->origin.x - target.left);
    // With `ySrc` 30, a source origin of 0 and the target top at 100, dy is -70, so row 105 reads
    // source row 35. The unclipped target is used, so cutting rows off the top does not shift the
    // picture.
    const LONG dy = ClampCoord(std::int64_t{ySrc} - s->origin.y - target.top);
    RECT sourceBounds{0, 0, s->surface->width, s->surface->height};
    RECT r = Intersect(target, DrawableBox(*d));
    // The source surface is moved into destination coordinates, which keeps the reads inside it. A
    // source 50 wide with dx at -70 covers columns 70 to 120, and target pixels beyond that are
    // left untouched. The clip of the source DC plays no part.
    r = Intersect(r, RECT{sourceBounds.left - dx, sourceBounds.top - dy, sourceBounds.right - dx,
                          sourceBounds.bottom - dy});
    // Having nothing to copy counts as success.
    if (IsEmpty(r))
        return TRUE;
    const Surface& from = *s->surface;
    Surface& to = *d->surface;
    const int w = r.right - r.left;
    // The surfaces are compared, not the DCs, because two DCs can share one surface. Separate
    // surfaces cannot overlap, so their rows are copied directly.
    if (&from != &to) {
        for (LONG row = r.top; row < r.bottom; ++row) {
            auto first =
                from.pixels.begin() + static_cast<std::ptrdiff_t>(row + dy) * from.width + (r.left + dx);
            std::copy(first, first + w,
                      to.pixels.begin() + static_cast<std::ptrdiff_t>(row) * to.width + r.left);
        }
        return TRUE;
    }
    // Within one surface, rows go through a buffer so that overlapping copies work.
    std::vector<std::uint32_t> rows(static_cast<size_t>(w) * static_cast<size_t>(r.bottom - r.top));
    for (LONG row = r.top; row < r.bottom; ++row) {
        auto first = from.pixels.begin() + static_cast<std::ptrdiff_t>(row + dy) * from.width + (r.left + dx);
        std::copy(first, first + w, rows.begin() + static_cast<std::ptrdiff_t>(row - r.top) * w);
    }
    for (LONG row = r.top; row < r.bottom; ++row) {
        auto first = rows.begin() + static_cast<std::ptrdiff_t>(row - r.top) * w;
        std::copy(first, first + w, to.pixels.begin() + static_cast<std::ptrdiff_t>(row) * to.width + r.left);
    }
    return TRUE;
}

COLORREF WINAPI GetPixel(HDC handle, int x, int y) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    // A pixel outside the clip gives CLR_INVALID as well, even if it lies on the surface.
    std::uint32_t* pixel = dc != nullptr ? PixelAt(*dc, x, y) : nullptr;
    return pixel != nullptr ? ToColorRef(*pixel) : CLR_INVALID;
}

COLORREF WINAPI SetPixel(HDC handle, int x, int y, COLORREF color) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    std::uint32_t* pixel = dc != nullptr ? PixelAt(*dc, x, y) : nullptr;
    if (pixel == nullptr)
        return CLR_INVALID;
    *pixel = ToRgb(color & 0x00FFFFFF);
    // The result is the colour just stored, not the one that was there before.
    return color & 0x00FFFFFF;
}

}  // extern "C"
