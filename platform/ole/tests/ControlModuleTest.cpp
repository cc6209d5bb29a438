// The test control module end to end: registration, creation from the
// registry, dispatch calls by name, events, persistence, unloading.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "ole/OleInternal.h"

using vt::ole::ComPtr;
using vt::oletest::ModuleFixture;

namespace {

// Loads the test control module through the component runtime and checks it from outside, as a
// client would. Small helpers read and dump the registry, build DISPPARAMS for method, get and put
// calls, and stand in as event sinks; the tests combine them with the fixture's register,
// unregister, lock count and unload entry points. Most bodies register first, create the object by
// CLSID, then drive it through IDispatch or an interface queried from it. Registry contents, the
// module's lock count and the sinks' reference counts are the shared state in which leftovers
// show. The last tests run a separate host program to register from other processes.
std::string GuidText(const GUID& g) {
    return vt::ole::GuidToString(g);
}

// The default value (or a named value) of HKCR\path; "<missing>" when absent.
std::string Value(const std::string& path, const char* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<missing>";
    char buf[2048];
    DWORD size = sizeof buf;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    // Closed before rc is examined, so both outcomes release the key.
    RegCloseKey(key);
    // A value longer than the buffer also ends here, since the query then fails with
    // ERROR_MORE_DATA.
    if (rc != ERROR_SUCCESS)
        return "<no value>";
    // The stored size may or may not count the terminating null, so one is dropped if present:
    // four bytes holding "1.0" and a null give three characters. The size test keeps an empty
    // value from reading before the buffer.
    return std::string(buf, size > 0 && buf[size - 1] == 0 ? size - 1 : size);
}

// Every key and value below HKCR\path, one per line, for comparing stores.
void Dump(HKEY parent, const std::string& name, const std::string& prefix, std::string* out) {
    // Walks depth first: the key's own line, its values, then its subkeys with the path extended.
    // A key that cannot be opened adds nothing.
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    *out += prefix + "\n";
    for (DWORD i = 0;; ++i) {
        char valueName[512];
        // Both lengths are in/out: the call replaces the buffer size with the length found. They
        // are set again on each round, or a short name would shrink the room for the next one.
        DWORD nameLen = sizeof valueName;
        BYTE data[2048];
        DWORD dataLen = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, valueName, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
            break;
        *out += prefix + " [" + std::string(valueName, nameLen) +
                "]=" + std::string(reinterpret_cast<char*>(data), dataLen) + "\n";
    }
    // Names are gathered before descending, so the enumeration is finished by the time recursion
    // starts. The key stays open because the children are opened relative to it.
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char sub[512];
        DWORD len = sizeof sub;
        if (RegEnumKeyExA(key, i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(sub, len);
    }
    for (const std::string& s : subkeys)
        Dump(key, s, prefix + "\\" + s, out);
    RegCloseKey(key);
}

// An empty name opens the root itself. Two dumps are compared as plain strings, so a difference in
// enumeration order would count as a difference too.
std::string DumpClasses() {
    std::string out;
    Dump(HKEY_CLASSES_ROOT, "", "HKCR", &out);
    return out;
}

// RegSetValueA creates the key if it is absent and sets its default value. A failed assertion
// returns from this helper only; the calling test goes on, marked as failed.
void SetValue(const std::string& path, const char* value) {
    ASSERT_EQ(
        RegSetValueA(HKEY_CLASSES_ROOT, path.c_str(), REG_SZ, value, static_cast<DWORD>(std::strlen(value))),
        ERROR_SUCCESS);
}

// An event sink that runs a callback for each event.
class Sink final : public IDispatch {
public:
    // May be left empty; the sink then just counts.
    std::function<void(DISPID, DISPPARAMS*)> onEvent;
    int calls = 0;
    // Starts at 1 for the test's own hold. Back at 1 after Unadvise means the control released
    // what it took.
    ULONG refs = 1;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // The event interface is a dispinterface, so its id is answered with the same IDispatch
        // pointer.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DTestCtlEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT* p) override {
        *p = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override {
        // Counted before the callback runs, so the count is right even if the callback disconnects
        // this sink.
        ++calls;
        if (onEvent)
            onEvent(id, dp);
        return S_OK;
    }
};

// Looks a name up through the object itself. On failure the test is marked and the caller gets
// DISPID_UNKNOWN unless the object wrote something else. The cast is needed because the interface
// takes non-const strings.
DISPID IdOf(IDispatch* d, const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK);
    return id;
}

VARIANT I4(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

// Takes arguments in reading order and reverses them, as DISPPARAMS requires: {21, a, b} is sent
// with b in rgvarg[0] and 21 in rgvarg[2]. The variants are copied bit by bit, so by-reference
// ones still point at the caller's variables and the caller keeps ownership.
HRESULT Method(IDispatch* d, DISPID id, std::vector<VARIANT> args, VARIANT* result,
               EXCEPINFO* info = nullptr) {
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    // An empty list is passed as a null pointer with a count of zero.
    DISPPARAMS dp = {rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, result, info, nullptr);
}

// A string result belongs to the caller, who must clear it.
HRESULT Get(IDispatch* d, DISPID id, VARIANT* result) {
    DISPPARAMS dp = {nullptr, nullptr, 0, 0};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &dp, result, nullptr, nullptr);
}

// A property put must name its value argument DISPID_PROPERTYPUT. Both pointers refer to locals,
// which is enough because they are needed only during the call.
HRESULT Put(IDispatch* d, DISPID id, VARIANT value, EXCEPINFO* info = nullptr) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {&value, &named, 1, 1};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, info, nullptr);
}

