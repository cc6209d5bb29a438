/*
 * String helpers that treat a NULL source as an empty string and return a NULL destination
 * unchanged. Both comparisons share one loop, which differs only in whether it folds case.
 */
#include "base/WinString.h"

#include <cstring>

namespace {

// Lower case of a 1252 byte: ASCII letters, the Latin-1 letters
// 0xC0-0xDE (except the multiplication sign 0xD7) and the three 1252
// capitals with lower-case partners (0x8A, 0x8C, 0x8E; 0x9F pairs with 0xFF).
unsigned char Lower1252(unsigned char c) {
    // These capitals lie 0x20 below their small letters: 0xC4 becomes 0xE4.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return static_cast<unsigned char>(c + 0x20);
    }
    switch (c) {
        case 0x8A:
        case 0x8C:
        case 0x8E:
            // These three lie only 0x10 below their partners: 0x8A becomes 0x9A.
            return static_cast<unsigned char>(c + 0x10);
        case 0x9F:
            return 0xFF;
        default:
            return c;
    }
}

int Compare(LPCSTR a, LPCSTR b, bool foldCase) {
    // Unsigned bytes make characters from 0x80 up sort after ASCII; as signed char they would come
    // first.
    const auto* pa = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
    const auto* pb = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
    for (;; ++pa, ++pb) {
        const unsigned char ca = foldCase ? Lower1252(*pa) : *pa;
        const unsigned char cb = foldCase ? Lower1252(*pb) : *pb;
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        // Both bytes are equal here, so one test finds the end of both strings.
        if (ca == 0) {
            return 0;
        }
    }
}

}  // namespace

extern "C" int lstrlenA(LPCSTR lpString) {
    return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

extern "C" LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    // With no room even for the terminator, nothing is written.
    if (lpString1 == nullptr || iMaxLength <= 0) {
        return lpString1;
    }
    int i = 0;
    if (lpString2 != nullptr) {
        // With iMaxLength 4, "HELLO" is cut to "HEL" and its terminator.
        for (; i < iMaxLength - 1 && lpString2[i] != 0; ++i) {
            lpString1[i] = lpString2[i];
        }
    }
    lpString1[i] = 0;
    return lpString1;
}

extern "C" LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    if (lpString1 == nullptr) {
        return nullptr;
    }
    // No size is passed, so the caller must provide room for the source and its terminator.
    std::strcpy(lpString1, lpString2 != nullptr ? lpString2 : "");
    return lpString1;
}

extern "C" LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
    if (lpString1 == nullptr) {
        return nullptr;
    }
    // The destination must already be terminated and have room for both texts.
    std::strcat(lpString1, lpString2 != nullptr ? lpString2 : "");
    return lpString1;
}

extern "C" int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
    return Compare(lpString1, lpString2, false);
}

extern "C" int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
    return Compare(lpString1, lpString2, true);
}
