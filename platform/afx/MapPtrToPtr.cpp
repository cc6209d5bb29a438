#include "afx/MapPtrToPtr.h"

#include "afx/MapTraits.h"

using Table = vt::afx::HashTable<void*, void*, vt::afx::PointerKeyTraits>;

IMPLEMENT_DYNAMIC(CMapPtrToPtr, CObject)

CMapPtrToPtr::CMapPtrToPtr(INT_PTR nBlockSize) : table_(std::make_unique<Table>(nBlockSize)) {}

CMapPtrToPtr::~CMapPtrToPtr() = default;

INT_PTR CMapPtrToPtr::GetCount() const {
    return table_->Count();
}
INT_PTR CMapPtrToPtr::GetSize() const {
    return table_->Count();
}
BOOL CMapPtrToPtr::IsEmpty() const {
    return table_->Count() == 0;
}

BOOL CMapPtrToPtr::Lookup(void* key, void*& rValue) const {
    const Table::Node* node = table_->Find(key);
    if (node == nullptr) {
        return FALSE;
    }
    rValue = node->value;
    return TRUE;
}

void*& CMapPtrToPtr::operator[](void* key) {
    return table_->FindOrInsert(key).value;
}
void CMapPtrToPtr::SetAt(void* key, void* newValue) {
    table_->FindOrInsert(key).value = newValue;
}
BOOL CMapPtrToPtr::RemoveKey(void* key) {
    return table_->Remove(key) ? TRUE : FALSE;
}
void CMapPtrToPtr::RemoveAll() {
    table_->Clear();
}

POSITION CMapPtrToPtr::GetStartPosition() const {
    return table_->Count() == 0 ? nullptr : BEFORE_START_POSITION;
}

void CMapPtrToPtr::GetNextAssoc(POSITION& rNextPosition, void*& rKey, void*& rValue) const {
    const Table::Node* node = rNextPosition == BEFORE_START_POSITION
                                  ? table_->First()
                                  : reinterpret_cast<const Table::Node*>(rNextPosition);
    rKey = node->key;
    rValue = node->value;
    rNextPosition = reinterpret_cast<POSITION>(const_cast<Table::Node*>(table_->Next(node)));
}