// Null strings are fine for SysFreeString. The pointers are not reset, so the structure must be
// filled again before it is freed a second time.
void FreeInfo(EXCEPINFO* info) {
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
}

// On failure the returned pointer is empty; pass hr to learn why.
ComPtr<IDispatch> Create(HRESULT* hr = nullptr) {
    ComPtr<IDispatch> d;
    HRESULT r =
        CoCreateInstance(CLSID_TestCtl, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.ReceiveVoid());
    if (hr != nullptr)
        *hr = r;
    return d;
}

TEST_F(ModuleFixture, RegisterWritesTheDocumentedKeys) {
    ASSERT_EQ(reg_(), S_OK);
    const std::string clsid = "CLSID\\" + GuidText(CLSID_TestCtl);
    const std::string lib = "TypeLib\\" + GuidText(LIBID_VTTESTLib) + "\\1.0";
    const std::string path = ModulePath();
    struct Case {
        std::string key;
        const char* name;
        std::string value;
    };
    // A null name reads the key's default value. The 131473 under MiscStatus is 0x20191, the same
    // bits GetMiscStatus returns from a live object.
    const Case kCases[] = {
        {clsid, nullptr, "Vantorel Test Control"},
        {clsid + "\\InprocServer32", nullptr, path},
        {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsid + "\\ProgID", nullptr, TESTCTL_PROGID},
        {clsid + "\\MiscStatus\\1", nullptr, "131473"},
        {clsid + "\\ToolboxBitmap32", nullptr, path + ", 1"},
        {clsid + "\\TypeLib", nullptr, GuidText(LIBID_VTTESTLib)},
        {clsid + "\\Version", nullptr, "1.0"},
        {TESTCTL_PROGID, nullptr, "Vantorel Test Control"},
        {std::string(TESTCTL_PROGID) + "\\CLSID", nullptr, GuidText(CLSID_TestCtl)},
        {lib, nullptr, "vttest ActiveX Control module"},
        {lib + "\\409\\win32", nullptr, path},
        {lib + "\\FLAGS", nullptr, "2"},
        {"Interface\\" + GuidText(DIID_DTestCtl) + "\\TypeLib", nullptr, GuidText(LIBID_VTTESTLib)},
        {"Interface\\" + GuidText(DIID_DTestCtlEvents) + "\\TypeLib", "Version", "1.0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Value(c.key, c.name), c.value);
    }
    EXPECT_EQ(Value(clsid + "\\Control"), "<no value>") << "the Control key exists without a value";

    const std::string page = "CLSID\\" + GuidText(CLSID_TestCtlPropPage);
    EXPECT_EQ(Value(page), "Test Control Property Page");
    EXPECT_EQ(Value(page + "\\InprocServer32"), path);
    EXPECT_EQ(Value(page + "\\InprocServer32", "ThreadingModel"), "Apartment");
    ComPtr<IUnknown> pageObject;
    // Creating the page proves that its keys lead to a working class, not just that the text is
    // right.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCtlPropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               pageObject.ReceiveVoid()),
              S_OK);
    EXPECT_TRUE(pageObject);
}

