// CMapStringToPtr: a hash map from an ANSI string to void*. Keys are compared
// byte for byte, case-sensitively, up to their first NUL. The map never
// deletes the pointers it holds; a derived class that owns them deletes them
// in its destructor.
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
#include "afx/String.h"

namespace vt::afx {
template <class Key, class Value, class Traits>
class HashTable;
struct StringKeyTraits;
}  // namespace vt::afx

class CMapStringToPtr : public CObject {
    DECLARE_DYNAMIC(CMapStringToPtr)
public:
    explicit CMapStringToPtr(INT_PTR nBlockSize = 10);
    ~CMapStringToPtr() override;

    INT_PTR GetCount() const;
    INT_PTR GetSize() const;
    BOOL IsEmpty() const;

    // TRUE and the value when key is present; rValue untouched otherwise.
    BOOL Lookup(LPCSTR key, void*& rValue) const;
    void*& operator[](LPCSTR key);
    void SetAt(LPCSTR key, void* newValue);
    BOOL RemoveKey(LPCSTR key);
    void RemoveAll();

    POSITION GetStartPosition() const;
    void GetNextAssoc(POSITION& rNextPosition, CString& rKey, void*& rValue) const;

private:
    std::unique_ptr<vt::afx::HashTable<CString, void*, vt::afx::StringKeyTraits>> table_;
};
