/*
 * Maps window handles to heap-allocated windows through one process-wide slot array behind a
 * mutex. Adding a window picks a slot and builds the handle from its index and generation; each
 * look-up decodes the handle and compares the generation. Removal takes the window out of its
 * slot, advances the generation and queues the slot for reuse. Objects belonging to a removed
 * window are released only after the lock is dropped.
 */
#include "user/WindowTable.h"

#include <cstdint>
#include <deque>
#include <mutex>

#include "user/ThreadLoop.h"
#include "user/WinUserInternal.h"

namespace vt::user {

namespace {

// An empty window pointer marks a free slot. The generation outlives the window, so the slot's
// next handle differs from the last.
struct Slot {
    std::uint32_t generation = 1;
    std::unique_ptr<Window> window;
};

// Leaked on purpose: windows of static objects may be destroyed after every
// other static of the process has gone.
struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::deque<std::uint32_t> freeSlots;  // oldest first, so handles rotate
};

Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

// The low half holds index + 1, so no handle is null: slot 0 in generation 1 gives 0x100000001.
HWND MakeHandle(std::uint32_t index, std::uint32_t generation) {
    const std::uint64_t value = (static_cast<std::uint64_t>(generation) << 32) | (index + 1u);
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

// The slot of a handle, or nullptr; the table lock must be held.
Slot* Find(Table& table, HWND hwnd) {
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
    const std::uint64_t low = value & 0xFFFFFFFFu;
    if (low == 0 || low > table.slots.size())
        return nullptr;
    Slot& slot = table.slots[low - 1];
    if (!slot.window || slot.generation != static_cast<std::uint32_t>(value >> 32))
        return nullptr;
    return &slot;
}

}  // namespace

bool WindowIsAlive(HWND hwnd) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    return Find(table, hwnd) != nullptr;
}

// Returns a shared reference, so the loop object stays alive for the caller even if the window is
// destroyed right afterwards.
std::shared_ptr<ThreadLoop> WindowOwner(HWND hwnd) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    Slot* slot = Find(table, hwnd);
    return slot ? slot->window->owner : nullptr;
}

Window* OwnWindow(HWND hwnd) {
    DWORD error = ERROR_SUCCESS;
    Window* window = nullptr;
    {
        // The owner is checked under the lock: another thread's window may
        // be destroyed by its thread at any moment.
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        Slot* slot = Find(table, hwnd);
        if (slot == nullptr) {
            error = ERROR_INVALID_WINDOW_HANDLE;
        } else if (slot->window->owner && slot->window->owner.get() != ThreadLoop::CurrentIfAny()) {
            // The desktop window belongs to no thread and may be read by all.
            error = ERROR_ACCESS_DENIED;
        } else {
            window = slot->window.get();
        }
    }
    if (window == nullptr)
        SetUserError(error);
    return window;
}

// Leaves *foreign untouched when the window is the caller's own, has no owner or does not exist;
// only another thread's window sets it.
Window* OwnWindowOrOwner(HWND hwnd, std::shared_ptr<ThreadLoop>* foreign) {
    {
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        if (Slot* slot = Find(table, hwnd)) {
            const auto& owner = slot->window->owner;
            if (!owner || owner.get() == ThreadLoop::CurrentIfAny())
                return slot->window.get();
            *foreign = owner;
            return nullptr;
        }
    }
    SetUserError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

PaintState WindowPaintState(HWND hwnd) {
    Window* window = nullptr;
    {
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        if (Slot* slot = Find(table, hwnd))
            window = slot->window.get();
    }
    // A handle that no longer resolves counts as Done, so a caller waiting for the paint is not
    // held up by a destroyed window.
    if (window == nullptr || !window->invalid)
        return PaintState::Done;
    return IsShown(*window) ? PaintState::Due : PaintState::Waiting;
}

Window* AddWindow(std::unique_ptr<Window> window) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    std::uint32_t index;
    // A freed slot is reused only when more than 64 are queued; until then the array grows. With
    // 64 free slots a new one is appended, with 65 the oldest is taken, which spaces out the reuse
    // of any one slot.
    if (!table.freeSlots.empty() && table.freeSlots.size() > 64) {
        index = table.freeSlots.front();
        table.freeSlots.pop_front();
    } else {
        index = static_cast<std::uint32_t>(table.slots.size());
        table.slots.emplace_back();
    }
    Slot& slot = table.slots[index];
    window->handle = MakeHandle(index, slot.generation);
    slot.window = std::move(window);
    // The pointer stays valid when the array grows, because the slot owns the window through a
    // pointer and only that pointer moves.
    return slot.window.get();
}

void RemoveWindow(HWND hwnd) {
    // Declared outside the locked block so that the window outlives the lock. The mutex is not
    // recursive, so cleanup that looked up a handle under it would deadlock.
    std::unique_ptr<Window> gone;
    {
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        Slot* slot = Find(table, hwnd);
        if (slot == nullptr)
            return;
        gone = std::move(slot->window);
        ++slot->generation;
        // After 0xFFFFFFFF the counter wraps to 0 and is moved on to 1, so generation 0 is never
        // issued.
        if (slot->generation == 0)
            slot->generation = 1;
        table.freeSlots.push_back(static_cast<std::uint32_t>(slot - table.slots.data()));
    }
    ReleaseWindowObjects(*gone);
}

void DestroyThreadWindowsSilently() {
    ThreadLoop* loop = ThreadLoop::CurrentIfAny();
    if (loop == nullptr)
        return;
    std::vector<std::unique_ptr<Window>> gone;
    {
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        for (std::uint32_t i = 0; i < table.slots.size(); ++i) {
            Slot& slot = table.slots[i];
            // Windows without an owner are passed over here, since loop is not null at this point.
            if (!slot.window || slot.window->owner.get() != loop)
                continue;
            gone.push_back(std::move(slot.window));
            ++slot.generation;
            if (slot.generation == 0)
                slot.generation = 1;
            table.freeSlots.push_back(i);
        }
    }
    // All of the thread's handles are already dead when the first window's objects are released.
    for (auto& window : gone)
        ReleaseWindowObjects(*window);
}

}  // namespace vt::user