TEST_F(ModuleFixture, UnregisterRemovesExactlyWhatRegisterAdded) {
    // One key lies well apart and one sits under CLSID beside the module's own entries, so a
    // removal that reaches too far changes the dump.
    SetValue("Unrelated\\Key", "keep me");
    SetValue("CLSID\\{00000000-1111-2222-3333-444444444444}", "another class");
    const std::string before = DumpClasses();
    ASSERT_EQ(reg_(), S_OK);
    // Shows that the dump notices a registration; without this the equality below could hold for
    // no reason.
    ASSERT_NE(DumpClasses(), before);
    ASSERT_EQ(reg_(), S_OK) << "registering twice is harmless";
    ASSERT_EQ(unreg_(), S_OK);
    EXPECT_EQ(DumpClasses(), before);
    EXPECT_EQ(unreg_(), SELFREG_E_TYPELIB) << "nothing left to unregister";
}

TEST_F(ModuleFixture, UnregisterStopsWhenTheTypeLibraryIsNotRegistered) {
    ASSERT_EQ(reg_(), S_OK);
    // Takes away only the type library entry, leaving the class keys in place.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ("TypeLib\\" + GuidText(LIBID_VTTESTLib)).c_str()),
              ERROR_SUCCESS);
    EXPECT_EQ(unreg_(), SELFREG_E_TYPELIB);
    // The type library step fails first and ends the run, so the ProgID is still there.
    EXPECT_EQ(Value("CLSID\\" + GuidText(CLSID_TestCtl) + "\\ProgID"), TESTCTL_PROGID);
}

TEST_F(ModuleFixture, CreationFailsCleanlyForUnregisteredClasses) {
    HRESULT hr = S_OK;
    EXPECT_FALSE(Create(&hr));
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    CLSID clsid;
    // The empty u"" literal joins with the narrow macro and makes the whole string UTF-16.
    EXPECT_EQ(CLSIDFromProgID(u"" TESTCTL_PROGID, &clsid), CO_E_CLASSSTRING);
    // A registered class whose module is missing.
    SetValue("CLSID\\" + GuidText(CLSID_TestCtl) + "\\InprocServer32", "/nonexistent/NOPE.OCX");
    // The class key now exists, so the failure moves from the lookup to loading the file, and the
    // code changes with it.
    EXPECT_FALSE(Create(&hr));
    EXPECT_EQ(hr, CO_E_DLLNOTFOUND);
}

