// Internal: the doubly linked list behind CPtrList and CObList. A POSITION is
// the address of a node.
#pragma once

#include "afx/NodePool.h"
#include "afx/Position.h"

namespace vt::afx {

template <class T>
class LinkedList {
public:
    struct Node {
        Node* next = nullptr;
        Node* prev = nullptr;
        T data{};
    };

    explicit LinkedList(INT_PTR blockSize) : pool_(blockSize) {}

    static Node* FromPosition(POSITION pos) { return reinterpret_cast<Node*>(pos); }
    static POSITION ToPosition(Node* node) { return reinterpret_cast<POSITION>(node); }

    INT_PTR Count() const { return count_; }
    Node* Head() const { return head_; }
    Node* Tail() const { return tail_; }

    // Links a new node between prev and next (either may be null at an end).
    Node* InsertBetween(Node* prev, Node* next, T value) {
        Node* node = pool_.Allocate();
        node->data = value;
        node->prev = prev;
        node->next = next;
        (prev != nullptr ? prev->next : head_) = node;
        (next != nullptr ? next->prev : tail_) = node;
        ++count_;
        return node;
    }

    T Remove(Node* node) {
        T value = node->data;
        (node->prev != nullptr ? node->prev->next : head_) = node->next;
        (node->next != nullptr ? node->next->prev : tail_) = node->prev;
        node->data = T{};
        node->prev = nullptr;
        pool_.Release(node);
        if (--count_ == 0) {
            pool_.Clear();
        }
        return value;
    }

    // The first node after startAfter (or from the head) holding value.
    Node* Find(T value, Node* startAfter) const {
        for (Node* node = startAfter != nullptr ? startAfter->next : head_; node != nullptr;
             node = node->next) {
            if (node->data == value) {
                return node;
            }
        }
        return nullptr;
    }

    Node* AtIndex(INT_PTR index) const {
        if (index < 0 || index >= count_) {
            return nullptr;
        }
        Node* node = head_;
        while (index-- > 0) {
            node = node->next;
        }
        return node;
    }

    void Clear() {
        head_ = tail_ = nullptr;
        count_ = 0;
        pool_.Clear();
    }

private:
    NodePool<Node> pool_;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    INT_PTR count_ = 0;
};

}  // namespace vt::afx
