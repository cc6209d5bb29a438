/*
 * Tests runtime class information, the exception macros and allocation through CObject. Small
 * classes declared with the dynamic and dyncreate macros provide a base chain to query and
 * constructors that succeed or throw. The exception tests follow ownership: heap exceptions are
 * deleted once by whoever finishes handling them, while the memory exception is a shared object
 * that Delete leaves in place. The last test asks for an impossible size and then confirms that
 * ordinary and over-aligned objects can still be created.
 */
#include <gtest/gtest.h>

#include "afx/Exception.h"
#include "afx/FileException.h"
#include "afx/MemoryException.h"
#include "afx/NotSupportedException.h"
#include "afx/Object.h"
#include "afx/OleDispatchException.h"

namespace {

// Has runtime class information but no creation support, so CreateObject on it returns null. CDog
// derives from it to give IsKindOf a chain of more than one step.
class CAnimal : public CObject {
    DECLARE_DYNAMIC(CAnimal)
};
IMPLEMENT_DYNAMIC(CAnimal, CObject)

class CDog : public CAnimal {
    DECLARE_DYNCREATE(CDog)
public:
    CDog() { ++constructed; }
    // Counts constructor runs across all tests in the program, so a test should compare it with an
    // earlier reading rather than a fixed number.
    static int constructed;
};
int CDog::constructed = 0;
IMPLEMENT_DYNCREATE(CDog, CAnimal)

class CStone : public CObject {
    DECLARE_DYNAMIC(CStone)
};
IMPLEMENT_DYNAMIC(CStone, CObject)

// A class whose construction fails with a class-library exception.
class CBroken : public CObject {
    DECLARE_DYNCREATE(CBroken)
public:
    // Throws before construction completes, so CreateObject never gets an object to return and has
    // to deal with the exception itself.
    CBroken() { AfxThrowNotSupportedException(); }
};
IMPLEMENT_DYNCREATE(CBroken, CObject)

TEST(CObject, IsKindOf_FollowsTheBaseChain) {
    CDog dog;
    CStone stone;
    struct Case {
        const CObject* object;
        const CRuntimeClass* cls;
        bool expected;
    };
    // The table covers the class itself, direct and indirect bases, and unrelated classes. CDog
    // reaches CObject through CAnimal, but CStone is on a separate branch.
    const Case kCases[] = {
        {&dog, RUNTIME_CLASS(CDog), true},       {&dog, RUNTIME_CLASS(CAnimal), true},
        {&dog, RUNTIME_CLASS(CObject), true},    {&dog, RUNTIME_CLASS(CStone), false},
        {&stone, RUNTIME_CLASS(CAnimal), false}, {&stone, RUNTIME_CLASS(CObject), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.object->GetRuntimeClass()->m_lpszClassName);
        EXPECT_EQ(c.object->IsKindOf(c.cls), c.expected ? TRUE : FALSE);
    }
    EXPECT_STREQ(dog.GetRuntimeClass()->m_lpszClassName, "CDog");
    EXPECT_EQ(RUNTIME_CLASS(CDog)->m_nObjectSize, static_cast<int>(sizeof(CDog)));
    // CObject is the root; its null base pointer is what ends a walk up the chain.
    EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);
}

TEST(CRuntimeClass, CreateObject_OnlyForCreatableClasses) {
    const int before = CDog::constructed;
    CObject* object = RUNTIME_CLASS(CDog)->CreateObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(CDog::constructed, before + 1);
    EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CAnimal)));
    delete object;
    EXPECT_EQ(RUNTIME_CLASS(CAnimal)->CreateObject(), nullptr);
    // The construction's exception is deleted and reported as NULL.
    EXPECT_EQ(RUNTIME_CLASS(CBroken)->CreateObject(), nullptr);
}

// Counts deletions of heap exceptions.
class CCountedException : public CException {
public:
    explicit CCountedException(int* deleted) : deleted_(deleted) {}
    // Makes deletion observable: the counter belongs to the test and outlives the exception.
    ~CCountedException() override { ++*deleted_; }

private:
    int* deleted_;
};

TEST(CException, CatchMacros_DeleteUnlessRethrown) {
    int deleted = 0;
    bool handled = false;
    TRY {
        throw new CCountedException(&deleted);
    }
    CATCH(CCountedException, e) {
        handled = e != nullptr;
        // The exception is still alive inside the handler. The macros delete it when the handler
        // is left, so the count reads 0 here and 1 after END_CATCH.
        EXPECT_EQ(deleted, 0);
    }
    END_CATCH
    EXPECT_TRUE(handled);
    EXPECT_EQ(deleted, 1);

    // THROW_LAST hands the same object on; the outer catcher deletes it.
    CException* outer = nullptr;
    try {
        TRY {
            throw new CCountedException(&deleted);
        }
        CATCH_ALL(e) {
            THROW_LAST();
        }
        END_CATCH_ALL
    } catch (CException* e) {
        // A plain catch of a pointer deletes nothing, so the exception can be kept and used after
        // the block until Delete is called.
        outer = e;
    }
    ASSERT_NE(outer, nullptr);
    // This 1 comes from the first exception. The second one passed through CATCH_ALL without being
    // deleted and brings the count to 2 only at Delete.
    EXPECT_EQ(deleted, 1);
    outer->Delete();
    EXPECT_EQ(deleted, 2);
}

