#include "base/CodePage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/CodePageVectors.h"
#include "base/LargeBlock.h"
#include "base/LastError.h"
#include "base/WinError.h"

namespace {

// Windows-1252 from 0x80 to 0x9F; every other byte is the code point of the
// same value. The five bytes the code page leaves undefined keep their C1
// control value, so that every byte survives a round trip.
constexpr char16_t kHighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char16_t Decode1252(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHighTable[byte - 0x80] : static_cast<char16_t>(byte);
}

// The byte for each UTF-16 unit; 0 where 1252 has no such character (U+0000
// itself is handled by the caller).
const std::array<unsigned char, 0x10000>& EncodeTable() {
    static const std::array<unsigned char, 0x10000> table = [] {
        std::array<unsigned char, 0x10000> t{};
        for (int b = 1; b < 256; ++b) {
            t[Decode1252(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
        }
        return t;
    }();
    return table;
}

// Bytes 0x80 to 0x9F are the only ones whose character differs from their
// value, so a block converts by widening or narrowing, and only the few
// places that need the table are patched afterwards.
constexpr size_t kBlock = 16;

// Widens 16 bytes into 16 units. Returns a mask of the positions (bit k for
// byte k) that hold 0x80..0x9F and still need the table.
unsigned WidenBlock(const unsigned char* src, char16_t* out) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
    // As signed bytes, 0x80..0x9F are exactly the values below 0xA0 (-96).
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xA0)))));
#else
    unsigned patch = 0;
    for (size_t k = 0; k < kBlock; ++k) {
        out[k] = src[k];
        if (src[k] >= 0x80 && src[k] <= 0x9F) {
            patch |= 1u << k;
        }
    }
    return patch;
#endif
}

// Narrows 16 units into 16 bytes. Returns false when a unit is a surrogate
// (a pair is one character, so the block's byte count is not 16); otherwise
// sets patch to the positions that need the table: units above 0xFF and
// units in 0x80..0x9F.
bool NarrowBlock(const char16_t* src, unsigned char* out, unsigned& patch) {
#if defined(__SSE2__)
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i anySurrogate = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(lo, surrogateBits), surrogate),
                                              _mm_cmpeq_epi16(_mm_and_si128(hi, surrogateBits), surrogate));
    if (_mm_movemask_epi8(anySurrogate) != 0) {
        return false;
    }
    const __m128i highByte = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i zero = _mm_setzero_si128();
    // 0xFF for each unit that fits a byte, 0 for the others.
    const __m128i fits = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(lo, highByte), zero),
                                         _mm_cmpeq_epi16(_mm_and_si128(hi, highByte), zero));
    const __m128i bytes = _mm_packus_epi16(lo, hi);
    const __m128i c1 = _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xA0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    patch =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(fits, _mm_set1_epi8(-1)), c1)));
    return true;
#else
    patch = 0;
    for (size_t k = 0; k < kBlock; ++k) {
        if (src[k] >= 0xD800 && src[k] <= 0xDFFF) {
            return false;
        }
    }
    for (size_t k = 0; k < kBlock; ++k) {
        out[k] = static_cast<unsigned char>(src[k]);
        if (src[k] > 0xFF || (src[k] >= 0x80 && src[k] <= 0x9F)) {
            patch |= 1u << k;
        }
    }
    return true;
#endif
}

#if defined(__x86_64__)
#define VT_HAVE_AVX2_KERNELS 1

// The 32 characters of bytes 0x80..0x9F are the only ones besides
// U+0000..U+007F and U+00A0..U+00FF that have a byte. This hash puts them
// in 64 slots without two in one, so that 32 units at a time find their
// byte with table shuffles instead of one load each.
constexpr unsigned kHashMultiplier = 461;
constexpr unsigned kHashShift = 8;

constexpr unsigned HashSlot(char16_t unit) {
    return ((static_cast<unsigned>(unit) * kHashMultiplier) & 0xFFFFu) >> kHashShift & 63u;
}

