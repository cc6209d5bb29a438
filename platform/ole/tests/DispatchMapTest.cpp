// The dispatch-map thunks, through a control class without a type library
// or window.
#include <afxctl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ole/OleInternal.h"

namespace dispatch_map_test {

// Test control whose handlers are protected, so the tests reach them through Invoke and the
// dispatch map, while the public fields let a test look at the state a call left behind.
class CAutoThing : public COleControl {
public:
    CAutoThing() {}
    // The tests create the control with new and call it by dispatch id, so no real class identity
    // is needed and the null GUID will do.
    HRESULT GetClassID(LPCLSID pclsid) override {
        *pclsid = GUID_NULL;
        return S_OK;
    }

    LONG m_lLast = 0;
    BOOL m_bSwitch = FALSE;
    std::string m_strName;
    // Counts setter calls, so a test can tell that one property put ran SetSwitch exactly once.
    int m_nSets = 0;

protected:
    // Records its arguments in order: a, b, c.
    BSTR Join(LONG a, LPCSTR b, BOOL c) {
        // With a = 7, b = "mid" and c = TRUE this gives "7|mid|T". Any nonzero c prints as T, so
        // the text shows both the order and the converted type of each argument.
        std::string s = std::to_string(a) + "|" + b + "|" + (c ? "T" : "F");
        return vt::ole::AllocBstr(s);
    }
    // Appends "!" through the reference; returns the old length.
    LONG Shout(BSTR* pbstr, LONG* plCount) {
        // A null BSTR counts as an empty string. The copy takes its length from SysStringLen, not
        // from a terminator, so embedded zeros survive.
        std::u16string t = *pbstr != nullptr ? std::u16string(*pbstr, SysStringLen(*pbstr)) : u"";
        // Taken before the append: "hey" returns 3 and leaves "hey!" behind the reference.
        LONG old = static_cast<LONG>(t.size());
        t += u'!';
        // Frees the old string and stores the new pointer in *pbstr, so the caller's variable must
        // own its BSTR. The text comes from the copy t, not from the block being replaced.
        SysReAllocStringLen(pbstr, t.data(), static_cast<UINT>(t.size()));
        *plCount += 1;
        return old;
    }
    // Leaves by exception. The caller of Invoke sees DISP_E_EXCEPTION, with sc and the text in its
    // EXCEPINFO.
    void Boom(LONG sc) { ThrowError(sc, "boom"); }
    BOOL GetSwitch() { return m_bSwitch; }
    void SetSwitch(BOOL b) {
        m_bSwitch = b;
        ++m_nSets;
    }
    // Allocates a new BSTR on each call, which the receiver of the result has to free.
    BSTR GetName() { return vt::ole::AllocBstr(m_strName); }

    DECLARE_DISPATCH_MAP()
};

// Entries without a fixed id are numbered by position from 1, so inserting or moving one changes
// the ids after it and the enum below must follow. AboutBox answers to DISPID_ABOUTBOX instead.
// Each VTS list has to name the handler's parameter types in their declared order.
BEGIN_DISPATCH_MAP(CAutoThing, COleControl)
DISP_PROPERTY_EX(CAutoThing, "Switch", GetSwitch, SetSwitch, VT_BOOL)
DISP_PROPERTY_EX(CAutoThing, "Name", GetName, SetNotSupported, VT_BSTR)
DISP_FUNCTION(CAutoThing, "Join", Join, VT_BSTR, VTS_I4 VTS_BSTR VTS_BOOL)
DISP_FUNCTION(CAutoThing, "Shout", Shout, VT_I4, VTS_PBSTR VTS_PI4)
DISP_FUNCTION(CAutoThing, "Boom", Boom, VT_EMPTY, VTS_I4)
DISP_STOCKFUNC_ABOUTBOX()
END_DISPATCH_MAP()

}  // namespace dispatch_map_test

namespace {

using dispatch_map_test::CAutoThing;

// Must match the order of the entries in the dispatch map; NumbersEntriesInOrderAndFindsNames
// checks the two against each other.
enum { kSwitch = 1, kName = 2, kJoin = 3, kShout = 4, kBoom = 5 };

// Gives each test its own control and wraps Invoke in Call, which also takes over the argument
// variants built by I4, Str and Bool.
class DispatchMap : public ::testing::Test {
protected:
    // A new control starts with one reference, which TearDown drops with InternalRelease; that
    // destroys the object, so no test deletes it.
    void SetUp() override { thing_ = new CAutoThing; }
    void TearDown() override { thing_->InternalRelease(); }