TEST(CException, AndCatch_PicksTheFirstMatchingClass) {
    struct Case {
        void (*thrower)();
        const CRuntimeClass* expected;
        int handler;
    };
    // The number is the handler expected to run. Memory and dispatch exceptions match neither
    // named class, so both fall through to AND_CATCH_ALL as 3, where IsKindOf confirms the actual
    // class.
    const Case kCases[] = {
        {[] { AfxThrowNotSupportedException(); }, RUNTIME_CLASS(CNotSupportedException), 1},
        {[] { AfxThrowFileException(CFileException::fileNotFound, 2, "X"); }, RUNTIME_CLASS(CFileException),
         2},
        {[] { AfxThrowMemoryException(); }, RUNTIME_CLASS(CMemoryException), 3},
        {[] { AfxThrowOleDispatchException(7, "bad"); }, RUNTIME_CLASS(COleDispatchException), 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected->m_lpszClassName);
        // Stays 0 if no handler runs, which matches none of the expected numbers.
        int handler = 0;
        TRY {
            c.thrower();
        }
        CATCH(CNotSupportedException, e) {
            handler = 1;
        }
        AND_CATCH(CFileException, e) {
            handler = 2;
            EXPECT_EQ(e->m_lOsError, 2);
            EXPECT_STREQ(e->m_strFileName, "X");
        }
        AND_CATCH_ALL(e) {
            handler = 3;
            EXPECT_TRUE(e->IsKindOf(c.expected));
        }
        END_CATCH_ALL
        EXPECT_EQ(handler, c.handler);
    }
}

TEST(CMemoryException, IsStaticAndSurvivesDelete) {
    CException* first = nullptr;
    CException* second = nullptr;
    try {
        AfxThrowMemoryException();
    } catch (CException* e) {
        first = e;
        // Deliberately called on a shared object: with m_bAutoDelete false, Delete does not free
        // it. This is why the same address can be thrown again and second can still be read after
        // its own Delete.
        e->Delete();
    }
    try {
        AfxThrowMemoryException();
    } catch (CMemoryException* e) {
        second = e;
        e->Delete();
    }
    EXPECT_EQ(first, second);
    EXPECT_FALSE(second->m_bAutoDelete);
    EXPECT_TRUE(second->IsKindOf(RUNTIME_CLASS(CMemoryException)));
}

TEST(COleDispatchException, CarriesCodeAndDescription) {
    try {
        AfxThrowOleDispatchException(1001, "Set not supported", 5);
    } catch (COleDispatchException* e) {
        EXPECT_EQ(e->m_wCode, 1001);
        EXPECT_STREQ(e->m_strDescription, "Set not supported");
        EXPECT_EQ(e->m_dwHelpContext, 5u);
        EXPECT_EQ(e->m_scError, 0);
        e->Delete();
        // Returning from the handler means that FAIL below is reached only when nothing was
        // thrown.
        return;
    }
    FAIL() << "no exception";
}

}  // namespace

// Lets the allocator report an impossible size as a failure under the
// address sanitizer too, instead of ending the program.
extern "C" const char* __asan_default_options() {
    // The sanitizer runtime looks this function up by its C name at startup, so it needs external
    // linkage and sits between the two unnamed namespaces.
    return "allocator_may_return_null=1";
}

namespace {

class CHuge : public CObject {
public:
    // 2 to the power 46 bytes is 64 TiB, far more than an allocation can be expected to get. The
    // expression needs a 64-bit size_t.
    char m_bytes[size_t{1} << 46];
};

TEST(CObject, FailedNew_ThrowsMemoryException) {
    bool thrown = false;
    try {
        // The allocation is expected to throw before any constructor runs, so there is no object
        // to release on that path. The delete matters only if the allocation succeeds.
        CHuge* huge = new CHuge;
        delete huge;
    } catch (CMemoryException* e) {
        thrown = true;
        e->Delete();
    }
    EXPECT_TRUE(thrown);
    // An ordinary allocation must still work after the failed one.
    CObject* small = new CDog;
    EXPECT_TRUE(small->IsKindOf(RUNTIME_CLASS(CDog)));
    delete small;

    // Over-aligned classes still get aligned storage.
    struct alignas(256) CAligned : CObject {
        char m_byte;
    };
    CAligned* aligned = new CAligned;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
    delete aligned;
}

}  // namespace
