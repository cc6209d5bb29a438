// Internal: the hash table behind the three maps.
//
// Buckets are indexed by the top bits of a 64-bit key hash, and each chain is
// kept sorted by (hash, key). Walking the buckets in index order therefore
// visits the entries in ascending (hash, key) order, which depends on the set
// of keys only: not on the order of inserts, nor on removals, nor on the
// number of buckets. The table doubles when it holds more entries than
// buckets, so lookups stay O(1) on average and growth is O(n) in total.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "afx/MemoryException.h"
#include "afx/NodePool.h"
#include "afx/Position.h"

namespace vt::afx {

// Final mix of a 64-bit value so that its top bits depend on all input bits.
inline std::uint64_t MixBits(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Traits: View (cheap key form), ViewOf(const Key&), Hash(View),
// Compare(View, View) -> <0, 0, >0, and Assign(Key&, View).
template <class Key, class Value, class Traits>
class HashTable {
public:
    using View = typename Traits::View;

    struct Node {
        Node* next = nullptr;
        std::uint64_t hash = 0;
        Key key{};
        Value value{};
    };

    explicit HashTable(INT_PTR blockSize) : pool_(blockSize) {}

    INT_PTR Count() const { return count_; }

    Node* Find(View key) const {
        if (buckets_.empty()) {
            return nullptr;
        }
        const std::uint64_t hash = Traits::Hash(key);
        for (Node* node = buckets_[IndexOf(hash)]; node != nullptr; node = node->next) {
            const int order = Order(node, hash, key);
            if (order == 0) {
                return node;
            }
            if (order > 0) {
                break;
            }
        }
        return nullptr;
    }

    // The node of key, created with a default value when absent.
    Node& FindOrInsert(View key) {
        if (Node* found = Find(key)) {
            return *found;
        }
        if (count_ >= static_cast<INT_PTR>(buckets_.size())) {
            Grow();
        }
        const std::uint64_t hash = Traits::Hash(key);
        Node* node = pool_.Allocate();
        node->hash = hash;
        Traits::Assign(node->key, key);
        Node** link = &buckets_[IndexOf(hash)];
        while (*link != nullptr && Order(*link, hash, key) < 0) {
            link = &(*link)->next;
        }
        node->next = *link;
        *link = node;
        ++count_;
        return *node;
    }

    bool Remove(View key) {
        if (buckets_.empty()) {
            return false;
        }
        const std::uint64_t hash = Traits::Hash(key);
        for (Node** link = &buckets_[IndexOf(hash)]; *link != nullptr; link = &(*link)->next) {
            const int order = Order(*link, hash, key);
            if (order > 0) {
                break;
            }
            if (order == 0) {
                Node* node = *link;
                *link = node->next;
                node->key = Key{};
                node->value = Value{};
                pool_.Release(node);
                if (--count_ == 0) {
                    Clear();
                }
                return true;
            }
        }
        return false;
    }

    void Clear() {
        buckets_.clear();
        buckets_.shrink_to_fit();
        shift_ = 64;
        count_ = 0;
        pool_.Clear();
    }

    Node* First() const { return FirstFrom(0); }

    Node* Next(const Node* node) const {
        if (node->next != nullptr) {
            return node->next;
        }
        return FirstFrom(IndexOf(node->hash) + 1);
    }

private:
    static constexpr unsigned kInitialBits = 4;

    size_t IndexOf(std::uint64_t hash) const {
        return shift_ >= 64 ? 0 : static_cast<size_t>(hash >> shift_);
    }

    // Where node stands relative to (hash, key): <0 before, 0 same, >0 after.
    static int Order(const Node* node, std::uint64_t hash, View key) {
        if (node->hash != hash) {
            return node->hash < hash ? -1 : 1;
        }
        return Traits::Compare(Traits::ViewOf(node->key), key);
    }

    Node* FirstFrom(size_t index) const {
        for (; index < buckets_.size(); ++index) {
            if (buckets_[index] != nullptr) {
                return buckets_[index];
            }
        }
        return nullptr;
    }

    // Doubles the buckets. Walking the old buckets yields the nodes in
    // ascending order, so appending each to its new bucket keeps every chain
    // sorted.
    void Grow() {
        const unsigned bits = buckets_.empty() ? kInitialBits : 64 - shift_ + 1;
        std::vector<Node*> grown;
        std::vector<Node**> tails;
        try {
            grown.assign(size_t{1} << bits, nullptr);
            tails.resize(grown.size());
        } catch (const std::bad_alloc&) {
            AfxThrowMemoryException();
        }
        const unsigned shift = 64 - bits;
        for (size_t i = 0; i < grown.size(); ++i) {
            tails[i] = &grown[i];
        }
        for (Node* head : buckets_) {
            while (head != nullptr) {
                Node* next = head->next;
                const size_t index = static_cast<size_t>(head->hash >> shift);
                head->next = nullptr;
                *tails[index] = head;
                tails[index] = &head->next;
                head = next;
            }
        }
        buckets_.swap(grown);
        shift_ = shift;
    }

    NodePool<Node> pool_;
    std::vector<Node*> buckets_;
    unsigned shift_ = 64;
    INT_PTR count_ = 0;
};

}  // namespace vt::afx
