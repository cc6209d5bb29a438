/*
 * Checks the string and pointer maps against what they should hold after inserts, replacements and
 * removals. The string tests apply the same operations to a CMapStringToString and a std::map,
 * then collect the map's entries through GetStartPosition and GetNextAssoc and compare the two.
 * Other tests cover walk order, removal during a walk, byte-exact lookup and a derived map that
 * deletes its values. The walks in the tests are bounded so that a broken chain fails rather than
 * hangs; a position becomes null once the last entry has been returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "afx/MapPtrToPtr.h"
#include "afx/MapStringToPtr.h"
#include "afx/MapStringToString.h"

namespace {

using Walk = std::vector<std::pair<std::string, std::string>>;

// Returns the entries in walk order, unsorted, so callers can compare the order itself. The loop
// may take one step more than GetCount(), which makes a surplus entry visible in the size of the
// result.
Walk WalkOf(const CMapStringToString& map) {
    Walk walk;
    POSITION pos = map.GetStartPosition();
    // Bounded: a walk that loops would otherwise never end.
    for (INT_PTR guard = 0; pos != nullptr && guard <= map.GetCount(); ++guard) {
        CString key, value;
        map.GetNextAssoc(pos, key, value);
        walk.emplace_back(static_cast<LPCSTR>(key), static_cast<LPCSTR>(value));
    }
    EXPECT_EQ(pos, nullptr) << "walk did not end after GetCount() entries";
    return walk;
}

// The walk holds exactly the model's entries, each once.
void ExpectSameEntries(const CMapStringToString& map, const std::map<std::string, std::string>& model) {
    Walk walk = WalkOf(map);
    // A failed ASSERT_EQ leaves only this helper; the calling test carries on.
    ASSERT_EQ(walk.size(), model.size());
    EXPECT_EQ(map.GetCount(), static_cast<INT_PTR>(model.size()));
    // The walk follows the map's own order while the model is sorted by key, so the walk is sorted
    // before comparing. A duplicate entry would remain as a second element and fail the match.
    std::sort(walk.begin(), walk.end());
    const Walk expected(model.begin(), model.end());
    EXPECT_EQ(walk, expected);
}

// Spreads consecutive numbers into scattered but repeatable keys: 13 gives 13 * 7919 = 102947, and
// modulo 100003 that is "KEY2944". Since 100003 is prime, different n from 0 to 100002 give
// different keys. The largest n used here is below 5000, so the product stays well within int.
std::string KeyOf(int n) {
    return "KEY" + std::to_string(n * 7919 % 100003);
}

TEST(MapStringToString, Walk_VisitsEachKeyOnceThroughInsertsAndRemovals) {
    struct Case {
        int blockSize;
        int operations;
        int keySpace;
    };
    // The key spaces are smaller than the operation counts, so keys recur and replacements and
    // removals hit existing entries. The last case runs 5000 operations over only 20 keys, and the
    // second uses blocks of a single entry.
    const Case kCases[] = {{10, 200, 50}, {1, 3000, 400}, {10, 20000, 5000}, {64, 5000, 20}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " keys " << c.keySpace);
        CMapStringToString map(c.blockSize);
        std::map<std::string, std::string> model;
        // The fixed seed makes a failure repeat with the same sequence of operations.
        std::mt19937 random(12345);
        for (int i = 0; i < c.operations; ++i) {
            const std::string key = KeyOf(static_cast<int>(random() % c.keySpace));
            // About one operation in three is a removal, so the map still grows on balance until
            // the key space limits it.
            if (random() % 3 == 0) {
                // The model's erase returns 1 or 0, which is what RemoveKey must report as TRUE or
                // FALSE, including for keys that are absent.
                EXPECT_EQ(map.RemoveKey(key.c_str()), model.erase(key) == 1 ? TRUE : FALSE);
            } else {
                const std::string value = "V" + std::to_string(i);
                map.SetAt(key.c_str(), value.c_str());
                model[key] = value;
            }
            // A full comparison is costly, so it runs at i = 0, 997, 1994 and so on. The case with
            // 200 operations is compared only after its first operation and at the end.
            if (i % 997 == 0) {
                ExpectSameEntries(map, model);
            }
        }
        ExpectSameEntries(map, model);
    }
}

TEST(MapStringToString, Walk_SameKeysGiveSameOrderWhateverTheHistory) {
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) {
        keys.push_back(KeyOf(i));
    }
    // Built in order.
    CMapStringToString first;
    for (const std::string& key : keys) {
        first.SetAt(key.c_str(), "x");
    }
    // Built in another order, after the table grew far larger and shrank.
    CMapStringToString second(3);
    // The extra keys go in first, so the shared keys are added to an already large map and remain
    // when the extras are removed.
    for (int i = 0; i < 5000; ++i) {
        second.SetAt(("EXTRA" + std::to_string(i)).c_str(), "y");
    }
    std::vector<std::string> shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::string& key : shuffled) {
        second.SetAt(key.c_str(), "x");
    }
    for (int i = 0; i < 5000; ++i) {
        second.RemoveKey(("EXTRA" + std::to_string(i)).c_str());
    }
    // Both walks are compared unsorted: the order must match as well as the contents, despite
    // different block sizes, insertion orders and removals.
    EXPECT_EQ(WalkOf(first), WalkOf(second));
}

TEST(MapStringToString, Walk_RemovingTheEntryJustReturnedKeepsWalking) {
    CMapStringToString map;
    std::map<std::string, std::string> model;
    for (int i = 0; i < 100; ++i) {
        map.SetAt(KeyOf(i).c_str(), "v");
        model[KeyOf(i)] = "v";
    }
    // Remove every other entry as the walk returns it.
    std::vector<std::string> seen;
    POSITION pos = map.GetStartPosition();
    bool remove = true;
    for (int guard = 0; pos != nullptr && guard < 200; ++guard) {
        CString key, value;
        // After this call pos already refers to the following entry, so the current key can be
        // removed without losing the place. Removal must not move or reorder the remaining
        // entries.
        map.GetNextAssoc(pos, key, value);
        seen.emplace_back(static_cast<LPCSTR>(key));
        if (remove) {
            EXPECT_TRUE(map.RemoveKey(key));
            model.erase(static_cast<LPCSTR>(key));
        }
        remove = !remove;
    }
    // All 100 entries must be returned although 50 are removed on the way. The set of the same
    // size rules out a repeated key hiding a skipped one.
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 100u);
    ExpectSameEntries(map, model);

    // Draining: remove each entry as it comes, from a fresh start each time,
    // as the update procedure takes up its pending entries.
    int rounds = 0;
    // 50 entries are left, so 100 rounds are ample; the limit ends the loop if removals stop
    // taking effect.
    while (!map.IsEmpty() && rounds++ < 100) {
        POSITION start = map.GetStartPosition();
        CString key, value;
        map.GetNextAssoc(start, key, value);
        EXPECT_TRUE(map.RemoveKey(key));
    }
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetStartPosition(), nullptr);
}

TEST(MapStringToString, Lookup_ExactBytesOnly) {
    CMapStringToString map(10);
    map.SetAt("ADD.CODE", "one");
    map.SetAt("add.code", "two");
    map.SetAt("", "empty key");
    map.SetAt("\xE9t\xE9", "high bytes");
    map["ADD.CODE"] = "three";  // replaces, no new entry

    struct Case {
        const char* key;
        bool found;
        const char* value;
    };
    // The misses differ from stored keys by case, a trailing space or a missing last letter.
    // "\xC9T\xC9" is the upper-case form of the stored high-byte key in code page 1252, so a
    // lookup that folded case would find it.
    const Case kCases[] = {
        {"ADD.CODE", true, "three"},   {"add.code", true, "two"},   {"Add.Code", false, nullptr},
        {"ADD.CODE ", false, nullptr}, {"", true, "empty key"},     {"\xE9t\xE9", true, "high bytes"},
        {"\xC9T\xC9", false, nullptr}, {"ADD.COD", false, nullptr},
    };
    // Five writes leave four entries because "ADD.CODE" was written twice.
    EXPECT_EQ(map.GetCount(), 4);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        // The starting text shows that a failed Lookup leaves the output argument unchanged.
        CString value = "untouched";
        EXPECT_EQ(map.Lookup(c.key, value), c.found ? TRUE : FALSE);
        EXPECT_STREQ(value, c.found ? c.value : "untouched");
    }
    EXPECT_FALSE(map.RemoveKey("missing"));
    map.RemoveAll();
    EXPECT_TRUE(map.IsEmpty());
    CString value;
    EXPECT_FALSE(map.Lookup("ADD.CODE", value));
}

// A map that owns its values, the way a table of sections owns its tables.
class COwningMap : public CMapStringToPtr {
public:
    explicit COwningMap(int* deleted) : CMapStringToPtr(10), deleted_(deleted) {}
    ~COwningMap() override {
        // GetNextAssoc moves pos on before the value is deleted, and deleting a value does not
        // touch the map's entry. The entries hold stale pointers until RemoveAll drops them, so
        // nothing may read values in between.
        POSITION pos = GetStartPosition();
        while (pos != nullptr) {
            CString key;
            void* value = nullptr;
            GetNextAssoc(pos, key, value);
            if (value != nullptr) {
                // The base stores void*, so the cast supplies the type that delete needs. Non-null
                // values put into this map must therefore be CMapStringToString objects created
                // with new.
                delete static_cast<CMapStringToString*>(value);
                ++*deleted_;
            }
        }
        RemoveAll();
    }

private:
    int* deleted_;
};

TEST(MapStringToPtr, DerivedOwnerDeletesItsValuesThroughTheBase) {
    int deleted = 0;
    CMapStringToPtr* map = new COwningMap(&deleted);
    map->SetAt("A", new CMapStringToString(10));
    map->SetAt("B", new CMapStringToString(10));
    map->SetAt("NULL", nullptr);
    void* section = nullptr;
    ASSERT_TRUE(map->Lookup("A", section));
    static_cast<CMapStringToString*>(section)->SetAt("FILE", "URL");
    // COwningMap declares no runtime class of its own, so it answers with that of its base.
    EXPECT_TRUE(map->IsKindOf(RUNTIME_CLASS(CMapStringToPtr)));
    EXPECT_FALSE(map->IsKindOf(RUNTIME_CLASS(CMapStringToString)));
    // Deleting through the base pointer relies on a virtual destructor to reach the derived one.
    // Of three entries, two are deleted and counted; the null value is skipped.
    delete map;
    EXPECT_EQ(deleted, 2);
}

TEST(MapPtrToPtr, TracksAddressesThroughGrowthAndRemoval) {
    // The vector is not resized after this, so the element addresses used as keys stay the same.
    std::vector<int> objects(2000);
    CMapPtrToPtr map;
    for (int& object : objects) {
        // Each value is its key plus one int, so the walk below can check a pair from the key
        // alone. For the last element this is the one-past-the-end address, which is only
        // compared.
        map.SetAt(&object, &object + 1);
    }
    for (size_t i = 0; i < objects.size(); i += 2) {
        EXPECT_TRUE(map.RemoveKey(&objects[i]));
    }
    EXPECT_EQ(map.GetCount(), 1000);
    for (size_t i = 0; i < objects.size(); ++i) {
        void* value = nullptr;
        EXPECT_EQ(map.Lookup(&objects[i], value), i % 2 == 1 ? TRUE : FALSE);
        if (i % 2 == 1) {
            EXPECT_EQ(value, &objects[i] + 1);
        }
    }
    std::set<void*> walked;
    POSITION pos = map.GetStartPosition();
    for (int guard = 0; pos != nullptr && guard < 2000; ++guard) {
        void* key = nullptr;
        void* value = nullptr;
        map.GetNextAssoc(pos, key, value);
        EXPECT_EQ(value, static_cast<int*>(key) + 1);
        walked.insert(key);
    }
    EXPECT_EQ(walked.size(), 1000u);
    void* created = reinterpret_cast<void*>(1);
    // A null pointer is a valid key here. Merely reading through operator[] adds the entry, as the
    // next line then fills it.
    EXPECT_EQ(map[nullptr], nullptr);  // operator[] creates a NULL value
    map[nullptr] = created;
    void* value = nullptr;
    EXPECT_TRUE(map.Lookup(nullptr, value));
    EXPECT_EQ(value, created);
}

}  // namespace
