/*
 * Finds a message by scanning the block list for a range that holds the id, then stepping through
 * that block's entries from its lowest id. Entries vary in length and carry no id, so the position
 * in the walk is what identifies them. The text found is cut at its first zero and handed back as
 * ANSI.
 */
#include "resource/MessageTable.h"

#include "resource/TextConversion.h"

namespace vt::rsrc {

namespace {

constexpr size_t kMaxEntriesWalked = 1u << 16;

}  // namespace

std::optional<std::string> FindMessage(std::span<const uint8_t> table, DWORD id) {
    auto u16at = [&](size_t p) { return static_cast<uint16_t>(table[p] | (table[p + 1] << 8)); };
    auto u32at = [&](size_t p) { return u16at(p) | (static_cast<uint32_t>(u16at(p + 2)) << 16); };
    if (table.size() < 4)
        return std::nullopt;
    uint32_t blocks = u32at(0);
    // Dividing the size avoids the overflow that 12 * blocks could have: a 28-byte table has room
    // for (28 - 4) / 12 = 2 blocks.
    if (blocks > (table.size() - 4) / 12)
        return std::nullopt;
    for (uint32_t b = 0; b < blocks; ++b) {
        size_t at = 4 + 12 * size_t{b};
        uint32_t low = u32at(at), high = u32at(at + 4), offset = u32at(at + 8);
        if (id < low || id > high)
            continue;
        if (id - low > kMaxEntriesWalked)
            return std::nullopt;
        size_t entry = offset;
        for (uint32_t i = low;; ++i) {
            if (entry > table.size() || table.size() - entry < 4)
                return std::nullopt;
            uint16_t length = u16at(entry);
            uint16_t flags = u16at(entry + 2);
            // A length of at least 4 moves the walk forward and keeps length - 4 from wrapping.
            if (length < 4 || length > table.size() - entry)
                return std::nullopt;
            if (i == id) {
                auto text = table.subspan(entry + 4, length - 4);
                if (flags & 1) {
                    std::u16string wide = ReadUtf16(text, text.size() / 2);
                    // Without a zero, find gives npos and min keeps the whole text.
                    wide.resize(std::min(wide.size(), wide.find(u'\0')));
                    return ToAnsi(wide);
                }
                std::string ansi(text.begin(), text.end());
                ansi.resize(std::min(ansi.size(), ansi.find('\0')));
                return ansi;
            }
            entry += length;
        }
    }
    return std::nullopt;
}

}  // namespace vt::rsrc
