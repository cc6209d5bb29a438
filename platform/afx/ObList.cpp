#include "afx/ObList.h"

#include "afx/LinkedList.h"

using List = vt::afx::LinkedList<CObject*>;

namespace {
List::Node* NodeAt(POSITION pos) {
    return List::FromPosition(pos);
}
}  // namespace

IMPLEMENT_DYNAMIC(CObList, CObject)

CObList::CObList(INT_PTR nBlockSize) : list_(std::make_unique<List>(nBlockSize)) {}
CObList::~CObList() = default;

INT_PTR CObList::GetCount() const {
    return list_->Count();
}
INT_PTR CObList::GetSize() const {
    return list_->Count();
}
BOOL CObList::IsEmpty() const {
    return list_->Count() == 0;
}

CObject*& CObList::GetHead() {
    return list_->Head()->data;
}
CObject* CObList::GetHead() const {
    return list_->Head()->data;
}
CObject*& CObList::GetTail() {
    return list_->Tail()->data;
}
CObject* CObList::GetTail() const {
    return list_->Tail()->data;
}
CObject* CObList::RemoveHead() {
    return list_->Remove(list_->Head());
}
CObject* CObList::RemoveTail() {
    return list_->Remove(list_->Tail());
}

POSITION CObList::AddHead(CObject* newElement) {
    return List::ToPosition(list_->InsertBetween(nullptr, list_->Head(), newElement));
}
POSITION CObList::AddTail(CObject* newElement) {
    return List::ToPosition(list_->InsertBetween(list_->Tail(), nullptr, newElement));
}
void CObList::RemoveAll() {
    list_->Clear();
}

POSITION CObList::GetHeadPosition() const {
    return List::ToPosition(list_->Head());
}
POSITION CObList::GetTailPosition() const {
    return List::ToPosition(list_->Tail());
}

CObject*& CObList::GetNext(POSITION& rPosition) {
    List::Node* node = NodeAt(rPosition);
    rPosition = List::ToPosition(node->next);
    return node->data;
}
CObject* CObList::GetNext(POSITION& rPosition) const {
    return const_cast<CObList*>(this)->GetNext(rPosition);
}
CObject*& CObList::GetPrev(POSITION& rPosition) {
    List::Node* node = NodeAt(rPosition);
    rPosition = List::ToPosition(node->prev);
    return node->data;
}
CObject* CObList::GetPrev(POSITION& rPosition) const {
    return const_cast<CObList*>(this)->GetPrev(rPosition);
}

CObject*& CObList::GetAt(POSITION position) {
    return NodeAt(position)->data;
}
CObject* CObList::GetAt(POSITION position) const {
    return NodeAt(position)->data;
}
void CObList::SetAt(POSITION pos, CObject* newElement) {
    NodeAt(pos)->data = newElement;
}
void CObList::RemoveAt(POSITION position) {
    list_->Remove(NodeAt(position));
}

POSITION CObList::InsertBefore(POSITION position, CObject* newElement) {
    if (position == nullptr) {
        return AddHead(newElement);
    }
    List::Node* node = NodeAt(position);
    return List::ToPosition(list_->InsertBetween(node->prev, node, newElement));
}
POSITION CObList::InsertAfter(POSITION position, CObject* newElement) {
    if (position == nullptr) {
        return AddTail(newElement);
    }
    List::Node* node = NodeAt(position);
    return List::ToPosition(list_->InsertBetween(node, node->next, newElement));
}

POSITION CObList::Find(CObject* searchValue, POSITION startAfter) const {
    return List::ToPosition(list_->Find(searchValue, NodeAt(startAfter)));
}
POSITION CObList::FindIndex(INT_PTR nIndex) const {
    return List::ToPosition(list_->AtIndex(nIndex));
}