    // Arguments are given in call order; Invoke sees them reversed.
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result, UINT* argErr = nullptr,
                 EXCEPINFO* info = nullptr, bool namedPut = false) {
        // DISPPARAMS holds the last argument first: {7, "mid", TRUE} is passed as {TRUE, "mid",
        // 7}. An argErr index therefore counts from the last argument.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        // A property put has to pass its new value as an argument named DISPID_PROPERTYPUT;
        // namedPut adds that name.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS dp = {reversed.empty() ? nullptr : reversed.data(), namedPut ? &put : nullptr,
                         static_cast<UINT>(reversed.size()), namedPut ? 1u : 0u};
        // GetIDispatch(FALSE) adds no reference, so the returned pointer is not released here.
        HRESULT hr = thing_->GetIDispatch(FALSE)->Invoke(id, IID_NULL, 0, flags, &dp, result, info, argErr);
        // The vectors copy VARIANTs bit by bit, so these hold the same BSTR pointers the caller
        // passed in. Clearing them here frees the strings, and a caller must not clear its
        // arguments again.
        for (VARIANT& v : reversed)
            VariantClear(&v);
        return hr;
    }
    static VARIANT I4(LONG v) {
        VARIANT r;
        VariantInit(&r);
        r.vt = VT_I4;
        r.lVal = v;
        return r;
    }
    static VARIANT Str(const char16_t* s) {
        VARIANT r;
        VariantInit(&r);
        r.vt = VT_BSTR;
        // Allocates; when the variant is given to Call, Call frees the string.
        r.bstrVal = SysAllocString(s);
        return r;
    }
    static VARIANT Bool(bool b) {
        VARIANT r;
        VariantInit(&r);
        r.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored directly.
        r.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }
    CAutoThing* thing_ = nullptr;
};

