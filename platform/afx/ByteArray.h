// CByteArray: a growable array of bytes with the class library's interface.
//
// Growing is geometric: when SetSize (or Add, Append, SetAtGrow) needs more
// room than is allocated, the allocation at least doubles, so appending N
// bytes in chunks costs O(N) in total whatever the chunk size. nGrowBy only
// sets a lower bound on each step. New elements are zero. Shrinking keeps the
// allocation (FreeExtra releases it); SetSize(0) and RemoveAll release it.
// Allocation failure throws CMemoryException*; the array is then unchanged.
// Sizes are limited to 0x7FFFFFFF bytes, as the modules count bytes in 32-bit
// values; a larger SetSize throws CMemoryException* as well.
//
// Not thread-safe.
#pragma once

#include "afx/Object.h"

class CByteArray : public CObject {
    DECLARE_DYNAMIC(CByteArray)
public:
    CByteArray();
    ~CByteArray() override;

    INT_PTR GetSize() const;
    INT_PTR GetCount() const;
    BOOL IsEmpty() const;
    INT_PTR GetUpperBound() const;
    // nNewSize < 0 is treated as 0.
    void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1);
    void FreeExtra();
    void RemoveAll();

    // Index must lie in [0, GetSize()).
    BYTE GetAt(INT_PTR nIndex) const;
    void SetAt(INT_PTR nIndex, BYTE newElement);
    BYTE& ElementAt(INT_PTR nIndex);
    BYTE operator[](INT_PTR nIndex) const;
    BYTE& operator[](INT_PTR nIndex);

    // The elements; NULL while nothing is allocated. Valid until the size
    // grows beyond what is allocated.
    const BYTE* GetData() const;
    BYTE* GetData();

    // Grows the array when nIndex is beyond its end.
    void SetAtGrow(INT_PTR nIndex, BYTE newElement);
    // Both return the index of the first added element.
    INT_PTR Add(BYTE newElement);
    INT_PTR Append(const CByteArray& src);
    void Copy(const CByteArray& src);

    // Removes nCount elements from nIndex on (clamped to the end).
    void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1);

private:
    void Reserve(INT_PTR capacity);

    BYTE* data_ = nullptr;
    INT_PTR size_ = 0;
    INT_PTR capacity_ = 0;
    INT_PTR growBy_ = 0;
};
