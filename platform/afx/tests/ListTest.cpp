/*
 * Exercises CPtrList and CObList by building short lists and comparing their contents with
 * expected vectors. Forward and Backward walk the links in both directions and return the values
 * in head-to-tail order, so one expected vector checks both directions. The pointers in the
 * CPtrList tests are small integers made by P, so they may be compared but not dereferenced.
 */
#include <gtest/gtest.h>

#include <vector>

#include "afx/ObList.h"
#include "afx/PtrList.h"

namespace {

std::vector<void*> Forward(const CPtrList& list) {
    std::vector<void*> out;
    POSITION pos = list.GetHeadPosition();
    // The guard allows one step more than GetCount(). With 6 nodes at most 7 values come out, so a
    // looping or overlong chain shows up as a mismatch instead of a hang.
    for (INT_PTR guard = 0; pos != nullptr && guard <= list.GetCount(); ++guard) {
        out.push_back(list.GetNext(pos));
    }
    return out;
}

std::vector<void*> Backward(const CPtrList& list) {
    std::vector<void*> out;
    POSITION pos = list.GetTailPosition();
    for (INT_PTR guard = 0; pos != nullptr && guard <= list.GetCount(); ++guard) {
        // Inserting at the front undoes the tail-to-head order of the walk.
        out.insert(out.begin(), list.GetPrev(pos));
    }
    return out;
}

void* P(int n) {
    return reinterpret_cast<void*>(static_cast<INT_PTR>(n));
}

TEST(CPtrList, RemoveAtWhileWalking_KeepsOtherPositions) {
    CPtrList list(2);  // small blocks: nodes come from several blocks
    for (int i = 1; i <= 9; ++i) {
        list.AddTail(P(i));
    }
    // Remove the multiples of three, remembering each successor first.
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) {
        POSITION current = pos;
        // GetNext returns the value at pos and moves pos on. When value is 3, pos already refers
        // to the node holding 4, so removing current leaves the walk intact.
        void* value = list.GetNext(pos);
        if (reinterpret_cast<INT_PTR>(value) % 3 == 0) {
            list.RemoveAt(current);
        }
    }
    const std::vector<void*> expected = {P(1), P(2), P(4), P(5), P(7), P(8)};
    EXPECT_EQ(Forward(list), expected);
    EXPECT_EQ(Backward(list), expected);
    EXPECT_EQ(list.GetCount(), 6);
    EXPECT_EQ(list.GetHead(), P(1));
    EXPECT_EQ(list.GetTail(), P(8));
}

TEST(CPtrList, EndsInsertsAndFind) {
    CPtrList list;
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    POSITION two = list.AddTail(P(2));
    list.AddHead(P(1));
    list.InsertAfter(two, P(4));
    list.InsertBefore(list.Find(P(4)), P(3));
    // With a null position the value goes in at the head, so P(0) ends up before P(1).
    list.InsertBefore(nullptr, P(0));
    EXPECT_EQ(Forward(list), (std::vector<void*>{P(0), P(1), P(2), P(3), P(4)}));
    EXPECT_EQ(list.Find(P(9)), nullptr);
    EXPECT_EQ(list.Find(P(2), list.Find(P(2))), nullptr);  // searching after the match
    EXPECT_EQ(list.GetAt(list.FindIndex(3)), P(3));
    // Five values have the indexes 0 to 4, so index 5 is just past the end.
    EXPECT_EQ(list.FindIndex(5), nullptr);
    list.SetAt(two, P(20));
    EXPECT_EQ(list.GetAt(two), P(20));
    EXPECT_EQ(list.RemoveHead(), P(0));
    EXPECT_EQ(list.RemoveTail(), P(4));
    EXPECT_EQ(Backward(list), (std::vector<void*>{P(1), P(20), P(3)}));
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    // The list is usable again after its blocks were released.
    list.AddTail(P(5));
    EXPECT_EQ(Forward(list), (std::vector<void*>{P(5)}));
}

TEST(CObList, HoldsObjectsWithoutOwningThem) {
    struct CThing : CObject {
        explicit CThing(int* alive) : alive_(alive) { ++*alive_; }
        ~CThing() override { --*alive_; }
        int* alive_;
    };
    int alive = 0;
    CThing a(&alive), b(&alive);
    {
        CObList list;
        list.AddTail(&a);
        list.AddTail(&b);
        POSITION pos = list.GetHeadPosition();
        EXPECT_EQ(list.GetNext(pos), &a);
        EXPECT_EQ(list.GetNext(pos), &b);
        EXPECT_EQ(pos, nullptr);
    }
    // Both objects outlive the inner scope. A count still at 2 shows that the list's destructor
    // left its elements alone.
    EXPECT_EQ(alive, 2);
}

}  // namespace
