// CPtrList: a doubly linked list of void* with the class library's interface.
// Nodes come from blocks of nBlockSize nodes; a POSITION stays valid until its
// own node is removed, whatever else is added or removed.
//
// Not thread-safe.
#pragma once

#include <memory>

#include "afx/Object.h"
#include "afx/Position.h"

namespace vt::afx {
template <class T>
class LinkedList;
}

class CPtrList : public CObject {
    DECLARE_DYNAMIC(CPtrList)
public:
    explicit CPtrList(INT_PTR nBlockSize = 10);
    ~CPtrList() override;

    INT_PTR GetCount() const;
    INT_PTR GetSize() const;
    BOOL IsEmpty() const;

    // The list must not be empty.
    void*& GetHead();
    void* GetHead() const;
    void*& GetTail();
    void* GetTail() const;
    void* RemoveHead();
    void* RemoveTail();

    POSITION AddHead(void* newElement);
    POSITION AddTail(void* newElement);
    void RemoveAll();

    // NULL when the list is empty.
    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // Return the element at rPosition and move rPosition on (NULL at the end).
    void*& GetNext(POSITION& rPosition);
    void* GetNext(POSITION& rPosition) const;
    void*& GetPrev(POSITION& rPosition);
    void* GetPrev(POSITION& rPosition) const;

    void*& GetAt(POSITION position);
    void* GetAt(POSITION position) const;
    void SetAt(POSITION pos, void* newElement);
    // Unlinks the node; other positions stay valid.
    void RemoveAt(POSITION position);

    POSITION InsertBefore(POSITION position, void* newElement);
    POSITION InsertAfter(POSITION position, void* newElement);

    // Position of the first node after startAfter (or from the head) holding
    // searchValue, or NULL.
    POSITION Find(void* searchValue, POSITION startAfter = nullptr) const;
    // Position of the nIndex-th node, or NULL.
    POSITION FindIndex(INT_PTR nIndex) const;

private:
    std::unique_ptr<vt::afx::LinkedList<void*>> list_;
};
