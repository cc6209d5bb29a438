// Internal: the process-wide table behind every drawing handle.
//
// A handle value carries the object's kind, its slot and the slot's generation,
// so a handle of the wrong kind, a deleted one or a made-up value is refused.
// One lock guards the table and every object in it; the drawing functions hold
// it for the whole call (Lock). While holding it they call only leaf services
// (last error, code page conversion, FreeType, the file system), never
// anything that could come back into drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/WinTypes.h"
#include "gdi/Surface.h"

namespace vt::gdi {

enum class Kind : std::uint8_t { kDc = 1, kBitmap, kRegion, kBrush, kFont };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
    // How many DCs have this object selected; a selected object is not deleted.
    int selections = 0;
};

struct BitmapObject : Object {
    BitmapObject() : Object(Kind::kBitmap) {}
    std::shared_ptr<Surface> surface;
    // The memory DC the bitmap is selected into, if any (stock bitmaps: none).
    HDC owner = nullptr;
};

struct RegionObject : Object {
    RegionObject() : Object(Kind::kRegion) {}
    RECT rect{};  // normalised; empty means a null region
};

struct BrushObject : Object {
    BrushObject() : Object(Kind::kBrush) {}
    std::uint32_t rgb = 0;  // surface order 0x00RRGGBB
    bool hollow = false;
};

struct FontObject : Object {
    FontObject() : Object(Kind::kFont) {}
    int pixelHeight = 0;  // em height in pixels
    bool bold = false;
};

struct DcObject : Object {
    DcObject() : Object(Kind::kDc) {}
    // A surface DC draws into a window's surface and is released with
    // ReleaseSurfaceDC; a memory DC draws into its selected bitmap.
    bool memory = true;
    std::shared_ptr<Surface> surface;
    RECT visible{};            // device coordinates that may be drawn at all
    std::optional<RECT> clip;  // device coordinates, from SelectClipRgn
    POINT origin{};
    HBITMAP bitmap = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    int bkMode = 2;  // OPAQUE
    std::uint32_t bkColor = 0x00FFFFFF;
    std::uint32_t textColor = 0;
};

// The lock every table access runs under.
std::unique_lock<std::mutex> Lock();

// Stores an object and returns its new handle value.
void* Insert(std::unique_ptr<Object> object);
// The live object of that kind behind `handle`, or nullptr.
Object* Find(const void* handle);
template <class T>
T* FindAs(const void* handle, Kind kind) {
    Object* o = Find(handle);
    return o != nullptr && o->kind == kind ? static_cast<T*>(o) : nullptr;
}
// Removes the object; its handle is refused from then on.
void Erase(const void* handle);

// Stock objects are made on first use and never deleted.
void* StockBitmap();
void* StockBrush(int index);
void* SysColorBrush(int index);
void* DefaultFont();

// Colour order conversions: COLORREF is 0x00BBGGRR, surfaces 0x00RRGGBB.
constexpr std::uint32_t ToRgb(COLORREF c) {
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
constexpr COLORREF ToColorRef(std::uint32_t rgb) {
    return ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu);
}

// One classic palette for GetSysColor, as COLORREF; nullopt for an unknown index.
std::optional<COLORREF> SysColor(int index);

}  // namespace vt::gdi
