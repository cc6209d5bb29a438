// CMapPtrToPtr: a hash map from void* to void*; keys compare by address.
//
// Order of GetStartPosition/GetNextAssoc: entries come in ascending order of a
// 64-bit hash of the key, ties broken by the key itself, so the same set of
// keys always yields the same order, whatever the history of inserts and
// removals and whatever the table's current size. The table grows as
// entries are added (never quadratic); nBlockSize is how many entries are
// allocated at once.
//
// GetNextAssoc has moved the position on before it returns, so the caller may
// RemoveKey the entry it just got and go on walking. Adding entries during a
// walk, or removing any other entry, invalidates the position.
//
// Not thread-safe.
#pragma once

#include <memory>

#include "afx/Object.h"
#include "afx/Position.h"

namespace vt::afx {
template <class Key, class Value, class Traits>
class HashTable;
struct PointerKeyTraits;
}  // namespace vt::afx

class CMapPtrToPtr : public CObject {
    DECLARE_DYNAMIC(CMapPtrToPtr)
public:
    explicit CMapPtrToPtr(INT_PTR nBlockSize = 10);
    ~CMapPtrToPtr() override;

    INT_PTR GetCount() const;
    INT_PTR GetSize() const;
    BOOL IsEmpty() const;

    // TRUE and the value when key is present; rValue untouched otherwise.
    BOOL Lookup(void* key, void*& rValue) const;
    // The value slot of key, created (as NULL) when absent.
    void*& operator[](void* key);
    void SetAt(void* key, void* newValue);
    // FALSE when key was not present.
    BOOL RemoveKey(void* key);
    void RemoveAll();

    // NULL when the map is empty.
    POSITION GetStartPosition() const;
    // The entry at rNextPosition; rNextPosition moves on (NULL after the last).
    void GetNextAssoc(POSITION& rNextPosition, void*& rKey, void*& rValue) const;

private:
    std::unique_ptr<vt::afx::HashTable<void*, void*, vt::afx::PointerKeyTraits>> table_;
};