struct HashTables {
    // For each slot: the character's low and high byte, and its 1252 byte.
    // An empty slot holds U+0000, which never reaches the lookup.
    unsigned char expectLo[64];
    unsigned char expectHi[64];
    unsigned char value[64];
    bool collision;
};

constexpr HashTables MakeHashTables() {
    HashTables t{};
    bool used[64] = {};
    for (unsigned b = 0x80; b <= 0x9F; ++b) {
        const char16_t unit = kHighTable[b - 0x80];
        const unsigned slot = HashSlot(unit);
        t.collision = t.collision || used[slot];
        used[slot] = true;
        t.expectLo[slot] = static_cast<unsigned char>(unit & 0xFF);
        t.expectHi[slot] = static_cast<unsigned char>(unit >> 8);
        t.value[slot] = static_cast<unsigned char>(b);
    }
    return t;
}

constexpr HashTables kHash = MakeHashTables();
static_assert(!kHash.collision, "two characters of 0x80..0x9F share a hash slot");

bool HaveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// The 16 bytes of table[at..at+15] in both 128-bit lanes.
__attribute__((target("avx2"))) __m256i Lanes(const unsigned char* table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// table[idx] for 32 indexes below 32 (bit 4 chooses the half).
__attribute__((target("avx2"))) __m256i Lookup32(__m256i t0, __m256i t1, __m256i idx) {
    const __m256i bit4 = _mm256_slli_epi16(idx, 3);
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(t0, idx), _mm256_shuffle_epi8(t1, idx), bit4);
}

// table[idx] for 32 indexes below 64 (bits 4 and 5 choose the quarter).
__attribute__((target("avx2"))) __m256i Lookup64(const __m256i (&t)[4], __m256i idx) {
    const __m256i bit5 = _mm256_slli_epi16(idx, 2);
    return _mm256_blendv_epi8(Lookup32(t[0], t[1], idx), Lookup32(t[2], t[3], idx), bit5);
}

// Widens whole blocks of 32 bytes; returns the bytes done.
// The low and the high bytes of the characters of 0x80..0x9F.
struct HighBytes {
    unsigned char lo[32];
    unsigned char hi[32];
};

constexpr HighBytes MakeHighBytes() {
    HighBytes t{};
    for (int k = 0; k < 32; ++k) {
        t.lo[k] = static_cast<unsigned char>(kHighTable[k] & 0xFF);
        t.hi[k] = static_cast<unsigned char>(kHighTable[k] >> 8);
    }
    return t;
}

constexpr HighBytes kHighBytes = MakeHighBytes();

// With kStream, out must be aligned to 32 bytes; the stores then go around
// the cache, and the caller fences them.
template <bool kStream>
__attribute__((target("avx2"))) size_t WidenRunAvx2(const unsigned char* src, size_t len, char16_t* out) {
    const __m256i lo0 = Lanes(kHighBytes.lo), lo1 = Lanes(kHighBytes.lo + 16);
    const __m256i hi0 = Lanes(kHighBytes.hi), hi1 = Lanes(kHighBytes.hi + 16);
    const __m256i below = _mm256_set1_epi8(static_cast<char>(0xA0));
    const __m256i low5 = _mm256_set1_epi8(0x1F);
    size_t i = 0;
    for (; len - i >= 32; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        // As signed bytes, 0x80..0x9F are exactly the values below 0xA0.
        const __m256i c1 = _mm256_cmpgt_epi8(below, bytes);
        const __m256i idx = _mm256_and_si256(bytes, low5);
        const __m256i low = _mm256_blendv_epi8(bytes, Lookup32(lo0, lo1, idx), c1);
        const __m256i high = _mm256_and_si256(Lookup32(hi0, hi1, idx), c1);
        // Interleaving works within each 128-bit lane: units 0-7 and 16-23,
        // then 8-15 and 24-31.
        const __m256i first = _mm256_unpacklo_epi8(low, high);
        const __m256i second = _mm256_unpackhi_epi8(low, high);
        const __m256i units0 = _mm256_permute2x128_si256(first, second, 0x20);
        const __m256i units1 = _mm256_permute2x128_si256(first, second, 0x31);
        if constexpr (kStream) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), units0);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i + 16), units1);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), units0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), units1);
        }
    }
    return i;
}

