/*
 * Keeps the drawing objects in a vector of slots and hands out encoded numbers instead of
 * pointers. Insert fills a freed or new slot and encodes its handle, Find and Erase decode and
 * check it, and the stock functions insert their object on first use and remember its handle. None
 * of these take the mutex themselves, so the caller must hold Lock() around them and for as long
 * as it uses a returned object.
 */
#include "gdi/GdiTable.h"

#include <array>
#include <vector>

#include "gdi/WinGdi.h"

namespace vt::gdi {
namespace {

// Handle layout: bits 0-23 slot + 1, bits 24-47 generation, bits 48-55 kind.
// Slot numbers never reach 2^24 in practice; Insert refuses beyond that.
constexpr std::uint64_t kSlotBits = 24;
constexpr std::uint64_t kSlotMask = (1ull << kSlotBits) - 1;
constexpr std::uint64_t kGenMask = (1ull << 24) - 1;

struct Slot {
    std::unique_ptr<Object> object;
    // Goes up on each Erase, so an old handle no longer matches once its slot is reused.
    std::uint32_t generation = 1;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    // Indices of emptied slots; the last one freed is reused first.
    std::vector<std::uint32_t> free;
    void* stockBitmap = nullptr;
    std::array<void*, NULL_BRUSH + 1> stockBrushes{};
    std::array<void*, COLOR_MENUBAR + 1> sysBrushes{};
    void* defaultFont = nullptr;
};

Table& TheTable() {
    // Never destroyed: handles may be used by static destructors of modules.
    static Table* table = new Table;
    return *table;
}

// The slot is stored plus one, so no handle equals null. A brush (kind 4) in slot 0 with
// generation 1 becomes 0x0004000001000001.
void* Encode(Kind kind, std::uint32_t slot, std::uint32_t generation) {
    std::uint64_t v = (static_cast<std::uint64_t>(kind) << 48) | ((generation & kGenMask) << kSlotBits) |
                      (static_cast<std::uint64_t>(slot) + 1);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(v));
}

// The returned pointer goes into the slots vector, so it must not be kept across an Insert, which
// may reallocate it.
Slot* Decode(const void* handle) {
    auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    std::uint64_t slot = v & kSlotMask;
    if (slot == 0)
        return nullptr;
    Table& t = TheTable();
    if (slot > t.slots.size())
        return nullptr;
    Slot& s = t.slots[slot - 1];
    if (s.object == nullptr)
        return nullptr;
    if (((v >> kSlotBits) & kGenMask) != (s.generation & kGenMask))
        return nullptr;
    if ((v >> 48) != static_cast<std::uint64_t>(s.object->kind))
        return nullptr;
    return &s;
}

void* MakeStockBrush(std::uint32_t rgb, bool hollow) {
    auto b = std::make_unique<BrushObject>();
    b->stock = true;
    b->rgb = rgb;
    b->hollow = hollow;
    return Insert(std::move(b));
}

}  // namespace

// The mutex is not recursive: calling this again on a thread that already holds the lock would
// deadlock.
std::unique_lock<std::mutex> Lock() {
    return std::unique_lock(TheTable().mutex);
}

// Returns nullptr when the table is full, and the object is then destroyed with the parameter.
void* Insert(std::unique_ptr<Object> object) {
    Table& t = TheTable();
    std::uint32_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else {
        if (t.slots.size() >= kSlotMask - 1)
            return nullptr;
        index = static_cast<std::uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    Slot& s = t.slots[index];
    Kind kind = object->kind;
    s.object = std::move(object);
    return Encode(kind, index, s.generation);
}

// The object is allocated on its own, so the pointer stays valid when the table grows, until
// Erase.
Object* Find(const void* handle) {
    Slot* s = Decode(handle);
    return s != nullptr ? s->object.get() : nullptr;
}

// Does not look at the stock flag or the selection count; the caller has to check those first.
void Erase(const void* handle) {
    Slot* s = Decode(handle);
    if (s == nullptr)
        return;
    Table& t = TheTable();
    s->object.reset();
    ++s->generation;
    t.free.push_back(static_cast<std::uint32_t>(s - t.slots.data()));
}

void* StockBitmap() {
    Table& t = TheTable();
    if (t.stockBitmap == nullptr) {
        auto b = std::make_unique<BitmapObject>();
        b->stock = true;
        b->surface = std::make_shared<Surface>(1, 1, 0);
        t.stockBitmap = Insert(std::move(b));
    }
    return t.stockBitmap;
}

void* StockBrush(int index) {
    // Documented stock brush shades: white, light grey, grey, dark grey, black, hollow.
    static constexpr std::uint32_t kShades[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, 0};
    if (index < 0 || index > NULL_BRUSH)
        return nullptr;
    Table& t = TheTable();
    // A reference into the handle cache. If the insertion fails the entry stays null and the next
    // call tries again.
    void*& slot = t.stockBrushes[static_cast<size_t>(index)];
    if (slot == nullptr)
        slot = MakeStockBrush(kShades[index], index == NULL_BRUSH);
    return slot;
}

void* SysColorBrush(int index) {
    // Also serves as the range check for the array index below, as the palette and sysBrushes have
    // the same length.
    auto color = SysColor(index);
    if (!color)
        return nullptr;
    Table& t = TheTable();
    void*& slot = t.sysBrushes[static_cast<size_t>(index)];
    if (slot == nullptr)
        slot = MakeStockBrush(ToRgb(*color), false);
    return slot;
}

void* DefaultFont() {
    Table& t = TheTable();
    if (t.defaultFont == nullptr) {
        auto f = std::make_unique<FontObject>();
        f->stock = true;
        // 8 points at 96 dots per inch, rounded as the system does: 11 pixels.
        f->pixelHeight = (8 * 96 + 36) / 72;
        t.defaultFont = Insert(std::move(f));
    }
    return t.defaultFont;
}

}  // namespace vt::gdi
