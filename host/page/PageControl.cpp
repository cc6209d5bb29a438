/*
 * Drives one OLE control through IDispatch, with JSON on the caller's side and VARIANTs on the
 * control's. Create makes the window, then Load reads the type information into m_members and
 * m_events and connects a Sink; after that both tables are only read. Call, Get and Put look a
 * name up there to learn its DISPID, convert the values, invoke, and turn a failure into a
 * CallError. Events come the other way: the Sink passes them to OnEvent, which matches the DISPID
 * in m_events, puts the arguments in order and runs the callback. The destructor cuts the event
 * path before it destroys the window.
 */
#include "page/PageControl.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace vthost::page {

namespace {

// Releases a COM pointer at the end of a scope.
template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p != nullptr)
            p->Release();
    }
    T* operator->() const { return p; }
    // For calls that return an interface through void**. It does not release a pointer already
    // held, so each instance is filled once.
    void** Out() { return reinterpret_cast<void**>(&p); }
};

// The cast matters because HRESULT is signed and %X takes an unsigned value. The text is always 10
// characters, such as 0x80004005, which fits the buffer with its terminator.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// GetNames puts the member's own name first and its parameter names after it, so index 0 is
// returned and the rest are appended to `params` when it is given. An empty result means the
// member has no readable name, and ReadMembers then leaves it out.
std::string NameOf(ITypeInfo* info, MEMBERID id, std::vector<std::string>* params) {
    BSTR names[64] = {};
    UINT count = 0;
    if (FAILED(info->GetNames(id, names, 64, &count)) || count == 0)
        return {};
    std::string name = Utf8Of(names[0], SysStringLen(names[0]));
    for (UINT i = 1; i < count; ++i)
        if (params != nullptr)
            params->push_back(Utf8Of(names[i], SysStringLen(names[i])));
    // The caller of GetNames owns the strings, including parameter names nobody asked for.
    for (UINT i = 0; i < count; ++i)
        SysFreeString(names[i]);
    return name;
}

// The members of a dispinterface: its properties (variables) and its
// functions with their parameters.
void ReadMembers(ITypeInfo* info, std::vector<PageControl::Member>* out) {
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return;
    // The counts are copied out because `attr` is no longer valid once it is released.
    WORD vars = attr->cVars, funcs = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < vars; ++i) {
        VARDESC* desc = nullptr;
        if (FAILED(info->GetVarDesc(i, &desc)))
            continue;
        PageControl::Member m;
        m.id = desc->memid;
        m.property = true;
        m.readOnly = (desc->wVarFlags & VARFLAG_FREADONLY) != 0;
        info->ReleaseVarDesc(desc);
        m.name = NameOf(info, m.id, nullptr);
        if (!m.name.empty())
            out->push_back(std::move(m));
    }
    for (UINT i = 0; i < funcs; ++i) {
        FUNCDESC* desc = nullptr;
        if (FAILED(info->GetFuncDesc(i, &desc)))
            continue;
        PageControl::Member m;
        m.id = desc->memid;
        // Anything that is not a plain function is a property accessor. A getter and a setter are
        // separate functions with one member ID, so such a property can have two entries of the
        // same name.
        m.property = desc->invkind != INVOKE_FUNC;
        std::vector<std::string> names;
        m.name = NameOf(info, m.id, &names);
        // The description stays held through this loop because the parameter types are read from
        // its memory.
        for (SHORT p = 0; p < desc->cParams; ++p) {
            const TYPEDESC& t = desc->lprgelemdescParam[p].tdesc;
            PageControl::Param param;
            // A pointer parameter is recorded by what it points to: BSTR* becomes byRef with
            // VT_BSTR, while a plain BSTR has the same vt without byRef.
            param.byRef = t.vt == VT_PTR && t.lptdesc != nullptr;
            param.vt = param.byRef ? t.lptdesc->vt : t.vt;
            // Type information may name fewer parameters than the function has. With two
            // parameters and one name, the second is called "arg1".
            param.name = static_cast<size_t>(p) < names.size() ? names[p] : "arg" + std::to_string(p);
            m.params.push_back(param);
        }
        info->ReleaseFuncDesc(desc);
        if (!m.name.empty())
            out->push_back(std::move(m));
    }
}