// Less than this goes through the cache even into a large block: the
// fence would cost more than the stores save.
constexpr size_t kStreamedUnits = 2048;

// WidenRunAvx2 for a run into a large block being written from its start:
// the units up to a 32-byte boundary one by one, then streamed blocks.
__attribute__((target("avx2"))) size_t WidenRunAvx2Streamed(const unsigned char* src, size_t len,
                                                            char16_t* out) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(out);
    if (address % sizeof(char16_t) != 0) {
        return WidenRunAvx2<false>(src, len, out);
    }
    const size_t head = ((32 - address % 32) % 32) / sizeof(char16_t);
    for (size_t k = 0; k < head; ++k) {
        out[k] = Decode1252(src[k]);
    }
    const size_t done = head + WidenRunAvx2<true>(src + head, len - head, out + head);
    _mm_sfence();
    return done;
}

// Narrows whole blocks of 32 units into bytes until a block holds a
// surrogate (which the caller handles); returns the units done. Without
// kStore only counts them and notes whether the default byte is needed.
template <bool kStore>
__attribute__((target("avx2"))) size_t NarrowRunAvx2(const char16_t* src, size_t len, unsigned char* out,
                                                     char defaultChar, bool& usedDefault) {
    const __m256i expectLo[4] = {Lanes(kHash.expectLo), Lanes(kHash.expectLo + 16),
                                 Lanes(kHash.expectLo + 32), Lanes(kHash.expectLo + 48)};
    const __m256i expectHi[4] = {Lanes(kHash.expectHi), Lanes(kHash.expectHi + 16),
                                 Lanes(kHash.expectHi + 32), Lanes(kHash.expectHi + 48)};
    const __m256i value[4] = {Lanes(kHash.value), Lanes(kHash.value + 16), Lanes(kHash.value + 32),
                              Lanes(kHash.value + 48)};
    const __m256i surrogateBits = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i surrogate = _mm256_set1_epi16(static_cast<short>(0xD800));
    const __m256i highByte = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i c1Bits = _mm256_set1_epi16(static_cast<short>(0xFFE0));
    const __m256i c1 = _mm256_set1_epi16(0x0080);
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const __m256i slotBits = _mm256_set1_epi16(63);
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(kHashMultiplier));
    const __m256i fallback = _mm256_set1_epi8(defaultChar);
    const __m256i zero = _mm256_setzero_si256();
    __m256i missing = zero;
    size_t i = 0;
    for (; len - i >= 32; i += 32) {
        const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 16));
        const __m256i pair =
            _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_and_si256(u0, surrogateBits), surrogate),
                            _mm256_cmpeq_epi16(_mm256_and_si256(u1, surrogateBits), surrogate));
        if (!_mm256_testz_si256(pair, pair)) {
            break;
        }
        // Units that are their own byte: below 0x100 and not 0x80..0x9F.
        const __m256i direct0 = _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_and_si256(u0, c1Bits), c1),
                                                    _mm256_cmpeq_epi16(_mm256_and_si256(u0, highByte), zero));
        const __m256i direct1 = _mm256_andnot_si256(_mm256_cmpeq_epi16(_mm256_and_si256(u1, c1Bits), c1),
                                                    _mm256_cmpeq_epi16(_mm256_and_si256(u1, highByte), zero));
        // Packing works within 128-bit lanes; every byte vector below is in
        // that same order, and only the result is put back in unit order.
        const __m256i direct = _mm256_packs_epi16(direct0, direct1);
        const __m256i low = _mm256_packus_epi16(_mm256_and_si256(u0, lowByte), _mm256_and_si256(u1, lowByte));
        __m256i bytes = low;
        if (_mm256_movemask_epi8(direct) != -1) {
            const __m256i slot = _mm256_packus_epi16(
                _mm256_and_si256(_mm256_srli_epi16(_mm256_mullo_epi16(u0, multiplier), kHashShift), slotBits),
                _mm256_and_si256(_mm256_srli_epi16(_mm256_mullo_epi16(u1, multiplier), kHashShift),
                                 slotBits));
            const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(u0, 8), _mm256_srli_epi16(u1, 8));
            const __m256i match = _mm256_and_si256(_mm256_cmpeq_epi8(low, Lookup64(expectLo, slot)),
                                                   _mm256_cmpeq_epi8(high, Lookup64(expectHi, slot)));
            const __m256i mapped = _mm256_blendv_epi8(fallback, Lookup64(value, slot), match);
            bytes = _mm256_blendv_epi8(mapped, low, direct);
            missing = _mm256_or_si256(
                missing, _mm256_andnot_si256(_mm256_or_si256(direct, match), _mm256_set1_epi8(-1)));
        }
        if constexpr (kStore) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(bytes, 0xD8));
        }
    }
    usedDefault = usedDefault || !_mm256_testz_si256(missing, missing);
    return i;
}

