#include "afx/PtrList.h"

#include "afx/LinkedList.h"

using List = vt::afx::LinkedList<void*>;

namespace {
List::Node* NodeAt(POSITION pos) {
    return List::FromPosition(pos);
}
}  // namespace

IMPLEMENT_DYNAMIC(CPtrList, CObject)

CPtrList::CPtrList(INT_PTR nBlockSize) : list_(std::make_unique<List>(nBlockSize)) {}
CPtrList::~CPtrList() = default;

INT_PTR CPtrList::GetCount() const {
    return list_->Count();
}
INT_PTR CPtrList::GetSize() const {
    return list_->Count();
}
BOOL CPtrList::IsEmpty() const {
    return list_->Count() == 0;
}

void*& CPtrList::GetHead() {
    return list_->Head()->data;
}
void* CPtrList::GetHead() const {
    return list_->Head()->data;
}
void*& CPtrList::GetTail() {
    return list_->Tail()->data;
}
void* CPtrList::GetTail() const {
    return list_->Tail()->data;
}
void* CPtrList::RemoveHead() {
    return list_->Remove(list_->Head());
}
void* CPtrList::RemoveTail() {
    return list_->Remove(list_->Tail());
}

POSITION CPtrList::AddHead(void* newElement) {
    return List::ToPosition(list_->InsertBetween(nullptr, list_->Head(), newElement));
}
POSITION CPtrList::AddTail(void* newElement) {
    return List::ToPosition(list_->InsertBetween(list_->Tail(), nullptr, newElement));
}
void CPtrList::RemoveAll() {
    list_->Clear();
}

POSITION CPtrList::GetHeadPosition() const {
    return List::ToPosition(list_->Head());
}
POSITION CPtrList::GetTailPosition() const {
    return List::ToPosition(list_->Tail());
}

void*& CPtrList::GetNext(POSITION& rPosition) {
    List::Node* node = NodeAt(rPosition);
    rPosition = List::ToPosition(node->next);
    return node->data;
}
void* CPtrList::GetNext(POSITION& rPosition) const {
    return const_cast<CPtrList*>(this)->GetNext(rPosition);
}
void*& CPtrList::GetPrev(POSITION& rPosition) {
    List::Node* node = NodeAt(rPosition);
    rPosition = List::ToPosition(node->prev);
    return node->data;
}
void* CPtrList::GetPrev(POSITION& rPosition) const {
    return const_cast<CPtrList*>(this)->GetPrev(rPosition);
}

void*& CPtrList::GetAt(POSITION position) {
    return NodeAt(position)->data;
}
void* CPtrList::GetAt(POSITION position) const {
    return NodeAt(position)->data;
}
void CPtrList::SetAt(POSITION pos, void* newElement) {
    NodeAt(pos)->data = newElement;
}
void CPtrList::RemoveAt(POSITION position) {
    list_->Remove(NodeAt(position));
}

POSITION CPtrList::InsertBefore(POSITION position, void* newElement) {
    if (position == nullptr) {
        return AddHead(newElement);
    }
    List::Node* node = NodeAt(position);
    return List::ToPosition(list_->InsertBetween(node->prev, node, newElement));
}
POSITION CPtrList::InsertAfter(POSITION position, void* newElement) {
    if (position == nullptr) {
        return AddTail(newElement);
    }
    List::Node* node = NodeAt(position);
    return List::ToPosition(list_->InsertBetween(node, node->next, newElement));
}

POSITION CPtrList::Find(void* searchValue, POSITION startAfter) const {
    return List::ToPosition(list_->Find(searchValue, NodeAt(startAfter)));
}
POSITION CPtrList::FindIndex(INT_PTR nIndex) const {
    return List::ToPosition(list_->AtIndex(nIndex));
}
