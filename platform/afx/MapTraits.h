// Internal: key traits of the map hash tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "afx/HashTable.h"
#include "afx/String.h"

namespace vt::afx {

struct PointerKeyTraits {
    using View = void*;
    static View ViewOf(void* key) { return key; }
    static View FromArgument(void* key) { return key; }
    // Addresses tend to share their top bits, and the table picks buckets by the top bits of the
    // hash, so the mix is needed to spread them.
    static std::uint64_t Hash(View key) { return MixBits(reinterpret_cast<std::uintptr_t>(key)); }
    static int Compare(View a, View b) {
        const auto x = reinterpret_cast<std::uintptr_t>(a);
        const auto y = reinterpret_cast<std::uintptr_t>(b);
        // Compared rather than subtracted, as the difference of two addresses may not fit in an
        // int.
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    static void Assign(void*& key, View view) { key = view; }
};

// String keys: the bytes up to the first NUL, compared as unsigned bytes.
struct StringKeyTraits {
    using View = std::string_view;
    static View ViewOf(const CString& key) { return View(static_cast<LPCSTR>(key)); }
    // A null key becomes the empty view and so finds the same entry as "".
    static View FromArgument(LPCSTR key) { return key != nullptr ? View(key) : View(); }
    static std::uint64_t Hash(View key) {
        std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
        for (const char c : key) {
            // Without the cast, a signed char 0xE9 would be sign-extended and flip the upper 56
            // bits too.
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
        return MixBits(h);
    }
    // A prefix sorts first: "ab" comes before "abc".
    static int Compare(View a, View b) { return a.compare(b); }
    static void Assign(CString& key, View view) { key = CString(view.data(), static_cast<int>(view.size())); }
};

}  // namespace vt::afx