bool HaveAvx512Vbmi() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return yes;
}

// The same as NarrowRunAvx2 for blocks of 64 units: one byte permute looks
// up each of the 64-slot tables, and one takes the low (or high) bytes of
// two vectors of units.
template <bool kStore>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t NarrowRunAvx512(const char16_t* src, size_t len,
                                                                              unsigned char* out,
                                                                              char defaultChar,
                                                                              bool& usedDefault) {
    const __m512i expectLo = _mm512_loadu_si512(kHash.expectLo);
    const __m512i expectHi = _mm512_loadu_si512(kHash.expectHi);
    const __m512i value = _mm512_loadu_si512(kHash.value);
    alignas(64) unsigned char lowIndex[64];
    for (int k = 0; k < 64; ++k) {
        lowIndex[k] = static_cast<unsigned char>(2 * k);
    }
    // Byte 2k of the pair (u0, u1) is the low byte of unit k; 2k + 1 its high.
    const __m512i evenBytes = _mm512_load_si512(lowIndex);
    const __m512i oddBytes = _mm512_add_epi8(evenBytes, _mm512_set1_epi8(1));
    const __m512i surrogateBits = _mm512_set1_epi16(static_cast<short>(0xF800));
    const __m512i surrogate = _mm512_set1_epi16(static_cast<short>(0xD800));
    const __m512i c1Bits = _mm512_set1_epi16(static_cast<short>(0xFFE0));
    const __m512i c1 = _mm512_set1_epi16(0x0080);
    const __m512i firstWide = _mm512_set1_epi16(0x0100);
    const __m512i multiplier = _mm512_set1_epi16(static_cast<short>(kHashMultiplier));
    const __m512i fallback = _mm512_set1_epi8(defaultChar);
    static_assert(kHashShift == 8, "the slot is the high byte of the product");
    // GCC's unmasked permute starts from an undefined vector and warns.
    constexpr __mmask64 kAll = ~__mmask64{0};
    __mmask64 missing = 0;
    size_t i = 0;
    for (; len - i >= 64; i += 64) {
        const __m512i u0 = _mm512_loadu_si512(src + i);
        const __m512i u1 = _mm512_loadu_si512(src + i + 32);
        if ((_mm512_cmpeq_epi16_mask(_mm512_and_si512(u0, surrogateBits), surrogate) |
             _mm512_cmpeq_epi16_mask(_mm512_and_si512(u1, surrogateBits), surrogate)) != 0) {
            break;
        }
        // Units that are their own byte: below 0x100 and not 0x80..0x9F.
        const __mmask32 direct0 = _mm512_cmplt_epu16_mask(u0, firstWide) &
                                  ~_mm512_cmpeq_epi16_mask(_mm512_and_si512(u0, c1Bits), c1);
        const __mmask32 direct1 = _mm512_cmplt_epu16_mask(u1, firstWide) &
                                  ~_mm512_cmpeq_epi16_mask(_mm512_and_si512(u1, c1Bits), c1);
        const __mmask64 direct = static_cast<__mmask64>(direct0) | (static_cast<__mmask64>(direct1) << 32);
        const __m512i low = _mm512_permutex2var_epi8(u0, evenBytes, u1);
        __m512i bytes = low;
        if (direct != kAll) {
            // The permutes use the low six bits of each slot byte only.
            const __m512i slot = _mm512_permutex2var_epi8(_mm512_mullo_epi16(u0, multiplier), oddBytes,
                                                          _mm512_mullo_epi16(u1, multiplier));
            const __m512i high = _mm512_permutex2var_epi8(u0, oddBytes, u1);
            const __mmask64 match =
                _mm512_cmpeq_epi8_mask(low, _mm512_maskz_permutexvar_epi8(kAll, slot, expectLo)) &
                _mm512_cmpeq_epi8_mask(high, _mm512_maskz_permutexvar_epi8(kAll, slot, expectHi));
            const __m512i mapped =
                _mm512_mask_blend_epi8(match, fallback, _mm512_maskz_permutexvar_epi8(kAll, slot, value));
            bytes = _mm512_mask_blend_epi8(direct, mapped, low);
            missing |= ~(direct | match);
        }
        if constexpr (kStore) {
            _mm512_storeu_si512(out + i, bytes);
        }
    }
    usedDefault = usedDefault || missing != 0;
    return i;
}