TEST_F(ModuleFixture, CreatesByProgIdAndClsidAndCallsEveryMemberByName) {
    ASSERT_EQ(reg_(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"" TESTCTL_PROGID, &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_TestCtl);
    ComPtr<IUnknown> byProgId;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, byProgId.ReceiveVoid()),
              S_OK);
    ComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);

    UINT count = 0;
    ASSERT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    DISPID flag = IdOf(d.Get(), u"Flag");
    // Lower case on purpose: names are matched without regard to case.
    DISPID reply = IdOf(d.Get(), u"reply");
    DISPID call = IdOf(d.Get(), u"Call");
    DISPID fail = IdOf(d.Get(), u"Fail");
    EXPECT_EQ(flag, dispidFlag);
    EXPECT_EQ(reply, dispidReply);
    EXPECT_EQ(call, dispidCall);
    EXPECT_EQ(IdOf(d.Get(), u"AboutBox"), DISPID_ABOUTBOX);

    VARIANT result;
    ASSERT_EQ(Get(d.Get(), flag, &result), S_OK);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    VARIANT off;
    VariantInit(&off);
    off.vt = VT_BOOL;
    off.boolVal = VARIANT_FALSE;
    ASSERT_EQ(Put(d.Get(), flag, off), S_OK);
    ASSERT_EQ(Get(d.Get(), flag, &result), S_OK);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);

    BSTR text = SysAllocString(u"x");
    LONG out = 0;
    VARIANT a;
    VariantInit(&a);
    // By-reference arguments let the control write back into text and out.
    a.vt = VT_BYREF | VT_BSTR;
    a.pbstrVal = &text;
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BYREF | VT_I4;
    b.plVal = &out;
    // With 21 the text "x" becomes "x+21" and out becomes 42.
    ASSERT_EQ(Method(d.Get(), call, {I4(21), a, b}, &result), S_OK);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    EXPECT_EQ(std::u16string(text), u"x+21");
    EXPECT_EQ(out, 42);
    // Frees whatever string the variable points to now, which may not be the one allocated above.
    SysFreeString(text);

    EXCEPINFO info;
    // Zeroed so that string fields a call leaves unset are null when FreeInfo runs.
    std::memset(&info, 0, sizeof info);
    VARIANT name;
    VariantInit(&name);
    // The HRESULT only says that an exception was raised; the actual error is in info.scode.
    ASSERT_EQ(Put(d.Get(), reply, name, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, CTL_E_SETNOTSUPPORTED);
    FreeInfo(&info);
    // The argument 0 brings back the module's own described error with its text.
    ASSERT_EQ(Method(d.Get(), fail, {I4(0)}, &result, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, static_cast<SCODE>(TESTCTL_DESCRIBED_ERROR));
    ASSERT_NE(info.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(info.bstrDescription), u"Failure described by the module");
    FreeInfo(&info);
}

TEST_F(ModuleFixture, EventsReachSinksThatCallBackAndReplaceTheirStrings) {
    ASSERT_EQ(reg_(), S_OK);
    ComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(d->QueryInterface(IID_IConnectionPointContainer, cpc.ReceiveVoid()), S_OK);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_DTestCtlEvents, cp.Receive()), S_OK);
    // The other interface of the control is not an event source. This lookup writes to the same
    // cp, so the right point is fetched again before use.
    EXPECT_EQ(cpc->FindConnectionPoint(DIID_DTestCtl, cp.Receive()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_DTestCtlEvents, cp.Receive()), S_OK);

    Sink first;
    Sink second;
    LONG seenContext = 0;
    std::u16string seenText;
    LONG callbackOut = 0;
    // Captures locals by reference, so the sink must be disconnected before they go out of scope.
    first.onEvent = [&](DISPID id, DISPPARAMS* dp) {
        ASSERT_EQ(id, eventidPing);
        ASSERT_EQ(dp->cArgs, 3u);
        // Reverse order: rgvarg[2] is the context.
        seenContext = dp->rgvarg[2].lVal;
        ASSERT_EQ(dp->rgvarg[1].vt, VT_BYREF | VT_BSTR);
        seenText = *dp->rgvarg[1].pbstrVal;
        // Call back into the control while it fires.
        BSTR t = SysAllocString(u"cb");
        VARIANT a;
        VariantInit(&a);
        a.vt = VT_BYREF | VT_BSTR;
        a.pbstrVal = &t;
        VARIANT b;
        VariantInit(&b);
        b.vt = VT_BYREF | VT_I4;
        b.plVal = &callbackOut;
        VARIANT r;
        // A nested call with 4 while the fire call is still running; callbackOut becomes 8.
        EXPECT_EQ(Method(d.Get(), dispidCall, {I4(4), a, b}, &r), S_OK);
        SysFreeString(t);
        // Replace the string; the control frees the replacement.
        SysFreeString(*dp->rgvarg[1].pbstrVal);
        *dp->rgvarg[1].pbstrVal = SysAllocString(u"pong");
    };
    DWORD cookie1 = 0;
    DWORD cookie2 = 0;
    // First is connected ahead of second, and both must hear the same event even though second
    // changes the list of connections during it.
    ASSERT_EQ(cp->Advise(&first, &cookie1), S_OK);
    ASSERT_EQ(cp->Advise(&second, &cookie2), S_OK);
    EXPECT_NE(cookie1, cookie2);
    // The second sink disconnects itself and connects a third sink during
    // its event; the third hears the next event, not this one.
    Sink third;
    DWORD cookie3 = 0;
    second.onEvent = [&](DISPID, DISPPARAMS*) {
        EXPECT_EQ(cp->Unadvise(cookie2), S_OK);
        EXPECT_EQ(cp->Advise(&third, &cookie3), S_OK);
    };

    VARIANT result;
    ASSERT_EQ(Method(d.Get(), dispidFire, {I4(77)}, &result), S_OK);
    EXPECT_EQ(seenContext, 77);
    EXPECT_EQ(seenText, u"ping");
    EXPECT_EQ(callbackOut, 8);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    // The second sink leaves the string alone, so the reply is the text the first one put there.
    ASSERT_EQ(Get(d.Get(), dispidReply, &result), S_OK);
    EXPECT_EQ(std::u16string(result.bstrVal), u"pong");
    // Releases the string before result is used for the next call.
    VariantClear(&result);

    ASSERT_EQ(Method(d.Get(), dispidFire, {I4(1)}, &result), S_OK);
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 1) << "a disconnected sink hears nothing";
    // One call in total: had the third sink also heard the event during which it was connected,
    // this would be 2.
    EXPECT_EQ(third.calls, 1);
    EXPECT_EQ(cp->Unadvise(cookie3), S_OK);
    // This cookie was given up during the first event, so a second attempt finds no connection.
    EXPECT_EQ(cp->Unadvise(cookie2), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(cookie1), S_OK);
    // The sinks live on the stack, so the control must hold no reference to them by the time the
    // test ends.
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 1u);
    EXPECT_EQ(third.refs, 1u);
}

