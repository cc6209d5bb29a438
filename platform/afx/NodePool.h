// Internal: the block allocator behind the lists and maps. Nodes are made in
// blocks of a fixed count (the collection's nBlockSize) and recycled through
// a free list; Clear releases every block at once. Allocation failure throws
// CMemoryException*, as the class library does.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "afx/MemoryException.h"
#include "base/WinTypes.h"

namespace vt::afx {

// Node must be default-constructible and have a `Node* next` member, which
// the pool uses to chain free nodes.
template <class Node>
class NodePool {
public:
    explicit NodePool(INT_PTR blockSize) : blockSize_(blockSize > 0 ? blockSize : 10) {}

    Node* Allocate() {
        if (free_ == nullptr) {
            AddBlock();
        }
        Node* node = free_;
        free_ = node->next;
        node->next = nullptr;
        return node;
    }

    // The caller has already reset the node's payload.
    void Release(Node* node) {
        node->next = free_;
        free_ = node;
    }

    void Clear() {
        blocks_.clear();
        free_ = nullptr;
    }

private:
    void AddBlock() {
        try {
            blocks_.reserve(blocks_.size() + 1);
            auto block = std::make_unique<Node[]>(static_cast<size_t>(blockSize_));
            for (INT_PTR i = blockSize_; i-- > 0;) {
                block[i].next = free_;
                free_ = &block[i];
            }
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            AfxThrowMemoryException();
        }
    }

    INT_PTR blockSize_;
    std::vector<std::unique_ptr<Node[]>> blocks_;
    Node* free_ = nullptr;
};

}  // namespace vt::afx
