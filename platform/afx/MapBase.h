// The shared implementation of CMapPtrToPtr, CMapStringToPtr and
// CMapStringToString: a hash map with the class library's interface.
//
// Order of GetStartPosition/GetNextAssoc: entries come in ascending order of a
// 64-bit hash of the key, ties broken by the key itself, so the same set of
// keys always yields the same order, whatever the history of inserts and
// removals and whatever the table's current size. The table grows as entries
// are added (never quadratic); nBlockSize is how many entries are allocated
// at once.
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
#include "afx/String.h"

namespace vt::afx {

template <class Key, class Value, class Traits>
class HashTable;
struct PointerKeyTraits;
struct StringKeyTraits;

// Key/Value: what the map stores; KeyArg/ValueArg: what callers pass in.
template <class Key, class KeyArg, class Value, class ValueArg, class Traits>
class MapBase : public CObject {
public:
    ~MapBase() override;

    INT_PTR GetCount() const;
    INT_PTR GetSize() const;
    BOOL IsEmpty() const;

    // TRUE and the value when key is present; rValue untouched otherwise.
    BOOL Lookup(KeyArg key, Value& rValue) const;
    // The value slot of key, created (empty or NULL) when absent.
    Value& operator[](KeyArg key);
    void SetAt(KeyArg key, ValueArg newValue);
    // FALSE when key was not present.
    BOOL RemoveKey(KeyArg key);
    void RemoveAll();

    // NULL when the map is empty.
    POSITION GetStartPosition() const;
    // The entry at rNextPosition; rNextPosition moves on (NULL after the last).
    void GetNextAssoc(POSITION& rNextPosition, Key& rKey, Value& rValue) const;

protected:
    explicit MapBase(INT_PTR nBlockSize);

private:
    using Table = HashTable<Key, Value, Traits>;
    std::unique_ptr<Table> table_;
};

using PtrToPtrBase = MapBase<void*, void*, void*, void*, PointerKeyTraits>;
using StringToPtrBase = MapBase<CString, LPCSTR, void*, void*, StringKeyTraits>;
using StringToStringBase = MapBase<CString, LPCSTR, CString, LPCSTR, StringKeyTraits>;

extern template class MapBase<void*, void*, void*, void*, PointerKeyTraits>;
extern template class MapBase<CString, LPCSTR, void*, void*, StringKeyTraits>;
extern template class MapBase<CString, LPCSTR, CString, LPCSTR, StringKeyTraits>;

}  // namespace vt::afx