// The default source interface of the control's coclass.
bool EventTypeInfo(IUnknown* control, ITypeInfo** out, IID* iid) {
    Released<IProvideClassInfo> provide;
    Released<ITypeInfo> coclass;
    TYPEATTR* attr = nullptr;
    if (FAILED(control->QueryInterface(IID_IProvideClassInfo, provide.Out())) ||
        FAILED(provide->GetClassInfo(&coclass.p)) || FAILED(coclass->GetTypeAttr(&attr)))
        return false;
    // Only the count is needed from the coclass. `attr` is released here and used again below for
    // each source interface.
    WORD count = attr->cImplTypes;
    coclass->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < count; ++i) {
        INT flags = 0;
        HREFTYPE ref = 0;
        ITypeInfo* source = nullptr;
        const INT wanted = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
        // Both flags must be set. The default incoming interface has only the default flag and a
        // secondary event interface only the source flag, so each fails the comparison with
        // `wanted`.
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)) || (flags & wanted) != wanted ||
            FAILED(coclass->GetRefTypeOfImplType(i, &ref)) || FAILED(coclass->GetRefTypeInfo(ref, &source)))
            continue;
        if (FAILED(source->GetTypeAttr(&attr))) {
            source->Release();
            continue;
        }
        *iid = attr->guid;
        // The IID has been copied by now; the reference in `source` passes to the caller through
        // `out`.
        source->ReleaseTypeAttr(attr);
        *out = source;
        return true;
    }
    return false;
}

// Storage for the arguments of one Invoke: the VARIANTs in the order the
// call gives them, and the values by-reference arguments point to.
struct Arguments {
    std::vector<VARIANT> values;  // what by-reference arguments point to
    std::vector<VARIANT> passed;  // in call order; reversed for DISPPARAMS
    // True where the page gave a by-reference holder and the parameter is by reference; only these
    // values are reported back in `refs`.
    std::vector<bool> holder;
    // The strings by-reference arguments pointed to before the call. The
    // controls replace such a string without freeing it (SendRequest sets
    // its error string to null first), so the caller still owns it.
    std::vector<BSTR> before;
    ~Arguments() {
        // This runs before the VariantClear loop, which would wipe the pointers being compared. A
        // string the control left in place equals `before` and is freed once, by VariantClear; a
        // replaced one needs both frees.
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i].vt == VT_BSTR && before[i] != nullptr && values[i].bstrVal != before[i])
                SysFreeString(before[i]);
        for (VARIANT& v : values)
            VariantClear(&v);
        // By-reference entries own nothing: they point into `values`, which was cleared above.
        for (VARIANT& v : passed)
            if (!V_ISBYREF(&v))
                VariantClear(&v);
    }
};

// Gives the address of the value inside the VARIANT, so `v` must stay where it is as long as the
// reference is in use. The default case serves the 32-bit integer types.
void* ReferenceTo(VARIANT& v) {
    switch (v.vt) {
        case VT_BSTR:
            return &v.bstrVal;
        case VT_BOOL:
            return &v.boolVal;
        case VT_I2:
            return &v.iVal;
        case VT_R8:
            return &v.dblVal;
        default:
            return &v.lVal;
    }
}

}  // namespace

// The code is the signed form of the same 32 bits: E_FAIL gives -2147467259 beside the hex text
// 0x80004005.
Json CallError::ToJson() const {
    return {{"code", static_cast<int32_t>(hr)}, {"hex", Hex(hr)}, {"message", text}};
}

// Converts in two passes, first to measure and then to fill. The length is explicit, so embedded
// null characters survive. Empty input returns early because the conversion function rejects a
// length of 0, and a failed measurement gives an empty string.
std::string Utf8Of(const OLECHAR* text, size_t length) {
    if (text == nullptr || length == 0)
        return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr, nullptr);
    return out;
}

// The caller owns the result and frees it with SysFreeString. Empty text gives a BSTR of length 0,
// not a null one; Call relies on a separate path to pass null.
BSTR BstrOfUtf8(const std::string& text) {
    int chars = text.empty()
                    ? 0
                    : MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(std::max(chars, 0)));
    if (chars > 0 && out != nullptr)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out, chars);
    return out;
}