TEST_F(ModuleFixture, ASinkMayReleaseTheLastReferenceDuringAnEvent) {
    ASSERT_EQ(reg_(), S_OK);
    // Detached so that the handler can release the reference by hand; no smart pointer will
    // release it again.
    IDispatch* raw = Create().Detach();
    ASSERT_NE(raw, nullptr);
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(raw->QueryInterface(IID_IConnectionPointContainer, cpc.ReceiveVoid()), S_OK);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_DTestCtlEvents, cp.Receive()), S_OK);
    // Drops the container reference, leaving raw and the connection point as the test's only holds
    // on the control.
    cpc.Reset();
    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
    IConnectionPoint* point = cp.Detach();
    // Both holds go while the control is still delivering the event. It has to keep itself alive
    // until Invoke returns, and neither pointer may be used afterwards.
    sink.onEvent = [&](DISPID, DISPPARAMS*) {
        point->Release();
        raw->Release();  // the test's last reference
    };
    VARIANT result;
    EXPECT_EQ(Method(raw, dispidFire, {I4(1)}, &result), S_OK);
    EXPECT_EQ(sink.calls, 1);
    // No window was created here, so the count is checked at once, without pumping messages.
    EXPECT_EQ(lockCount_(), 0) << "the control is gone once the call returned";
    EXPECT_EQ(sink.refs, 1u) << "the control let go of the sink";
}