bool g_useAvx512 = HaveAvx2() && HaveAvx512Vbmi();

// Whole blocks with the widest vectors chosen; see NarrowRunAvx2.
template <bool kStore>
size_t NarrowRunWide(const char16_t* src, size_t len, unsigned char* out, char defaultChar,
                     bool& usedDefault) {
    size_t i = 0;
    if (g_useAvx512) {
        i = NarrowRunAvx512<kStore>(src, len, out, defaultChar, usedDefault);
    }
    return i + NarrowRunAvx2<kStore>(src + i, len - i, kStore ? out + i : nullptr, defaultChar, usedDefault);
}
#endif

// Which vector code the 1252 conversions use (see CodePageVectors.h).
bool g_useAvx2 =
#if defined(VT_HAVE_AVX2_KERNELS)
    HaveAvx2();
#else
    false;
#endif

// Decodes len bytes of 1252 into out, which has room for len units.
void Decode1252Run(const unsigned char* src, size_t len, char16_t* out) {
    size_t i = 0;
#if defined(VT_HAVE_AVX2_KERNELS)
    if (g_useAvx2 && len >= 32) {
        i = len >= kStreamedUnits && vt::WriteAhead::IsLargeBlockBeingWritten(out, len * sizeof(char16_t))
                ? WidenRunAvx2Streamed(src, len, out)
                : WidenRunAvx2<false>(src, len, out);
    }
#endif
    for (; len - i >= kBlock; i += kBlock) {
        for (unsigned patch = WidenBlock(src + i, out + i); patch != 0; patch &= patch - 1) {
            const size_t k = i + static_cast<size_t>(__builtin_ctz(patch));
            out[k] = kHighTable[src[k] - 0x80];
        }
    }
    for (; i < len; ++i) {
        out[i] = Decode1252(src[i]);
    }
}