Json VariantToJson(const VARIANT& in, const LongStringFn& longString) {
    // One level of indirection is followed when the argument is a reference to another VARIANT;
    // that inner one may itself hold a reference, which `ref` covers.
    const VARIANT* v = &in;
    if (in.vt == (VT_BYREF | VT_VARIANT) && in.pvarVal != nullptr)
        v = in.pvarVal;
    bool ref = V_ISBYREF(v);
    switch (v->vt & ~VT_BYREF) {
        case VT_BOOL:
            return (ref ? *v->pboolVal : v->boolVal) != VARIANT_FALSE;
        case VT_I4:
        case VT_INT:
            return ref ? *v->plVal : v->lVal;
        case VT_UI4:
            // Kept unsigned, so 0xFFFFFFFF becomes 4294967295 and not -1.
            return ref ? static_cast<uint32_t>(*v->plVal) : v->ulVal;
        case VT_I2:
            return ref ? *v->piVal : v->iVal;
        case VT_R8:
            return ref ? *v->pdblVal : v->dblVal;
        case VT_BSTR: {
            BSTR b = ref ? *v->pbstrVal : v->bstrVal;
            // A null BSTR counts as an empty string, so it reaches JSON as "" and not as null. The
            // handler is asked first and may replace the text with a value of its own.
            size_t length = b != nullptr ? SysStringLen(b) : 0;
            Json taken;
            if (longString && longString(b, length, &taken))
                return taken;
            return Utf8Of(b, length);
        }
        default:
            // An empty VARIANT and every type not listed above become null.
            return nullptr;
    }
}

HRESULT JsonToVariant(const Json& value, VARIANT* out) {
    // Initialises without clearing, so `out` must not own anything on entry. After a type mismatch
    // it is left empty, and on success the caller has to clear it.
    VariantInit(out);
    if (value.is_string()) {
        out->vt = VT_BSTR;
        out->bstrVal = BstrOfUtf8(value.get_ref<const std::string&>());
    } else if (value.is_boolean()) {
        out->vt = VT_BOOL;
        out->boolVal = value.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (value.is_number_integer() && value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
               value.get<int64_t>() <= std::numeric_limits<int32_t>::max()) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(value.get<int64_t>());
    } else if (value.is_number()) {
        // Takes fractions and integers that do not fit 32 bits: 2147483647 is still VT_I4, while
        // 2147483648 becomes a double.
        out->vt = VT_R8;
        out->dblVal = value.get<double>();
    } else if (value.is_null()) {
        out->vt = VT_EMPTY;
    } else {
        // Arrays and objects have no VARIANT form here.
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// The connection of one control's events to its PageControl. It outlives
// the PageControl while the control still holds it; Detach() cuts it off.
class PageControl::Sink final : public IDispatch {
public:
    explicit Sink(PageControl* owner, const IID& iid) : m_owner(owner), m_iid(iid) {}
    // After this, events still arriving are answered with S_OK and dropped.
    void Detach() { m_owner = nullptr; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // The event interface's own IID has to be accepted too, since a connection point asks the
        // sink for it during Advise. All three IIDs get the same IDispatch pointer.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != m_iid)
            return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is copied because m_refs no longer exists after the delete.
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count != nullptr)
            *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (result != nullptr)
            VariantInit(result);
        if (m_owner != nullptr)
            m_owner->OnEvent(id, params);
        return S_OK;
    }

private:
    // Private so that Release is the one way to destroy a sink.
    ~Sink() = default;
    // Starts at 1 for the reference PageControl keeps in m_sink; Advise adds the control's own.
    ULONG m_refs = 1;
    // Not owned, and null once Detach has run.
    PageControl* m_owner;
    IID m_iid;
};

std::unique_ptr<PageControl> PageControl::Create(const CLSID& clsid, CWnd* parent, UINT id, const RECT& rect,
                                                 bool visible, EventFn onEvent, std::string* why) {
    // Plain new, because the constructor is private and make_unique cannot reach it. On each
    // failure below, the destructor releases whatever had been set up.
    std::unique_ptr<PageControl> control(new PageControl);
    // Set before the control exists, so that an event fired as soon as the sink is connected
    // already finds its callback.
    control->m_onEvent = std::move(onEvent);
    if (!control->m_wnd.CreateControl(clsid, nullptr, WS_CHILD | (visible ? WS_VISIBLE : 0), rect, parent,
                                      id)) {
        *why = "the control could not be created";
        return nullptr;
    }
    if (!control->Load(why))
        return nullptr;
    return control;
}

bool PageControl::Load(std::string* why) {
    // A borrowed pointer that the window keeps; it is not released here.
    IUnknown* unknown = m_wnd.GetControlUnknown();
    if (unknown == nullptr ||
        FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_dispatch)))) {
        *why = "the control has no dispatch interface";
        return false;
    }
    Released<ITypeInfo> info;
    if (FAILED(m_dispatch->GetTypeInfo(0, 0, &info.p))) {
        *why = "the control has no type information";
        return false;
    }
    ReadMembers(info.p, &m_members);
    Released<ITypeInfo> events;
    IID iid{};
    Released<IConnectionPointContainer> container;
    // Events are optional: a control without a default source interface, or one that refuses the
    // connection, still loads and can be called.
    if (EventTypeInfo(unknown, &events.p, &iid)) {
        // Filled before Advise because OnEvent drops any event whose ID is not in this table.
        ReadMembers(events.p, &m_events);
        if (SUCCEEDED(unknown->QueryInterface(IID_IConnectionPointContainer, container.Out())) &&
            SUCCEEDED(container->FindConnectionPoint(iid, &m_point))) {
            m_sink = new Sink(this, iid);
            // A cookie of 0 tells the destructor that there is no connection to undo.
            if (FAILED(m_point->Advise(m_sink, &m_cookie)))
                m_cookie = 0;
        }
    }
    return true;
}

