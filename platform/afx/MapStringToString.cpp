#include "afx/MapStringToString.h"

#include "afx/MapTraits.h"

using Traits = vt::afx::StringKeyTraits;
using Table = vt::afx::HashTable<CString, CString, Traits>;

IMPLEMENT_DYNAMIC(CMapStringToString, CObject)

CMapStringToString::CMapStringToString(INT_PTR nBlockSize) : table_(std::make_unique<Table>(nBlockSize)) {}

CMapStringToString::~CMapStringToString() = default;

INT_PTR CMapStringToString::GetCount() const {
    return table_->Count();
}
INT_PTR CMapStringToString::GetSize() const {
    return table_->Count();
}
BOOL CMapStringToString::IsEmpty() const {
    return table_->Count() == 0;
}

BOOL CMapStringToString::Lookup(LPCSTR key, CString& rValue) const {
    const Table::Node* node = table_->Find(Traits::FromArgument(key));
    if (node == nullptr) {
        return FALSE;
    }
    rValue = node->value;
    return TRUE;
}

CString& CMapStringToString::operator[](LPCSTR key) {
    return table_->FindOrInsert(Traits::FromArgument(key)).value;
}
void CMapStringToString::SetAt(LPCSTR key, LPCSTR newValue) {
    (*this)[key] = newValue;
}
BOOL CMapStringToString::RemoveKey(LPCSTR key) {
    return table_->Remove(Traits::FromArgument(key)) ? TRUE : FALSE;
}
void CMapStringToString::RemoveAll() {
    table_->Clear();
}

POSITION CMapStringToString::GetStartPosition() const {
    return table_->Count() == 0 ? nullptr : BEFORE_START_POSITION;
}

void CMapStringToString::GetNextAssoc(POSITION& rNextPosition, CString& rKey, CString& rValue) const {
    const Table::Node* node = rNextPosition == BEFORE_START_POSITION
                                  ? table_->First()
                                  : reinterpret_cast<const Table::Node*>(rNextPosition);
    rKey = node->key;
    rValue = node->value;
    rNextPosition = reinterpret_cast<POSITION>(const_cast<Table::Node*>(table_->Next(node)));
}