TEST_F(ModuleFixture, SavesAndReloadsThroughAStream) {
    ASSERT_EQ(reg_(), S_OK);
    ComPtr<IDispatch> d = Create();
    ComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(d->QueryInterface(IID_IPersistStreamInit, persist.ReceiveVoid()), S_OK);
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_TestCtl);
    // IsDirty answers S_OK for modified and S_FALSE for unmodified.
    EXPECT_EQ(persist->IsDirty(), S_OK) << "a new control is modified";
    VARIANT off;
    VariantInit(&off);
    off.vt = VT_BOOL;
    off.boolVal = VARIANT_FALSE;
    // A new control has Flag set, so storing FALSE lets a real reload be told apart from the
    // defaults.
    ASSERT_EQ(Put(d.Get(), dispidFlag, off), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    // TRUE asks the control to clear its modified mark after saving.
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    ComPtr<IDispatch> copy = Create();
    ComPtr<IPersistStreamInit> copyPersist;
    ASSERT_EQ(copy->QueryInterface(IID_IPersistStreamInit, copyPersist.ReceiveVoid()), S_OK);
    LARGE_INTEGER zero{};
    // Saving left the position at the end of the data; loading must start from the beginning.
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(copyPersist->Load(stream.Get()), S_OK);
    VARIANT result;
    ASSERT_EQ(Get(copy.Get(), dispidFlag, &result), S_OK);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    ASSERT_EQ(copyPersist->InitNew(), S_OK);
    ASSERT_EQ(Get(copy.Get(), dispidFlag, &result), S_OK);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE) << "InitNew resets to the defaults";

    // A damaged stream is refused and changes nothing.
    ComPtr<IStream> bad;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, bad.Receive()), S_OK);
    // The length is given explicitly because the literal contains null bytes.
    ASSERT_EQ(bad->Write("VTPX\1\0\0\0\xff\0\0\0xx", 14, nullptr), S_OK);
    ASSERT_EQ(bad->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(copyPersist->Load(bad.Get()), STG_E_READFAULT);
    ASSERT_EQ(Get(copy.Get(), dispidFlag, &result), S_OK);
    // InitNew had set Flag to TRUE just before, and the refused load must leave it so.
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
}

TEST_F(ModuleFixture, EmbeddingInterfacesReportTheControlsIdentityAndVerbs) {
    ASSERT_EQ(reg_(), S_OK);
    ComPtr<IDispatch> d = Create();
    ComPtr<IOleObject> object;
    ASSERT_EQ(d->QueryInterface(IID_IOleObject, object.ReceiveVoid()), S_OK);
    DWORD misc = 0;
    ASSERT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    // The same number the registry holds in decimal as 131473.
    EXPECT_EQ(misc, 0x20191u);
    LPOLESTR type = nullptr;
    ASSERT_EQ(object->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
    EXPECT_EQ(std::u16string(type), u"Vantorel Test Control");
    // The string comes from the task allocator and belongs to the caller.
    CoTaskMemFree(type);
    CLSID clsid{};
    ASSERT_EQ(object->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_TestCtl);
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    // COM requires that asking for IUnknown gives the same pointer whichever interface is asked;
    // clients compare objects this way.
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, a.ReceiveVoid()), S_OK);
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, b.ReceiveVoid()), S_OK);
    EXPECT_EQ(a.Get(), b.Get()) << "one identity for every interface";

    EXPECT_EQ(object->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    VARIANT result;
    ASSERT_EQ(Get(d.Get(), dispidVerbs, &result), S_OK);
    EXPECT_EQ(result.lVal, 1) << "the message map's verb entry ran";
    EXPECT_EQ(object->DoVerb(12345, nullptr, nullptr, 0, nullptr, nullptr), OLEOBJ_E_INVALIDVERB);
    // In-place activation needs a window to live in, and this object was given neither a client
    // site nor a parent.
    EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), E_INVALIDARG)
        << "no site and no parent window";
}

TEST_F(ModuleFixture, CanUnloadNowOnlyWithoutObjectsOrLocks) {
    ASSERT_EQ(reg_(), S_OK);
    EXPECT_EQ(canUnload_(), S_OK);
    ComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);
    // One living object is enough to keep the module loaded.
    EXPECT_EQ(canUnload_(), S_FALSE);
    d.Reset();
    EXPECT_EQ(canUnload_(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCtl, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.ReceiveVoid()),
              S_OK);
    // A server lock counts like an object, though none exists at this point.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload_(), S_FALSE);
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleA(ModulePath().c_str()), nullptr);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // The factory is still held here, so a reference to it alone does not keep the module from
    // unloading.
    EXPECT_EQ(canUnload_(), S_OK);
}