// The order matters. Unadvise lets the control drop its sink reference, and Detach covers a
// control that keeps it anyway. The window goes last, so events fired while the control shuts down
// no longer reach this object.
PageControl::~PageControl() {
    if (m_point != nullptr) {
        if (m_cookie != 0)
            m_point->Unadvise(m_cookie);
        m_point->Release();
    }
    if (m_sink != nullptr) {
        m_sink->Detach();
        m_sink->Release();
    }
    if (m_dispatch != nullptr)
        m_dispatch->Release();
    if (m_wnd.GetSafeHwnd() != nullptr)
        m_wnd.DestroyWindow();
}

HWND PageControl::Window() const {
    return m_wnd.GetSafeHwnd();
}

// Matches the exact name, including case, and returns the first entry. The pointer goes into
// m_members, which does not change after Load, so it is valid for the life of this object.
const PageControl::Member* PageControl::Find(const std::string& name) const {
    for (const Member& m : m_members)
        if (m.name == name)
            return &m;
    return nullptr;
}

Json PageControl::Describe() const {
    Json methods = Json::array(), properties = Json::object(), events = Json::object();
    for (const Member& m : m_members) {
        // Properties are keyed by name, so several accessor entries of one property collapse into
        // one.
        if (m.property)
            properties[m.name] = {{"readOnly", m.readOnly}};
        else
            methods.push_back(m.name);
    }
    for (const Member& e : m_events) {
        Json names = Json::array();
        for (const Param& p : e.params)
            names.push_back(p.name);
        events[e.name] = names;
    }
    return {{"methods", methods}, {"properties", properties}, {"events", events}};
}

Json PageControl::ReadProperties() {
    Json values = Json::object();
    for (const Member& m : m_members) {
        if (!m.property || m.readOnly)
            continue;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO info{};
        if (SUCCEEDED(
                m_dispatch->Invoke(m.id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &info, nullptr)))
            values[m.name] = VariantToJson(result, m_longString);
        // The JSON value holds its own copy by now. The exception strings below belong to the
        // caller of Invoke, and freeing a null one does nothing.
        VariantClear(&result);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrHelpFile);
    }
    return values;
}

namespace {

CallError ErrorOf(HRESULT hr, EXCEPINFO& info, const std::string& what, UINT argErr) {
    CallError e;
    e.hr = hr;
    // DISP_E_EXCEPTION only says that the control raised an error; scode, when set, holds the
    // actual one and is what gets reported.
    if (hr == DISP_E_EXCEPTION && info.scode != 0)
        e.hr = info.scode;
    // The control's own description is preferred, then the text known for the code, then a fixed
    // phrase.
    std::string text = info.bstrDescription != nullptr
                           ? Utf8Of(info.bstrDescription, SysStringLen(info.bstrDescription))
                           : std::string(OleErrorText(e.hr) != nullptr ? OleErrorText(e.hr) : "");
    if (text.empty())
        text = "the call failed";
    e.text = what + ": " + Hex(e.hr) + " " + text;
    // Only these two results refer to an argument. `argErr` counts from 0 in call order and the
    // text from 1.
    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)
        e.text += " (argument " + std::to_string(argErr + 1) + ")";
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    return e;
}

}  // namespace

