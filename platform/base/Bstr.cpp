#include "base/Bstr.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// Layout of one allocation: a 32-bit byte count, the characters, then two
// zero bytes. The BSTR points just past the count.

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kTerminator = sizeof(OLECHAR);
constexpr size_t kMaxBytes = std::numeric_limits<uint32_t>::max() - kPrefix - kTerminator - 8;

void* BlockOf(BSTR bstr) {
    return reinterpret_cast<char*>(bstr) - kPrefix;
}

BSTR Finish(void* block, size_t bytes) {
    auto* base = static_cast<char*>(block);
    const uint32_t count = static_cast<uint32_t>(bytes);
    std::memcpy(base, &count, kPrefix);
    base[kPrefix + bytes] = 0;
    base[kPrefix + bytes + 1] = 0;
    return reinterpret_cast<BSTR>(base + kPrefix);
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

// A large string (a whole response body) is filled right after it is made.
// Mapping all of its pages in one call costs about a quarter less than one
// page fault per 4 KiB while filling. Advice only: an older kernel refuses
// it and the pages come by faults as before.
void Prefault(void* block, size_t size) {
    constexpr size_t kPage = 4096;
    constexpr size_t kLarge = size_t{8} << 20;
    if (size < kLarge) {
        return;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t start = (begin + kPage - 1) & ~uintptr_t{kPage - 1};
    const uintptr_t end = (begin + size) & ~uintptr_t{kPage - 1};
    if (end > start) {
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
}

// A fresh string of the given byte count; src (may be nullptr) supplies the
// bytes.
BSTR Allocate(const void* src, size_t bytes) {
    if (bytes > kMaxBytes) {
        return nullptr;
    }
    void* block = std::malloc(kPrefix + bytes + kTerminator);
    if (block == nullptr) {
        return nullptr;
    }
    Prefault(block, kPrefix + bytes + kTerminator);
    if (src != nullptr && bytes > 0) {
        std::memcpy(static_cast<char*>(block) + kPrefix, src, bytes);
    }
    return Finish(block, bytes);
}

}  // namespace

extern "C" BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    size_t n = 0;
    while (psz[n] != 0) {
        ++n;
    }
    return Allocate(psz, n * sizeof(OLECHAR));
}

extern "C" BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui) {
    return Allocate(pch, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

extern "C" BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return Allocate(psz, len);
}

extern "C" INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (pbstr == nullptr) {
        return FALSE;
    }
    // A fresh copy first, so that psz may point into the old string. Without
    // a source the old characters are kept, as far as they reach.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (fresh == nullptr) {
        return FALSE;
    }
    if (psz == nullptr && *pbstr != nullptr) {
        const UINT keep = SysStringLen(*pbstr) < len ? SysStringLen(*pbstr) : len;
        std::memcpy(fresh, *pbstr, static_cast<size_t>(keep) * sizeof(OLECHAR));
    }
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

extern "C" INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (pbstr == nullptr) {
        return FALSE;
    }
    size_t n = 0;
    while (psz != nullptr && psz[n] != 0) {
        ++n;
    }
    if (n > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) {
        return FALSE;
    }
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

extern "C" void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr) {
        std::free(BlockOf(bstrString));
    }
}

extern "C" UINT SysStringByteLen(BSTR bstr) {
    if (bstr == nullptr) {
        return 0;
    }
    uint32_t count = 0;
    std::memcpy(&count, BlockOf(bstr), kPrefix);
    return count;
}

extern "C" UINT SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}
