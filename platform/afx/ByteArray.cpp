/*
 * Keeps the bytes in one malloc block, with size_ counting the elements in use and capacity_ the
 * bytes allocated. SetSize is the path by which Add, SetAtGrow, Append, Copy and RemoveAll change
 * the size, and Reserve is where the block is resized or freed, apart from the destructor. The
 * growing methods size first and write afterwards, so a throw from Reserve comes before any
 * element changes.
 */
#include "afx/ByteArray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "afx/MemoryException.h"

namespace {
constexpr INT_PTR kMaxSize = 0x7FFFFFFF;
}  // namespace

IMPLEMENT_DYNAMIC(CByteArray, CObject)

CByteArray::CByteArray() = default;

CByteArray::~CByteArray() {
    std::free(data_);
}

INT_PTR CByteArray::GetSize() const {
    return size_;
}
INT_PTR CByteArray::GetCount() const {
    return size_;
}
BOOL CByteArray::IsEmpty() const {
    return size_ == 0 ? TRUE : FALSE;
}
INT_PTR CByteArray::GetUpperBound() const {
    return size_ - 1;
}

// Reallocates to exactly `capacity` bytes (at least size_). Throws, leaving
// the array as it was, when memory runs out.
void CByteArray::Reserve(INT_PTR capacity) {
    if (capacity == capacity_) {
        return;
    }
    if (capacity == 0) {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
        return;
    }
    // realloc keeps the old block when it fails, so data_ and capacity_ are replaced only after
    // the check.
    void* grown = std::realloc(data_, static_cast<size_t>(capacity));
    if (grown == nullptr) {
        AfxThrowMemoryException();
    }
    data_ = static_cast<BYTE*>(grown);
    capacity_ = capacity;
}

void CByteArray::SetSize(INT_PTR nNewSize, INT_PTR nGrowBy) {
    // A negative nGrowBy, the default, keeps the step set by an earlier call.
    if (nGrowBy >= 0) {
        growBy_ = std::min(nGrowBy, kMaxSize);
    }
    nNewSize = std::max<INT_PTR>(nNewSize, 0);
    if (nNewSize > kMaxSize) {
        AfxThrowMemoryException();
    }
    if (nNewSize == 0) {
        Reserve(0);
        size_ = 0;
        return;
    }
    if (nNewSize > capacity_) {
        // At least double, so that a run of appends costs O(total) copying.
        const INT_PTR step = std::max({capacity_, growBy_, INT_PTR{16}});
        // With 16 bytes allocated and growBy_ 0, asking for 17 gives 32, while asking for 100
        // gives exactly 100. The check above keeps nNewSize within kMaxSize, as clamp needs its
        // bounds in order.
        Reserve(std::clamp(capacity_ + step, nNewSize, kMaxSize));
    }
    // Room left by an earlier shrink still holds old bytes, so zeroing starts at size_ and not at
    // the old capacity.
    if (nNewSize > size_) {
        std::memset(data_ + size_, 0, static_cast<size_t>(nNewSize - size_));
    }
    size_ = nNewSize;
}

void CByteArray::FreeExtra() {
    Reserve(size_);
}

void CByteArray::RemoveAll() {
    SetSize(0);
}

BYTE CByteArray::GetAt(INT_PTR nIndex) const {
    return data_[nIndex];
}
void CByteArray::SetAt(INT_PTR nIndex, BYTE newElement) {
    data_[nIndex] = newElement;
}
BYTE& CByteArray::ElementAt(INT_PTR nIndex) {
    return data_[nIndex];
}
BYTE CByteArray::operator[](INT_PTR nIndex) const {
    return data_[nIndex];
}
BYTE& CByteArray::operator[](INT_PTR nIndex) {
    return data_[nIndex];
}

const BYTE* CByteArray::GetData() const {
    return data_;
}
BYTE* CByteArray::GetData() {
    return data_;
}

void CByteArray::SetAtGrow(INT_PTR nIndex, BYTE newElement) {
    if (nIndex >= size_) {
        SetSize(nIndex + 1);
    }
    data_[nIndex] = newElement;
}

INT_PTR CByteArray::Add(BYTE newElement) {
    const INT_PTR index = size_;
    SetAtGrow(index, newElement);
    return index;
}

INT_PTR CByteArray::Append(const CByteArray& src) {
    const INT_PTR index = size_;
    // Read before SetSize, which changes src.size_ when src is this array.
    const INT_PTR count = src.size_;
    if (count > 0) {
        // src may be *this: copy from the (possibly moved) data after growing.
        SetSize(index + count);
        std::memmove(data_ + index, src.data_, static_cast<size_t>(count));
    }
    return index;
}

void CByteArray::Copy(const CByteArray& src) {
    if (this == &src) {
        return;
    }
    SetSize(src.size_);
    if (src.size_ > 0) {
        std::memcpy(data_, src.data_, static_cast<size_t>(src.size_));
    }
}

void CByteArray::RemoveAt(INT_PTR nIndex, INT_PTR nCount) {
    if (nIndex < 0 || nIndex >= size_ || nCount <= 0) {
        return;
    }
    // With 5 elements, removing 10 from index 3 removes 2 and moves none.
    nCount = std::min(nCount, size_ - nIndex);
    std::memmove(data_ + nIndex, data_ + nIndex + nCount, static_cast<size_t>(size_ - nIndex - nCount));
    size_ -= nCount;
}
