/*
 * Turns POSITION values into node pointers and back, and hands each list operation to the
 * LinkedList that the object owns. Insertions all end in InsertBefore or InsertAfter, which work
 * out both neighbours before InsertBetween links the new node. Positions are cast without a check,
 * so callers must pass positions of nodes still in this list.
 */
#include "afx/ListBase.h"

#include "afx/LinkedList.h"

namespace vt::afx {

namespace {
// A plain cast, so a null position gives a null node; Find relies on this to start at the head.
template <class T>
typename LinkedList<T>::Node* NodeAt(POSITION pos) {
    return LinkedList<T>::FromPosition(pos);
}
}  // namespace

template <class T>
ListBase<T>::ListBase(INT_PTR nBlockSize) : list_(std::make_unique<LinkedList<T>>(nBlockSize)) {}
// Defined here because unique_ptr needs the complete LinkedList type to delete it, and the header
// only declares that type.
template <class T>
ListBase<T>::~ListBase() = default;

template <class T>
INT_PTR ListBase<T>::GetCount() const {
    return list_->Count();
}
template <class T>
INT_PTR ListBase<T>::GetSize() const {
    return list_->Count();
}
template <class T>
BOOL ListBase<T>::IsEmpty() const {
    return list_->Count() == 0;
}

template <class T>
T& ListBase<T>::GetHead() {
    return list_->Head()->data;
}
template <class T>
T ListBase<T>::GetHead() const {
    return list_->Head()->data;
}
template <class T>
T& ListBase<T>::GetTail() {
    return list_->Tail()->data;
}
template <class T>
T ListBase<T>::GetTail() const {
    return list_->Tail()->data;
}
// The value is copied out before the node returns to the pool. Taking the last element also frees
// all the pool's blocks.
template <class T>
T ListBase<T>::RemoveHead() {
    return list_->Remove(list_->Head());
}
template <class T>
T ListBase<T>::RemoveTail() {
    return list_->Remove(list_->Tail());
}

// A null position stands for the current head, so this also works on an empty list.
template <class T>
POSITION ListBase<T>::AddHead(T newElement) {
    return InsertBefore(nullptr, newElement);
}
template <class T>
POSITION ListBase<T>::AddTail(T newElement) {
    return InsertAfter(nullptr, newElement);
}
template <class T>
void ListBase<T>::RemoveAll() {
    list_->Clear();
}

template <class T>
POSITION ListBase<T>::GetHeadPosition() const {
    return LinkedList<T>::ToPosition(list_->Head());
}
template <class T>
POSITION ListBase<T>::GetTailPosition() const {
    return LinkedList<T>::ToPosition(list_->Tail());
}

// The position moves on first, so a caller that kept the old one may remove that node and
// continue. The reference points into the node itself: copy the element before removing it.
template <class T>
T& ListBase<T>::GetNext(POSITION& rPosition) {
    auto* node = NodeAt<T>(rPosition);
    rPosition = LinkedList<T>::ToPosition(node->next);
    return node->data;
}
template <class T>
T ListBase<T>::GetNext(POSITION& rPosition) const {
    // The other overload writes only to rPosition, so casting const away leaves the list
    // unchanged.
    return const_cast<ListBase*>(this)->GetNext(rPosition);
}
template <class T>
T& ListBase<T>::GetPrev(POSITION& rPosition) {
    auto* node = NodeAt<T>(rPosition);
    rPosition = LinkedList<T>::ToPosition(node->prev);
    return node->data;
}
template <class T>
T ListBase<T>::GetPrev(POSITION& rPosition) const {
    return const_cast<ListBase*>(this)->GetPrev(rPosition);
}

template <class T>
T& ListBase<T>::GetAt(POSITION position) {
    return NodeAt<T>(position)->data;
}
template <class T>
T ListBase<T>::GetAt(POSITION position) const {
    return NodeAt<T>(position)->data;
}
template <class T>
void ListBase<T>::SetAt(POSITION pos, T newElement) {
    NodeAt<T>(pos)->data = newElement;
}
template <class T>
void ListBase<T>::RemoveAt(POSITION position) {
    list_->Remove(NodeAt<T>(position));
}

template <class T>
POSITION ListBase<T>::InsertBefore(POSITION position, T newElement) {
    // With A, B in the list and position at B, next is B and prev is A. On an empty list both are
    // null, and the new node becomes head and tail.
    auto* next = position != nullptr ? NodeAt<T>(position) : list_->Head();
    auto* prev = next != nullptr ? next->prev : nullptr;
    return LinkedList<T>::ToPosition(list_->InsertBetween(prev, next, newElement));
}
template <class T>
POSITION ListBase<T>::InsertAfter(POSITION position, T newElement) {
    auto* prev = position != nullptr ? NodeAt<T>(position) : list_->Tail();
    auto* next = prev != nullptr ? prev->next : nullptr;
    return LinkedList<T>::ToPosition(list_->InsertBetween(prev, next, newElement));
}

template <class T>
POSITION ListBase<T>::Find(T searchValue, POSITION startAfter) const {
    return LinkedList<T>::ToPosition(list_->Find(searchValue, NodeAt<T>(startAfter)));
}
// Walks from the head, so the cost grows with nIndex; a negative index or one at or past the count
// gives NULL.
template <class T>
POSITION ListBase<T>::FindIndex(INT_PTR nIndex) const {
    return LinkedList<T>::ToPosition(list_->AtIndex(nIndex));
}

// The member bodies exist only in this file, so another element type needs its own line here and
// an extern declaration in the header.
template class ListBase<void*>;
template class ListBase<CObject*>;

}  // namespace vt::afx