bool PageControl::Call(const std::string& name, const Json& args, Json* result, Json* refs,
                       CallError* error) {
    const Member* m = Find(name);
    if (m == nullptr || m->property) {
        *error = {DISP_E_MEMBERNOTFOUND, name + ": no such method"};
        return false;
    }
    if (!args.is_array()) {
        *error = {E_INVALIDARG, name + ": the arguments are not a list"};
        return false;
    }
    Arguments a;
    // Sized once, before any reference is taken: the by-reference arguments point into `values`,
    // and growing the vector later would leave them dangling.
    a.values.resize(args.size());
    a.passed.resize(args.size());
    a.holder.resize(args.size());
    a.before.resize(args.size(), nullptr);
    for (VARIANT& v : a.values)
        VariantInit(&v);
    for (VARIANT& v : a.passed)
        VariantInit(&v);
    for (size_t i = 0; i < args.size(); ++i) {
        const Json& arg = args[i];
        bool isHolder = arg.is_object() && arg.value("$ref", false);
        const Json& value = isHolder ? arg["value"] : arg;
        // Arguments past the declared parameters have no declaration and go by value in the type
        // their JSON form suggests.
        const Param* declared = i < m->params.size() ? &m->params[i] : nullptr;
        VARIANT converted;
        HRESULT hr = JsonToVariant(value, &converted);
        if (SUCCEEDED(hr) && declared != nullptr && declared->byRef) {
            // A by-reference parameter points at a value of its declared
            // type; a plain value there becomes a temporary reference.
            VARIANT typed;
            VariantInit(&typed);
            // Null for a string parameter is kept out of VariantChangeType, which would turn it
            // into an empty string; the control gets a null BSTR instead.
            hr = converted.vt == VT_EMPTY && declared->vt == VT_BSTR
                     ? S_OK
                     : VariantChangeType(&typed, &converted, 0, declared->vt);
            if (converted.vt == VT_EMPTY && declared->vt == VT_BSTR) {
                typed.vt = VT_BSTR;
                typed.bstrVal = nullptr;
            }
            VariantClear(&converted);
            if (SUCCEEDED(hr)) {
                // A plain copy that hands ownership to `a`, so `typed` is not cleared. `before`
                // remembers the same pointer to detect a replacement after the call.
                a.values[i] = typed;
                a.before[i] = typed.vt == VT_BSTR ? typed.bstrVal : nullptr;
                a.passed[i].vt = static_cast<VARTYPE>(VT_BYREF | declared->vt);
                a.passed[i].byref = ReferenceTo(a.values[i]);
                a.holder[i] = isHolder;
            }
        } else if (SUCCEEDED(hr)) {
            // Ownership moves to `a.passed` here. A holder given for a by-value parameter also
            // ends up here, and no final value is reported for it.
            a.passed[i] = converted;
        }
        if (FAILED(hr)) {
            EXCEPINFO none{};
            *error = ErrorOf(DISP_E_TYPEMISMATCH, none, name, static_cast<UINT>(i));
            return false;
        }
    }
    // Shallow copies in the reverse order DISPPARAMS requires; `a` still owns the contents, so
    // these are not cleared. For (5, holder "x") on a (long, BSTR*) method, the list is the
    // reference to values[1], then 5, and `refs` later gets the key "1".
    std::vector<VARIANT> reversed(a.passed.rbegin(), a.passed.rend());
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                         static_cast<UINT>(reversed.size()), 0};
    VARIANT out;
    VariantInit(&out);
    EXCEPINFO info{};
    UINT argErr = 0;
    // The control may fire events from inside this call, so OnEvent can run before it returns.
    // By-reference results are written straight into `a.values`.
    HRESULT hr = m_dispatch->Invoke(m->id, IID_NULL, 0, DISPATCH_METHOD, &params, &out, &info, &argErr);
    if (FAILED(hr)) {
        VariantClear(&out);
        // DISPPARAMS count from the end.
        *error = ErrorOf(hr, info, name,
                         argErr < reversed.size() ? static_cast<UINT>(reversed.size() - 1 - argErr) : 0);
        return false;
    }
    *result = VariantToJson(out, m_longString);
    VariantClear(&out);
    *refs = Json::object();
    for (size_t i = 0; i < args.size(); ++i)
        if (a.holder[i])
            (*refs)[std::to_string(i)] = VariantToJson(a.values[i], m_longString);
    return true;
}

