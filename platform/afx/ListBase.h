// The shared implementation of CPtrList and CObList: a doubly linked list of
// pointers with the class library's interface. Nodes come from blocks of
// nBlockSize nodes; a POSITION stays valid until its own node is removed,
// whatever else is added or removed. The list never deletes what its
// elements point to.
//
// Not thread-safe.
#pragma once

#include <memory>

#include "afx/Object.h"
#include "afx/Position.h"

namespace vt::afx {

template <class T>
class LinkedList;

template <class T>
class ListBase : public CObject {
public:
    ~ListBase() override;

    INT_PTR GetCount() const;
    INT_PTR GetSize() const;
    BOOL IsEmpty() const;

    // The list must not be empty.
    T& GetHead();
    T GetHead() const;
    T& GetTail();
    T GetTail() const;
    T RemoveHead();
    T RemoveTail();

    POSITION AddHead(T newElement);
    POSITION AddTail(T newElement);
    void RemoveAll();

    // NULL when the list is empty.
    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // Return the element at rPosition and move rPosition on (NULL at the end).
    T& GetNext(POSITION& rPosition);
    T GetNext(POSITION& rPosition) const;
    T& GetPrev(POSITION& rPosition);
    T GetPrev(POSITION& rPosition) const;

    T& GetAt(POSITION position);
    T GetAt(POSITION position) const;
    void SetAt(POSITION pos, T newElement);
    // Unlinks the node; other positions stay valid.
    void RemoveAt(POSITION position);

    // A NULL position inserts at the head (InsertBefore) or tail (InsertAfter).
    POSITION InsertBefore(POSITION position, T newElement);
    POSITION InsertAfter(POSITION position, T newElement);

    // Position of the first node after startAfter (or from the head) holding
    // searchValue, or NULL.
    POSITION Find(T searchValue, POSITION startAfter = nullptr) const;
    // Position of the nIndex-th node, or NULL.
    POSITION FindIndex(INT_PTR nIndex) const;

protected:
    explicit ListBase(INT_PTR nBlockSize);

private:
    std::unique_ptr<LinkedList<T>> list_;
};

extern template class ListBase<void*>;
extern template class ListBase<CObject*>;

}  // namespace vt::afx