// Encodes UTF-16 as 1252 into out (when not null, at most cap bytes); a code
// point without a 1252 character (a surrogate pair counts once) becomes
// defaultChar. Returns the number of bytes the whole text needs.
size_t Encode1252(const char16_t* src, size_t len, char* out, size_t cap, char defaultChar,
                  bool& usedDefault) {
    const std::array<unsigned char, 0x10000>& table = EncodeTable();
    size_t n = 0;
    size_t i = 0;
    while (i < len) {
#if defined(VT_HAVE_AVX2_KERNELS)
        // Whole blocks, as long as no surrogate comes: into the buffer as
        // far as it reaches, counted only after that.
        if (g_useAvx2 && len - i >= 32) {
            size_t done = 0;
            if (out != nullptr && cap >= n + 32) {
                done =
                    NarrowRunWide<true>(src + i, std::min(len - i, cap - n),
                                        reinterpret_cast<unsigned char*>(out + n), defaultChar, usedDefault);
            } else if (out == nullptr || n >= cap) {
                done = NarrowRunWide<false>(src + i, len - i, nullptr, defaultChar, usedDefault);
            }
            i += done;
            n += done;
            if (i == len) {
                break;
            }
        }
#endif
        unsigned char block[kBlock];
        unsigned patch = 0;
        bool missing = false;
        if (len - i >= kBlock && NarrowBlock(src + i, block, patch)) {
            for (; patch != 0; patch &= patch - 1) {
                const unsigned k = static_cast<unsigned>(__builtin_ctz(patch));
                // Units that map to 0 here are never U+0000, which fits.
                // Without branches: which units lack a byte is as random as
                // the text.
                const unsigned char byte = table[src[i + k]];
                missing |= byte == 0;
                block[k] = byte != 0 ? byte : static_cast<unsigned char>(defaultChar);
            }
            usedDefault = usedDefault || missing;
            if (out != nullptr && n < cap) {
                std::memcpy(out + n, block, std::min(kBlock, cap - n));
            }
            i += kBlock;
            n += kBlock;
            continue;
        }
        // The table for one block (or the tail); a surrogate pair may carry
        // it one unit past the block, which the next round accounts for.
        const size_t end = len - i >= kBlock ? i + kBlock : len;
        for (; i < end; ++i, ++n) {
            const char16_t unit = src[i];
            char byte = static_cast<char>(table[unit]);
            if (byte == 0 && unit != 0) {
                byte = defaultChar;
                usedDefault = true;
                if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < len && src[i + 1] >= 0xDC00 &&
                    src[i + 1] <= 0xDFFF) {
                    ++i;
                }
            }
            if (out != nullptr && n < cap) {
                out[n] = byte;
            }
        }
    }
    return n;
}

enum class Charset { Ansi, Utf8, Unsupported };

Charset CharsetOf(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_OEMCP:
        case CP_THREAD_ACP:
        case 1252:
            return Charset::Ansi;
        case CP_UTF8:
            return Charset::Utf8;
        default:
            return Charset::Unsupported;
    }
}

