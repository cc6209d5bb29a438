#include "base/Bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/LargeBlock.h"
#include "base/SpareBlocks.h"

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

// A fresh string of the given byte count; src (may be nullptr) supplies the
// bytes.
BSTR Allocate(const void* src, size_t bytes) {
    if (bytes > kMaxBytes) {
        return nullptr;
    }
    void* block = vt::SpareBlocks::Take(kPrefix + bytes + kTerminator);
    if (block == nullptr) {
        block = std::malloc(kPrefix + bytes + kTerminator);
    }
    if (block == nullptr) {
        return nullptr;
    }
    // A large string (a whole response body) is filled right after it is
    // made.
    vt::AdviseHugePages(block, kPrefix + bytes + kTerminator);
    vt::PopulateForWrite(block, kPrefix + bytes + kTerminator);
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
    const size_t bytes = static_cast<size_t>(len) * sizeof(OLECHAR);
    if (psz == nullptr) {
        // Without a source the old characters stay: the block is resized
        // in place where the allocator can, so a string that grows by
        // steps (a body as it arrives) is not copied each time. The new
        // room is only reserved: its pages are mapped when the caller
        // writes them, so room made ahead for a length a peer announced
        // costs nothing until the bytes come.
        if (bytes > kMaxBytes) {
            return FALSE;
        }
        const size_t oldBytes = SysStringByteLen(*pbstr);
        void* block = *pbstr == nullptr ? vt::SpareBlocks::Take(kPrefix + bytes + kTerminator) : nullptr;
        if (block == nullptr) {
            block =
                std::realloc(*pbstr != nullptr ? BlockOf(*pbstr) : nullptr, kPrefix + bytes + kTerminator);
        }
        if (block == nullptr) {
            return FALSE;
        }
        if (bytes > oldBytes && vt::HugePagesForFilledBlocks()) {
            vt::AdviseHugePages(block, kPrefix + bytes + kTerminator);
        }
        *pbstr = Finish(block, bytes);
        return TRUE;
    }
    // A fresh copy first, so that psz may point into the old string.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (fresh == nullptr) {
        return FALSE;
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
        vt::SpareBlocks::Give(BlockOf(bstrString));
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