TEST_F(DispatchMap, NumbersEntriesInOrderAndFindsNames) {
    // "switch" and "NAME" differ in case from the map entries, so the lookup has to ignore case.
    const struct {
        const char16_t* name;
        DISPID id;
    } kNames[] = {{u"switch", kSwitch}, {u"NAME", kName}, {u"Join", kJoin},
                  {u"Shout", kShout},   {u"Boom", kBoom}, {u"AboutBox", DISPID_ABOUTBOX}};
    for (const auto& n : kNames) {
        DISPID id = 0;
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        EXPECT_EQ(thing_->GetIDispatch(FALSE)->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, n.id);
    }
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(u"Missing");
    EXPECT_EQ(thing_->GetIDispatch(FALSE)->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(DispatchMap, PassesArgumentsInCallOrderWithCoercion) {
    VARIANT result;
    ASSERT_EQ(Call(kJoin, DISPATCH_METHOD, {I4(7), Str(u"mid"), Bool(true)}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"7|mid|T");
    VariantClear(&result);
    // "12" coerces to VT_I4, 0 to FALSE, 3 to text.
    ASSERT_EQ(Call(kJoin, DISPATCH_METHOD, {Str(u"12"), I4(3), I4(0)}, &result), S_OK);
    EXPECT_EQ(std::u16string(result.bstrVal), u"12|3|F");
    VariantClear(&result);
}

TEST_F(DispatchMap, ByReferenceArgumentsAreWrittenThrough) {
    BSTR text = SysAllocString(u"hey");
    LONG count = 5;
    VARIANT a;
    VariantInit(&a);
    // Both variants only point at the locals, so the clearing in Call leaves text and count alive
    // for the checks below.
    a.vt = VT_BYREF | VT_BSTR;
    a.pbstrVal = &text;
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BYREF | VT_I4;
    b.plVal = &count;
    VARIANT result;
    // Shout gets &text and &count themselves: it returns the old length 3, replaces the string
    // with "hey!" and raises count from 5 to 6.
    ASSERT_EQ(Call(kShout, DISPATCH_METHOD, {a, b}, &result), S_OK);
    EXPECT_EQ(result.lVal, 3);
    EXPECT_EQ(std::u16string(text), u"hey!");
    EXPECT_EQ(count, 6);
    SysFreeString(text);

    // A by-value argument is accepted for a by-reference parameter.
    ASSERT_EQ(Call(kShout, DISPATCH_METHOD, {Str(u"ab"), I4(0)}, &result), S_OK);
    // The length of "ab" before the "!" is added.
    EXPECT_EQ(result.lVal, 2);
}

TEST_F(DispatchMap, RefusesBadCallsWithTheDocumentedErrors) {
    struct Case {
        const char* name;
        DISPID id;
        WORD flags;
        std::vector<VARIANT> args;
        HRESULT hr;
        // Index into the reversed arguments: with three arguments the first has index 2 and the
        // last has index 0.
        UINT argErr;  // checked when hr is a type error
    };
    VARIANT missing;
    VariantInit(&missing);
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the Automation convention for an omitted optional
    // argument. Boom's parameter is required, so the call must fail even though the count is
    // right.
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    LONG someLong = 1;
    VARIANT wrongRef;
    VariantInit(&wrongRef);
    // Points to a LONG where Shout expects a BSTR reference. It is the first of two arguments, so
    // the expected error index is 1.
    wrongRef.vt = VT_BYREF | VT_I4;
    wrongRef.plVal = &someLong;
    // Call frees the strings in the arguments it is given, so each case can run only once.
    Case kCases[] = {
        {"too many", kBoom, DISPATCH_METHOD, {I4(1), I4(2)}, DISP_E_BADPARAMCOUNT, 0},
        {"too few", kJoin, DISPATCH_METHOD, {I4(1)}, DISP_E_PARAMNOTOPTIONAL, 0},
        {"missing argument", kBoom, DISPATCH_METHOD, {missing}, DISP_E_PARAMNOTOPTIONAL, 0},
        {"mismatch in first", kJoin, DISPATCH_METHOD, {Str(u"x"), Str(u"y"), I4(1)}, DISP_E_TYPEMISMATCH, 2},
        {"mismatch in last", kJoin, DISPATCH_METHOD, {I4(1), Str(u"y"), Str(u"z")}, DISP_E_TYPEMISMATCH, 0},
        {"by-reference of wrong type", kShout, DISPATCH_METHOD, {wrongRef, I4(1)}, DISP_E_TYPEMISMATCH, 1},
        {"unknown member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 0},
        {"method as put", kJoin, DISPATCH_PROPERTYPUT, {I4(1), Str(u"a"), I4(1)}, DISP_E_MEMBERNOTFOUND, 0},
        {"property with arguments", kSwitch, DISPATCH_PROPERTYGET, {I4(1)}, DISP_E_BADPARAMCOUNT, 0},
    };
    for (Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VARIANT result;
        // A starting value that no case expects, so an index left unwritten on a type mismatch
        // shows up as a failure.
        UINT argErr = 77;
        EXPECT_EQ(Call(c.id, c.flags, c.args, &result, &argErr), c.hr);
        if (c.hr == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(argErr, c.argErr);
        }
        VariantClear(&result);
    }
}

TEST_F(DispatchMap, PropertiesGetPutAndReadOnly) {
    VARIANT result;
    // The 3 is coerced to a boolean on the way in: the setter must receive exactly TRUE (1), and
    // the get below must return VARIANT_TRUE (-1).
    ASSERT_EQ(Call(kSwitch, DISPATCH_PROPERTYPUT, {I4(3)}, nullptr, nullptr, nullptr, true), S_OK);
    EXPECT_EQ(thing_->m_bSwitch, TRUE);
    EXPECT_EQ(thing_->m_nSets, 1);
    ASSERT_EQ(Call(kSwitch, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);

    thing_->m_strName = "ro";
    ASSERT_EQ(Call(kName, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(std::u16string(result.bstrVal), u"ro");
    VariantClear(&result);
    EXCEPINFO info;
    // Zeroed first so that the strings freed below are null if the call leaves them unset;
    // SysFreeString accepts null.
    std::memset(&info, 0, sizeof info);
    // Name has SetNotSupported as its setter, so the put finds the member and then fails by
    // exception, not with DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(Call(kName, DISPATCH_PROPERTYPUT, {Str(u"new")}, nullptr, nullptr, &info, true),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, CTL_E_SETNOTSUPPORTED);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
}

TEST_F(DispatchMap, ThrowErrorBecomesADispatchException) {
    EXCEPINFO info;
    std::memset(&info, 0, sizeof info);
    VARIANT result;
    // The code does not fit a positive LONG, so it travels as a negative VT_I4 and must come back
    // in scode with the same bits.
    EXPECT_EQ(Call(kBoom, DISPATCH_METHOD, {I4(static_cast<LONG>(0x800A0042))}, &result, nullptr, &info),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, static_cast<SCODE>(0x800A0042));
    ASSERT_NE(info.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(info.bstrDescription), u"boom");
    // A call that throws must still leave the result as a valid empty variant.
    EXPECT_EQ(result.vt, VT_EMPTY);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
}

}  // namespace
