#include "resource/VersionInfo.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/WinError.h"
#include "resource/ImageFile.h"
#include "resource/ResourceDirectory.h"
#include "resource/TextConversion.h"
#include "resource/VersionBlock.h"

// The buffer that GetFileVersionInfoA fills:
//   [0, raw)               the version resource as the file holds it
//   [align4(raw), +4)      kScratchMarker
//   [align4(raw) + 4, ...) raw + 4 bytes where VerQueryValueA writes the ANSI
//                          copy of a text value, at the same offset as the
//                          value has in the resource, so copies never overlap.
// A block that did not come from GetFileVersionInfoA (not in the list of
// filled buffers, or without the marker) still answers binary queries, but
// not text ones.

namespace {

constexpr uint8_t kScratchMarker[4] = {'V', 'T', 'A', '1'};
constexpr uint16_t kRtVersion = 16;

// The buffers GetFileVersionInfoA has filled, newest last. A text query
// looks its block up here before it touches the marker, so a block that did
// not come from GetFileVersionInfoA (and has no room after its end) is never
// read past. Bounded: the oldest entries fall out.
class FilledBuffers {
public:
    void Add(const void* block, size_t size) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == block) {
                entries_.erase(it);
                break;
            }
        }
        entries_.emplace_back(block, size);
        if (entries_.size() > kMaxEntries)
            entries_.pop_front();
    }
    // Whether `block` was filled with at least `needed` bytes.
    bool Holds(const void* block, size_t needed) const {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->first == block)
                return it->second >= needed;
        return false;
    }

private:
    static constexpr size_t kMaxEntries = 1024;
    mutable std::mutex mutex_;
    std::deque<std::pair<const void*, size_t>> entries_;
};

FilledBuffers& Filled() {
    static FilledBuffers* buffers = new FilledBuffers;  // used until exit
    return *buffers;
}

size_t align4(size_t v) {
    return (v + 3) & ~size_t{3};
}
size_t bufferSizeFor(size_t raw) {
    return align4(raw) + 4 + raw + 4;
}

uint16_t rootLength(const void* block) {
    const auto* p = static_cast<const uint8_t*>(block);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The version resource of the file, up to its root's wLength. Returns 0 or
// the error number.
DWORD readVersionResource(LPCSTR fileName, std::vector<uint8_t>& out) {
    if (fileName == nullptr || fileName[0] == '\0')
        return ERROR_INVALID_PARAMETER;
    vt::rsrc::ResourceSection section;
    if (DWORD error = vt::rsrc::ReadResourceSection(vt::path::ToHost(fileName), section))
        return error;
    vt::rsrc::ResourceDirectory directory;
    if (DWORD error = vt::rsrc::ResourceDirectory::Parse(std::move(section), directory))
        return error;
    DWORD error = 0;
    const auto* leaf = directory.FindFirst(vt::rsrc::ResourceId::Number(kRtVersion), 0, error);
    if (leaf == nullptr)
        return error;
    auto data = vt::rsrc::ResourceDirectory::Data(*leaf);
    auto root = vt::rsrc::VersionBlock(data).Root();
    if (!root)
        return ERROR_INVALID_DATA;
    out.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(root->end));
    return 0;
}

}  // namespace

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle)
        *lpdwHandle = 0;
    std::vector<uint8_t> raw;
    if (DWORD error = readVersionResource(lptstrFilename, raw)) {
        SetLastError(error);
        return 0;
    }
    return static_cast<DWORD>(bufferSizeFor(raw.size()));
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> raw;
    if (DWORD error = readVersionResource(lptstrFilename, raw)) {
        SetLastError(error);
        return FALSE;
    }
    // A short buffer gets as much of the resource as fits with its scratch
    // room; the root's length is cut to match, so nothing beyond is read.
    size_t fit = raw.size();
    while (fit >= 6 && bufferSizeFor(fit) > dwLen)
        --fit;
    if (fit < 6) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<uint8_t*>(lpData);
    std::memcpy(out, raw.data(), fit);
    out[0] = static_cast<uint8_t>(fit);
    out[1] = static_cast<uint8_t>(fit >> 8);
    std::memset(out + fit, 0, bufferSizeFor(fit) - fit);
    std::memcpy(out + align4(fit), kScratchMarker, sizeof kScratchMarker);
    Filled().Add(lpData, bufferSizeFor(fit));
    return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t raw = rootLength(pBlock);
    const auto* base = static_cast<const uint8_t*>(pBlock);
    vt::rsrc::VersionBlock block(std::span<const uint8_t>(base, raw));
    auto node = block.Find(lpSubBlock);
    if (!node) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    UINT length = 0;
    if (node->start == 0) {
        // The root's value is the fixed file information.
        VS_FIXEDFILEINFO fixed;
        if (node->valueBytes < sizeof fixed) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        std::memcpy(&fixed, base + node->valueStart, sizeof fixed);
        if (fixed.dwSignature != VS_FFI_SIGNATURE) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        *lplpBuffer = const_cast<uint8_t*>(base + node->valueStart);
        length = sizeof fixed;
    } else if (node->type == 1) {
        if (!Filled().Holds(pBlock, bufferSizeFor(raw)) ||
            std::memcmp(base + align4(raw), kScratchMarker, sizeof kScratchMarker) != 0) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        size_t units = node->valueBytes / 2;
        std::string text = vt::rsrc::ToAnsi(
            vt::rsrc::ReadUtf16(std::span<const uint8_t>(base + node->valueStart, node->valueBytes), units));
        auto* scratch = const_cast<uint8_t*>(base) + align4(raw) + sizeof kScratchMarker + node->valueStart;
        std::memcpy(scratch, text.data(), text.size());
        scratch[text.size()] = '\0';
        *lplpBuffer = scratch;
        length = static_cast<UINT>(std::min<size_t>(node->valueLength, units));
    } else {
        *lplpBuffer = const_cast<uint8_t*>(base + node->valueStart);
        length = static_cast<UINT>(node->valueBytes);
    }
    if (puLen)
        *puLen = length;
    return TRUE;
}

}  // extern "C"
