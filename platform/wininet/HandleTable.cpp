/*
 * Maps handle numbers to shared objects through a vector of slots and a list of freed indexes, all
 * under one mutex. Insert prefers a freed slot to growing the vector and moves its generation on,
 * so older handles to that slot stop matching. Find and Remove return shared ownership, so an
 * object outlives its entry while someone still holds it.
 */
#include "wininet/HandleTable.h"

namespace vt::wininet {

HandleTable& HandleTable::Instance() {
    static HandleTable table;
    return table;
}

HINTERNET HandleTable::Insert(const std::shared_ptr<InternetObject>& object) {
    std::lock_guard lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        if (slots_.size() > kMaxSlots)
            return nullptr;
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    // Cycles through 1 to 32767, never 0: 32767 % 32767 + 1 = 1. Slot 5 on first use yields
    // 0x00010005.
    slot.generation = (slot.generation % kGenerationMask) + 1;
    slot.object = object;
    auto value = static_cast<uintptr_t>((slot.generation << 16) | index);
    auto handle = reinterpret_cast<HINTERNET>(value);
    object->SetHandle(handle);
    return handle;
}

// The caller must hold mutex_. A freed slot keeps its generation until reuse, so the object test
// is what refuses a just-closed handle.
bool HandleTable::Decode(HINTERNET handle, uint32_t& index) const {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value > 0x7FFFFFFFu)
        return false;
    index = static_cast<uint32_t>(value & 0xFFFF);
    uint32_t generation = static_cast<uint32_t>(value >> 16);
    return index != 0 && index < slots_.size() && slots_[index].object &&
           slots_[index].generation == generation;
}

std::shared_ptr<InternetObject> HandleTable::Find(HINTERNET handle) const {
    std::lock_guard lock(mutex_);
    uint32_t index;
    if (!Decode(handle, index))
        return nullptr;
    return slots_[index].object;
}

std::shared_ptr<InternetObject> HandleTable::Remove(HINTERNET handle) {
    std::lock_guard lock(mutex_);
    uint32_t index;
    if (!Decode(handle, index))
        return nullptr;
    auto object = std::move(slots_[index].object);
    slots_[index].object.reset();
    free_.push_back(index);
    return object;
}

}  // namespace vt::wininet