bool PageControl::Typed(const std::string& name, const Json& args, Json* typed, CallError* error) const {
    const Member* m = Find(name);
    *typed = args;
    if (m == nullptr || m->property || !args.is_array())
        return true;  // Call says what is wrong
    for (size_t i = 0; i < args.size() && i < m->params.size(); ++i) {
        const VARTYPE vt = m->params[i].vt;
        // A reference into the copy, so the assignment below changes `*typed` in place and a
        // holder keeps its other keys.
        Json& arg = (*typed)[i];
        bool isHolder = arg.is_object() && arg.value("$ref", false) && arg.contains("value");
        Json& value = isHolder ? arg["value"] : arg;
        // Types JSON has no value of stay as given (Call converts them); a
        // null string stays null (Call passes it as a null BSTR).
        const bool known = vt == VT_BSTR || vt == VT_BOOL || vt == VT_I4 || vt == VT_INT || vt == VT_UI4 ||
                           vt == VT_I2 || vt == VT_R8;
        if (!known || (value.is_null() && vt == VT_BSTR))
            continue;
        VARIANT given, converted;
        VariantInit(&converted);
        HRESULT hr = JsonToVariant(value, &given);
        // Applies the same conversion the control's dispatch would: null for a VT_I4 parameter
        // becomes 0, while 70000 for a VT_I2 one overflows and is reported as a type mismatch.
        if (SUCCEEDED(hr))
            hr = VariantChangeType(&converted, &given, 0, vt);
        VariantClear(&given);
        // Called without the long-string handler on purpose of the result: it has to stay ordinary
        // JSON that Call can convert again.
        if (SUCCEEDED(hr))
            value = VariantToJson(converted);
        VariantClear(&converted);
        if (FAILED(hr)) {
            EXCEPINFO none{};
            *error = ErrorOf(DISP_E_TYPEMISMATCH, none, name, static_cast<UINT>(i));
            return false;
        }
    }
    return true;
}

// Also reads the read-only properties that ReadProperties leaves out.
bool PageControl::Get(const std::string& name, Json* value, CallError* error) {
    const Member* m = Find(name);
    if (m == nullptr || !m->property) {
        *error = {DISP_E_MEMBERNOTFOUND, name + ": no such property"};
        return false;
    }
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    HRESULT hr = m_dispatch->Invoke(m->id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &info, nullptr);
    if (SUCCEEDED(hr))
        *value = VariantToJson(result, m_longString);
    else
        *error = ErrorOf(hr, info, "reading " + name, 0);
    VariantClear(&result);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    return SUCCEEDED(hr);
}

// Does not look at readOnly; whether an assignment is accepted is up to the control's Invoke.
bool PageControl::Put(const std::string& name, const Json& value, CallError* error) {
    const Member* m = Find(name);
    if (m == nullptr || !m->property) {
        *error = {DISP_E_MEMBERNOTFOUND, name + ": no such property"};
        return false;
    }
    VARIANT v;
    if (FAILED(JsonToVariant(value, &v))) {
        EXCEPINFO none{};
        *error = ErrorOf(DISP_E_TYPEMISMATCH, none, name, 0);
        return false;
    }
    // IDispatch requires the new value of a property to be passed as a named argument with this
    // ID, hence one argument and one name.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&v, &named, 1, 1};
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr =
        m_dispatch->Invoke(m->id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, &info, &argErr);
    VariantClear(&v);
    if (FAILED(hr)) {
        *error = ErrorOf(hr, info, "setting " + name, 0);
        return false;
    }
    return true;
}

void PageControl::OnEvent(DISPID id, DISPPARAMS* params) {
    for (const Member& e : m_events) {
        if (e.id != id)
            continue;
        Json ordered = Json::array();
        UINT count = params != nullptr ? params->cArgs : 0;
        for (UINT i = 0; i < count; ++i) {
            // DISPPARAMS hold the last argument first: with three arguments, i = 0 reads
            // rgvarg[2].
            VARIANT& arg = params->rgvarg[count - 1 - i];
            Json taken;
            // The taker goes first because it can move the string out of the control's slot. If it
            // declines, the value is converted like any other.
            if (arg.vt == (VT_BYREF | VT_BSTR) && arg.pbstrVal != nullptr && m_takeString &&
                m_takeString(arg.pbstrVal, &taken))
                ordered.push_back(std::move(taken));
            else
                ordered.push_back(VariantToJson(arg, m_longString));
        }
        if (m_onEvent)
            m_onEvent(e, std::move(ordered));
        // IDs with no entry in m_events fall out of the loop without a callback.
        return;
    }
}

}  // namespace vthost::page