TEST_F(ModuleFixture, CoFreeUnusedLibrariesUnloadsAnIdleServer) {
    ASSERT_EQ(reg_(), S_OK);
    // From here on only the component runtime holds the module.
    ASSERT_TRUE(FreeLibrary(module_));
    // The handle is no longer valid. The fixture's entry points lead into the unloaded module too,
    // so this test makes no call through them from here on.
    module_ = nullptr;
    ASSERT_EQ(GetModuleHandleA(ModulePath().c_str()), nullptr);
    ComPtr<IDispatch> d = Create();
    ASSERT_TRUE(d);
    // Creation loaded the module again from the path in the registry, which outlives the module
    // itself.
    ASSERT_NE(GetModuleHandleA(ModulePath().c_str()), nullptr);
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleA(ModulePath().c_str()), nullptr) << "an object still exists";
    d.Reset();
    // With the last object gone the module agrees to unload, and the runtime drops the only
    // remaining hold.
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA(ModulePath().c_str()), nullptr);
}

// Appends the program's output to the string, error output included. Returns the exit code, or -1
// if the program could not be started or did not exit normally; -1 matches no code expected by the
// tests.
int RunVthost(const std::string& args, std::string* output) {
    std::string command = std::string(VT_BIN_DIR "/vthost ") + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr)
        *output += buf;
    // Called once the output has been read to its end; it waits for the program and collects its
    // status.
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ModuleFixture, VthostRegsvrReportsTheOutcome) {
    struct Case {
        std::string args;
        int exitCode;
        const char* output;
    };
    // Order matters: the second row removes what the first registered, so the third finds nothing
    // and reports 0x80040200, the code of SELFREG_E_TYPELIB.
    const Case kCases[] = {
        {"regsvr " + ModulePath(), 0, "DllRegisterServer in"},
        {"regsvr /u " + ModulePath(), 0, "(0x00000000)"},
        {"regsvr /u " + ModulePath(), 1, "(0x80040200)"},
        {"regsvr /nonexistent/NOPE.OCX", 1, "cannot load"},
        {"regsvr", 2, "usage"},
        {"nonsense", 2, "unknown command"},
        {"--help", 0, "regsvr /u MODULE"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args);
        std::string output;
        EXPECT_EQ(RunVthost(c.args, &output), c.exitCode);
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

TEST_F(ModuleFixture, ConcurrentRegistrationsFromEightProcessesLoseNothing) {
    SetValue("Unrelated\\Key", "keep me");
    // Fifty registrations per shell, 400 in all. The first failure ends its shell with 1. The
    // script is wrapped in single quotes below, so it must not contain any.
    std::string script =
        "for i in $(seq 50); do " VT_BIN_DIR "/vthost regsvr " + ModulePath() + " >/dev/null || exit 1; done";
    std::vector<FILE*> runs;
    // All eight are started before the first is waited for, so their registry writes overlap.
    for (int p = 0; p < 8; ++p)
        runs.push_back(popen(("sh -c '" + script + "'").c_str(), "r"));
    for (FILE* run : runs) {
        ASSERT_NE(run, nullptr);
        // Waits for the shell to finish. Its output is discarded, so it cannot block on a full
        // pipe.
        int status = pclose(run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Value("Unrelated\\Key"), "keep me");
    EXPECT_EQ(Value("CLSID\\" + GuidText(CLSID_TestCtl) + "\\InprocServer32"), ModulePath());
    EXPECT_EQ(Value(std::string(TESTCTL_PROGID) + "\\CLSID"), GuidText(CLSID_TestCtl));
    ComPtr<IDispatch> d = Create();
    EXPECT_TRUE(d) << "the store is well-formed and complete";
    d.Reset();
    ASSERT_EQ(unreg_(), S_OK);
    // One unregister is enough after 400 registrations: they overwrite each other and do not add
    // up.
    EXPECT_EQ(Value("CLSID\\" + GuidText(CLSID_TestCtl)), "<missing>");
}

}  // namespace
