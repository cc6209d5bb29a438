// The table that turns objects into HINTERNET values and back. A handle is a
// slot number (low 16 bits) with the slot's generation (next 15 bits), never
// an address: it fits in 32 bits, is never 0, and a closed handle stays
// refused until its slot has been reused 32767 times. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "wininet/InternetObject.h"

namespace vt::wininet {

class HandleTable {
public:
    static HandleTable& Instance();

    // Enters the object and gives it its handle; NULL when the table is full.
    HINTERNET Insert(const std::shared_ptr<InternetObject>& object);
    std::shared_ptr<InternetObject> Find(HINTERNET handle) const;
    // Removes the entry and returns its object (NULL for an unknown handle).
    std::shared_ptr<InternetObject> Remove(HINTERNET handle);

private:
    struct Slot {
        std::shared_ptr<InternetObject> object;
        uint32_t generation = 0;
    };
    static constexpr uint32_t kMaxSlots = 0xFFFF;
    static constexpr uint32_t kGenerationMask = 0x7FFF;

    bool Decode(HINTERNET handle, uint32_t& index) const;

    mutable std::mutex mutex_;
    std::vector<Slot> slots_{1};  // slot 0 is never used
    std::vector<uint32_t> free_;
};

}  // namespace vt::wininet