bool IsHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Decodes UTF-8 into UTF-16; an ill-formed sequence becomes U+FFFD (one per
// maximal bad subpart) and sets invalid.
void DecodeUtf8(const unsigned char* src, size_t len, std::u16string& out, bool& invalid) {
    size_t i = 0;
    while (i < len) {
        const unsigned char lead = src[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
            min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            invalid = true;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= len || (src[j] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (src[j] & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
            out.push_back(0xFFFD);
            invalid = true;
            i = ok ? j : (j > i + 1 ? j : i + 1);
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
}

void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Walks UTF-16 code points: a surrogate pair is one code point; a lone
// surrogate is reported as itself with lone set.
template <typename Fn>
void ForEachCodePoint(const char16_t* src, size_t len, Fn&& fn) {
    for (size_t i = 0; i < len; ++i) {
        const char32_t u = src[i];
        if (IsHighSurrogate(u) && i + 1 < len && IsLowSurrogate(src[i + 1])) {
            fn(0x10000 + ((u - 0xD800) << 10) + (src[i + 1] - 0xDC00), false);
            ++i;
        } else {
            fn(u, IsHighSurrogate(u) || IsLowSurrogate(u));
        }
    }
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

namespace vt {

bool UseCodePageVectors(CodePageVectors vectors) {
    if (vectors == CodePageVectors::Avx512) {
#if defined(VT_HAVE_AVX2_KERNELS)
        if (HaveAvx2() && HaveAvx512Vbmi()) {
            g_useAvx2 = true;
            g_useAvx512 = true;
            return true;
        }
#endif
        return false;
    }
    if (vectors == CodePageVectors::Avx2) {
#if defined(VT_HAVE_AVX2_KERNELS)
        if (HaveAvx2()) {
            g_useAvx2 = true;
            g_useAvx512 = false;
            return true;
        }
#endif
        return false;
    }
    g_useAvx2 = false;
#if defined(VT_HAVE_AVX2_KERNELS)
    g_useAvx512 = false;
#endif
    return true;
}

}  // namespace vt

extern "C" UINT GetACP(void) {
    return 1252;
}

extern "C" int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                   LPWSTR lpWideCharStr, int cchWideChar) {
    const Charset charset = CharsetOf(CodePage);
    if (charset == Charset::Unsupported || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const auto* src = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    size_t len = 0;
    if (cbMultiByte == -1) {
        while (src[len] != 0) {
            ++len;
        }
        ++len;  // the terminator is converted too
    } else {
        len = static_cast<size_t>(cbMultiByte);
    }

    if (charset == Charset::Ansi) {
        if (cchWideChar == 0) {
            return static_cast<int>(len);
        }
        if (len > static_cast<size_t>(cchWideChar)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        Decode1252Run(src, len, lpWideCharStr);
        return static_cast<int>(len);
    }

    std::u16string wide;
    wide.reserve(len);
    bool invalid = false;
    DecodeUtf8(src, len, wide, invalid);
    if (invalid && (dwFlags & MB_ERR_INVALID_CHARS) != 0) {
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    if (cchWideChar == 0) {
        return static_cast<int>(wide.size());
    }
    if (wide.size() > static_cast<size_t>(cchWideChar)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    wide.copy(lpWideCharStr, wide.size());
    return static_cast<int>(wide.size());
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                   LPBOOL lpUsedDefaultChar) {
    const Charset charset = CharsetOf(CodePage);
    if (charset == Charset::Unsupported || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
        (charset == Charset::Utf8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    size_t len = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[len] != 0) {
            ++len;
        }
        ++len;
    } else {
        len = static_cast<size_t>(cchWideChar);
    }

    if (charset == Charset::Ansi) {
        bool usedDefault = false;
        const char defaultChar = lpDefaultChar != nullptr ? *lpDefaultChar : '?';
        const size_t needed = Encode1252(lpWideCharStr, len, lpMultiByteStr, static_cast<size_t>(cbMultiByte),
                                         defaultChar, usedDefault);
        if (lpUsedDefaultChar != nullptr) {
            *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
        }
        if (cbMultiByte != 0 && needed > static_cast<size_t>(cbMultiByte)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        return static_cast<int>(needed);
    }
    bool invalid = false;
    std::string bytes;
    bytes.reserve(len);
    ForEachCodePoint(lpWideCharStr, len, [&](char32_t cp, bool lone) {
        if (lone) {
            invalid = true;
            cp = 0xFFFD;
        }
        AppendUtf8(cp, bytes);
    });
    if (invalid && (dwFlags & WC_ERR_INVALID_CHARS) != 0) {
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    if (cbMultiByte == 0) {
        return static_cast<int>(bytes.size());
    }
    if (bytes.size() > static_cast<size_t>(cbMultiByte)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    bytes.copy(lpMultiByteStr, bytes.size());
    return static_cast<int>(bytes.size());
}
