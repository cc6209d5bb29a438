// CMapStringToString: a hash map from an ANSI string to an ANSI string. Keys
// are compared byte for byte, case-sensitively, up to their first NUL.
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

class CMapStringToString : public CObject {
    DECLARE_DYNAMIC(CMapStringToString)
public:
    explicit CMapStringToString(INT_PTR nBlockSize = 10);
    ~CMapStringToString() override;

    INT_PTR GetCount() const;
    INT_PTR GetSize() const;
    BOOL IsEmpty() const;

    // TRUE and the value when key is present; rValue untouched otherwise.
    BOOL Lookup(LPCSTR key, CString& rValue) const;
    CString& operator[](LPCSTR key);
    void SetAt(LPCSTR key, LPCSTR newValue);
    BOOL RemoveKey(LPCSTR key);
    void RemoveAll();

    POSITION GetStartPosition() const;
    void GetNextAssoc(POSITION& rNextPosition, CString& rKey, CString& rValue) const;

private:
    std::unique_ptr<vt::afx::HashTable<CString, CString, vt::afx::StringKeyTraits>> table_;
};
