// Form decoding of any text, and encoding of any bytes. Checks that the
// counting pass and the decoding pass agree, that a buffer one byte short
// is refused without a write past it, and that decoding undoes encoding.
#include <afx.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "UrlCodec.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "urldecode: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));

    DWORD count = 0;
    Check(UrlDecode(text.c_str(), NULL, &count), "counting pass failed");
    Check(count <= text.size(), "more bytes than characters");

    // Exactly sized buffers on the heap, so ASan sees any byte written past.
    std::vector<BYTE> out(count);
    DWORD written = count;
    Check(UrlDecode(text.c_str(), out.data(), &written), "decoding into the counted size failed");
    Check(written == count, "decoding wrote another count than counted");
    if (count > 0) {
        // One spare byte that must stay untouched, because a null buffer
        // would mean "count only" when the capacity is 0.
        std::vector<BYTE> shorter(count, 0xa5);
        DWORD capacity = count - 1;
        Check(!UrlDecode(text.c_str(), shorter.data(), &capacity), "a short buffer was accepted");
        Check(capacity <= count - 1, "short buffer count beyond its capacity");
        Check(shorter[count - 1] == 0xa5, "a short buffer was written past its capacity");
    }

    // Encoding any bytes and decoding the text gives the bytes back.
    CString encoded = UrlEncode(data, static_cast<int>(size));
    DWORD back = 0;
    Check(UrlDecode(encoded, NULL, &back), "counting an encoded text failed");
    Check(back == size, "encoded text decodes to another length");
    std::vector<BYTE> decoded(size);
    back = static_cast<DWORD>(size);
    Check(UrlDecode(encoded, decoded.data(), &back) && back == size, "decoding an encoded text failed");
    Check(size == 0 || std::memcmp(decoded.data(), data, size) == 0, "round trip changed the bytes");
    return 0;
}
