#include "afx/MapStringToPtr.h"

#include "afx/MapTraits.h"

using Traits = vt::afx::StringKeyTraits;
using Table = vt::afx::HashTable<CString, void*, Traits>;

IMPLEMENT_DYNAMIC(CMapStringToPtr, CObject)

CMapStringToPtr::CMapStringToPtr(INT_PTR nBlockSize) : table_(std::make_unique<Table>(nBlockSize)) {}

CMapStringToPtr::~CMapStringToPtr() = default;

INT_PTR CMapStringToPtr::GetCount() const {
    return table_->Count();
}
INT_PTR CMapStringToPtr::GetSize() const {
    return table_->Count();
}
BOOL CMapStringToPtr::IsEmpty() const {
    return table_->Count() == 0;
}

BOOL CMapStringToPtr::Lookup(LPCSTR key, void*& rValue) const {
    const Table::Node* node = table_->Find(Traits::FromArgument(key));
    if (node == nullptr) {
        return FALSE;
    }
    rValue = node->value;
    return TRUE;
}

void*& CMapStringToPtr::operator[](LPCSTR key) {
    return table_->FindOrInsert(Traits::FromArgument(key)).value;
}
void CMapStringToPtr::SetAt(LPCSTR key, void* newValue) {
    (*this)[key] = newValue;
}
BOOL CMapStringToPtr::RemoveKey(LPCSTR key) {
    return table_->Remove(Traits::FromArgument(key)) ? TRUE : FALSE;
}
void CMapStringToPtr::RemoveAll() {
    table_->Clear();
}

POSITION CMapStringToPtr::GetStartPosition() const {
    return table_->Count() == 0 ? nullptr : BEFORE_START_POSITION;
}

void CMapStringToPtr::GetNextAssoc(POSITION& rNextPosition, CString& rKey, void*& rValue) const {
    const Table::Node* node = rNextPosition == BEFORE_START_POSITION
                                  ? table_->First()
                                  : reinterpret_cast<const Table::Node*>(rNextPosition);
    rKey = node->key;
    rValue = node->value;
    rNextPosition = reinterpret_cast<POSITION>(const_cast<Table::Node*>(table_->Next(node)));
}
