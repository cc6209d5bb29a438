// Dispatch maps, event maps and event-sink maps in the class library's macro
// shapes. Each DISP_FUNCTION / DISP_PROPERTY_EX / ON_EVENT entry captures the
// member function's C++ type and instantiates a typed thunk that converts the
// DISPPARAMS of a call into the member's arguments, guided by the entry's
// VTS_ parameter string:
//
//   VTS_I2 SHORT, VTS_I4 LONG, VTS_BOOL BOOL, VTS_R4 float, VTS_R8 double,
//   VTS_BSTR LPCTSTR (ANSI, up to the first NUL) or LPCOLESTR/BSTR,
//   VTS_VARIANT const VARIANT& or VARIANT*, VTS_DISPATCH IDispatch*,
//   VTS_PI2 SHORT*, VTS_PI4 LONG*, VTS_PBOOL BOOL*, VTS_PBSTR BSTR*,
//   VTS_PVARIANT VARIANT*.
//
// Arguments arrive in reverse order in rgvarg. A by-value argument is coerced
// to the parameter's type (VariantChangeType); a by-reference parameter takes
// a matching VT_BYREF argument (or VT_BYREF|VT_VARIANT holding the type), and
// a by-value argument is accepted through a temporary. Errors:
// DISP_E_BADPARAMCOUNT (too many arguments), DISP_E_PARAMNOTOPTIONAL (too few
// or a missing one), DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW (with *puArgErr
// set to the index in rgvarg), DISP_E_NONAMEDARGS, DISP_E_MEMBERNOTFOUND.
// A COleDispatchException (ThrowError) thrown by a member becomes
// DISP_E_EXCEPTION with the EXCEPINFO filled.
//
// DISPIDs of entries without an explicit one follow the order of entries in
// the map, from 1; entries of a base class's map get the base's level in the
// high word.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ole/Interfaces.h"

class CCmdTarget;

// Parameter-type strings: one byte per parameter, the VARTYPE (0x40 marks a
// by-reference parameter).
#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R4 "\x04"
#define VTS_R8 "\x05"
#define VTS_CY "\x06"
#define VTS_DATE "\x07"
#define VTS_BSTR "\x08"
#define VTS_WBSTR "\x08"
#define VTS_DISPATCH "\x09"
#define VTS_SCODE "\x0A"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_UNKNOWN "\x0D"
#define VTS_UI1 "\x11"
#define VTS_PI2 "\x42"
#define VTS_PI4 "\x43"
#define VTS_PR4 "\x44"
#define VTS_PR8 "\x45"
#define VTS_PBSTR "\x48"
#define VTS_PDISPATCH "\x49"
#define VTS_PSCODE "\x4A"
#define VTS_PBOOL "\x4B"
#define VTS_PVARIANT "\x4C"
#define VTS_PUNKNOWN "\x4D"
#define VTS_PUI1 "\x51"

#define afx_msg

struct AFX_DISPMAP_ENTRY;

// Calls one member on target with the arguments of a call. result may be
// null (the caller does not want it).
typedef HRESULT (*AFX_DISPINVOKE)(CCmdTarget* target, const AFX_DISPMAP_ENTRY& entry, WORD wFlags,
                                  DISPPARAMS* pDispParams, VARIANT* pvarResult, UINT* puArgErr);

enum AFX_DISPMAP_FLAGS : WORD {
    afxDispMethod = 1,
    afxDispProperty = 2,
};

struct AFX_DISPMAP_ENTRY {
    const char* lpszName;    // external name; nullptr ends the map
    DISPID lDispID;          // DISPID_UNKNOWN: numbered by position
    const char* lpszParams;  // VTS_ string of the parameters
    VARTYPE vt;              // result type (methods) or property type
    WORD nFlags;             // afxDispMethod or afxDispProperty
    BOOL bReadOnly;          // property without a setter (SetNotSupported)
    AFX_DISPINVOKE pfnInvoke;
};

struct AFX_DISPMAP {
    const AFX_DISPMAP* (*pfnGetBaseMap)();
    const AFX_DISPMAP_ENTRY* lpEntries;
};

// Event maps: names and parameter types of the events a control fires.
struct AFX_EVENTMAP_ENTRY {
    const char* pszName;  // nullptr ends the map
    DISPID dispid;        // DISPID_UNKNOWN: numbered by position
    const char* pszParams;
};

struct AFX_EVENTMAP {
    const AFX_EVENTMAP* (*pfnGetBaseMap)();
    const AFX_EVENTMAP_ENTRY* lpEntries;
};

struct AFX_EVENTSINKMAP_ENTRY;
typedef HRESULT (*AFX_SINKINVOKE)(CCmdTarget* target, const AFX_EVENTSINKMAP_ENTRY& entry,
                                  DISPPARAMS* pDispParams, BOOL* pbHandled, UINT* puArgErr);

// Event-sink maps of a container: which handler receives event dispid of the
// child control with id nCtrlID.
struct AFX_EVENTSINKMAP_ENTRY {
    UINT nCtrlID;  // 0 with pfnInvoke nullptr ends the map
    DISPID dispid;
    const char* lpszParams;
    AFX_SINKINVOKE pfnInvoke;
};

struct AFX_EVENTSINKMAP {
    const AFX_EVENTSINKMAP* (*pfnGetBaseMap)();
    const AFX_EVENTSINKMAP_ENTRY* lpEntries;
};

namespace vt::ole {

// Runs a dispatch-map lookup and call: the implementation of
// IDispatch::Invoke for any object with a dispatch map. Catches
// COleDispatchException and other class-library exceptions into
// DISP_E_EXCEPTION.
HRESULT InvokeDispatchMap(CCmdTarget* target, const AFX_DISPMAP* map, DISPID dispid, WORD wFlags,
                          DISPPARAMS* pDispParams, VARIANT* pvarResult, EXCEPINFO* pExcepInfo,
                          UINT* puArgErr);
// Finds a member of the map by name (case-insensitive). DISPID_UNKNOWN when
// absent.
DISPID FindDispatchName(const AFX_DISPMAP* map, const char* name);
// The entry of a DISPID, or nullptr.
const AFX_DISPMAP_ENTRY* FindDispatchEntry(const AFX_DISPMAP* map, DISPID dispid);
// Calls the handlers of an event-sink map for one event of child nCtrlID.
// Returns S_OK when a handler ran, DISP_E_MEMBERNOTFOUND when none is bound.
HRESULT InvokeEventSinkMap(CCmdTarget* target, const AFX_EVENTSINKMAP* map, UINT nCtrlID, DISPID dispid,
                           DISPPARAMS* pDispParams, EXCEPINFO* pExcepInfo, UINT* puArgErr);

namespace detail {

// Conversion helpers shared by all thunks (DispatchMap.cpp).
HRESULT Coerce(const VARIANT& src, VARTYPE want, VARIANT* out);
void ClearVariant(VARIANT* v);
BSTR AnsiToBstr(const char* text);
std::string BstrToAnsi(const OLECHAR* text);

template <class F>
struct MemberTraits;
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<std::decay_t<A>...>;
    static constexpr std::size_t kArity = sizeof...(A);
};
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...) const> : MemberTraits<R (C::*)(A...)> {};

// One parameter of a call: Load reads the argument, Get hands it to the
// member, Finish writes back through a temporary, the destructor frees what
// the slot allocated.
class SlotBase {
public:
    SlotBase() { temp_.vt = VT_EMPTY; }
    ~SlotBase() { ClearVariant(&temp_); }
    SlotBase(const SlotBase&) = delete;
    SlotBase& operator=(const SlotBase&) = delete;

protected:
    // A by-value source coerced to want, stored in temp_.
    HRESULT LoadValue(VARIANT& arg, VARTYPE want) { return Coerce(arg, want, &temp_); }
    // A by-reference argument of base type want: its pointer, or a temporary
    // holding the coerced value.
    HRESULT LoadRef(VARIANT& arg, VARTYPE want, void** ref);
    VARIANT temp_;
};

template <class T>
class Slot;

template <>
class Slot<LONG> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE code) {
        want_ = (code == VT_BOOL || code == VT_I2 || code == VT_UI1 || code == VT_ERROR)
                    ? code
                    : static_cast<VARTYPE>(VT_I4);
        return LoadValue(arg, want_);
    }
    LONG Get() const {
        switch (want_) {
            case VT_BOOL:
                return temp_.boolVal != 0 ? 1 : 0;
            case VT_I2:
                return temp_.iVal;
            case VT_UI1:
                return temp_.bVal;
            case VT_ERROR:
                return temp_.scode;
            default:
                return temp_.lVal;
        }
    }
    void Finish() {}

private:
    VARTYPE want_ = VT_I4;
};

template <>
class Slot<SHORT> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE code) {
        bool_ = code == VT_BOOL;
        return LoadValue(arg, bool_ ? VT_BOOL : VT_I2);
    }
    SHORT Get() const { return bool_ ? static_cast<SHORT>(temp_.boolVal != 0) : temp_.iVal; }
    void Finish() {}

private:
    bool bool_ = false;
};

template <>
class Slot<BYTE> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) { return LoadValue(arg, VT_UI1); }
    BYTE Get() const { return temp_.bVal; }
    void Finish() {}
};

template <>
class Slot<double> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) { return LoadValue(arg, VT_R8); }
    double Get() const { return temp_.dblVal; }
    void Finish() {}
};

template <>
class Slot<float> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) { return LoadValue(arg, VT_R4); }
    float Get() const { return temp_.fltVal; }
    void Finish() {}
};

// VTS_BSTR for an ANSI member parameter: converted up to the first NUL.
template <>
class Slot<const char*> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) {
        HRESULT hr = LoadValue(arg, VT_BSTR);
        if (SUCCEEDED(hr))
            text_ = BstrToAnsi(temp_.bstrVal);
        return hr;
    }
    const char* Get() const { return text_.c_str(); }
    void Finish() {}

private:
    std::string text_;
};

// VTS_BSTR for a UTF-16 member parameter: the string itself.
template <>
class Slot<const OLECHAR*> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) { return LoadValue(arg, VT_BSTR); }
    const OLECHAR* Get() const { return temp_.bstrVal; }
    void Finish() {}
};

template <>
class Slot<OLECHAR*> : public Slot<const OLECHAR*> {
public:
    OLECHAR* Get() const { return temp_.bstrVal; }
};

template <>
class Slot<BSTR*> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) { return LoadRef(arg, VT_BSTR, reinterpret_cast<void**>(&ref_)); }
    BSTR* Get() const { return ref_; }
    void Finish() {}

private:
    BSTR* ref_ = nullptr;
};

// VTS_PI4 (and VTS_PBOOL, whose VARIANT_BOOL is widened to BOOL and written
// back after the call).
template <>
class Slot<LONG*> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE code) {
        if ((code & ~VT_BYREF) == VT_BOOL) {
            HRESULT hr = LoadRef(arg, VT_BOOL, reinterpret_cast<void**>(&boolRef_));
            if (SUCCEEDED(hr))
                wide_ = *boolRef_ != 0 ? 1 : 0;
            return hr;
        }
        return LoadRef(arg, VT_I4, reinterpret_cast<void**>(&ref_));
    }
    LONG* Get() { return boolRef_ != nullptr ? &wide_ : ref_; }
    void Finish() {
        if (boolRef_ != nullptr)
            *boolRef_ = wide_ != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    }

private:
    LONG* ref_ = nullptr;
    VARIANT_BOOL* boolRef_ = nullptr;
    LONG wide_ = 0;
};

template <>
class Slot<SHORT*> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) { return LoadRef(arg, VT_I2, reinterpret_cast<void**>(&ref_)); }
    SHORT* Get() const { return ref_; }
    void Finish() {}

private:
    SHORT* ref_ = nullptr;
};

template <>
class Slot<VARIANT*> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) {
        ref_ = arg.vt == (VT_BYREF | VT_VARIANT) ? arg.pvarVal : &arg;
        return S_OK;
    }
    VARIANT* Get() const { return ref_; }
    void Finish() {}

private:
    VARIANT* ref_ = nullptr;
};

template <>
class Slot<VARIANT> : public Slot<VARIANT*> {
public:
    const VARIANT& Get() const { return *Slot<VARIANT*>::Get(); }
};

template <>
class Slot<IDispatch*> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) { return LoadValue(arg, VT_DISPATCH); }
    IDispatch* Get() const { return temp_.pdispVal; }
    void Finish() {}
};

template <>
class Slot<IUnknown*> : public SlotBase {
public:
    HRESULT Load(VARIANT& arg, VARTYPE) { return LoadValue(arg, VT_UNKNOWN); }
    IUnknown* Get() const { return temp_.punkVal; }
    void Finish() {}
};

// Stores a member's result as vt. A BSTR result is handed over (the member
// allocated it); it is freed when the caller wants no result.
void StoreResult(LONG value, VARTYPE vt, VARIANT* out);
void StoreResult(double value, VARTYPE vt, VARIANT* out);
void StoreResult(BSTR value, VARTYPE vt, VARIANT* out);
void StoreResult(const VARIANT& value, VARTYPE vt, VARIANT* out);
void StoreResult(IDispatch* value, VARTYPE vt, VARIANT* out);
inline void StoreResult(SHORT value, VARTYPE vt, VARIANT* out) {
    StoreResult(static_cast<LONG>(value), vt, out);
}
inline void StoreResult(BYTE value, VARTYPE vt, VARIANT* out) {
    StoreResult(static_cast<LONG>(value), vt, out);
}
inline void StoreResult(float value, VARTYPE vt, VARIANT* out) {
    StoreResult(static_cast<double>(value), vt, out);
}

// Checks the number of positional arguments against the parameter string;
// fills codes with one VARTYPE per parameter (VT_BYREF for 0x40 codes).
HRESULT CheckArguments(const char* params, std::size_t arity, const DISPPARAMS* dp, VARTYPE* codes);

template <class Tuple>
struct TupleOfSlots;
template <class... A>
struct TupleOfSlots<std::tuple<A...>> {
    using type = std::tuple<Slot<A>...>;
};

template <class Tuple, std::size_t... I>
HRESULT LoadSlots(Tuple& slots, DISPPARAMS* dp, const VARTYPE* codes, UINT* puArgErr,
                  std::index_sequence<I...>) {
    HRESULT hr = S_OK;
    UINT failed = 0;
    // Positional argument i is rgvarg[cArgs - 1 - i]; loading stops at the
    // first argument that does not convert.
    bool ok = ((hr = std::get<I>(slots).Load(dp->rgvarg[dp->cArgs - 1 - I], codes[I]),
                SUCCEEDED(hr) ? true : (failed = dp->cArgs - 1 - I, false)) &&
               ...);
    if (!ok && puArgErr != nullptr)
        *puArgErr = failed;
    return hr;
}

// Calls (self->*Fn)(args...) with the arguments of dp and stores the result.
template <class T, auto Fn>
HRESULT CallMember(T* self, const char* params, VARTYPE vtResult, DISPPARAMS* dp, VARIANT* result,
                   UINT* puArgErr) {
    using Traits = MemberTraits<decltype(Fn)>;
    using Slots = typename TupleOfSlots<typename Traits::Args>::type;
    constexpr std::size_t kCount = Traits::kArity;
    VARTYPE codes[kCount + 1] = {};
    HRESULT hr = CheckArguments(params, kCount, dp, codes);
    if (FAILED(hr))
        return hr;
    Slots slots;
    hr = LoadSlots(slots, dp, codes, puArgErr, std::make_index_sequence<kCount>{});
    if (FAILED(hr))
        return hr;
    auto call = [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
        return (self->*Fn)(std::get<I>(slots).Get()...);
    };
    if constexpr (std::is_void_v<typename Traits::Result>) {
        call(std::make_index_sequence<kCount>{});
        if (result != nullptr)
            result->vt = VT_EMPTY;
    } else {
        auto value = call(std::make_index_sequence<kCount>{});
        StoreResult(value, vtResult, result);
    }
    std::apply([](auto&... s) { (s.Finish(), ...); }, slots);
    return S_OK;
}

HRESULT CheckMethodFlags(WORD wFlags, const DISPPARAMS* dp);

template <class T, auto Fn>
HRESULT InvokeMethod(CCmdTarget* target, const AFX_DISPMAP_ENTRY& entry, WORD wFlags, DISPPARAMS* dp,
                     VARIANT* result, UINT* puArgErr) {
    HRESULT hr = CheckMethodFlags(wFlags, dp);
    if (FAILED(hr))
        return hr;
    return CallMember<T, Fn>(static_cast<T*>(target), entry.lpszParams, entry.vt, dp, result, puArgErr);
}

// How a property call is to be served: get, put, or the error to return.
enum class PropertyCall { Get, Put };
HRESULT CheckPropertyFlags(WORD wFlags, const DISPPARAMS* dp, PropertyCall* call);

// A setter used as "not supported" takes no argument (SetNotSupported).
template <class T, auto Set>
constexpr bool kSetterTakesNoArgument = MemberTraits<decltype(Set)>::kArity == 0;

template <class T, auto Get, auto Set>
HRESULT InvokeProperty(CCmdTarget* target, const AFX_DISPMAP_ENTRY& entry, WORD wFlags, DISPPARAMS* dp,
                       VARIANT* result, UINT* puArgErr) {
    PropertyCall call;
    HRESULT hr = CheckPropertyFlags(wFlags, dp, &call);
    if (FAILED(hr))
        return hr;
    T* self = static_cast<T*>(target);
    if (call == PropertyCall::Get) {
        if constexpr (MemberTraits<decltype(Get)>::kArity == 0 &&
                      std::is_void_v<typename MemberTraits<decltype(Get)>::Result>) {
            (self->*Get)();
            return DISP_E_MEMBERNOTFOUND;
        } else {
            DISPPARAMS none = {nullptr, nullptr, 0, 0};
            return CallMember<T, Get>(self, "", entry.vt, &none, result, puArgErr);
        }
    }
    if constexpr (kSetterTakesNoArgument<T, Set>) {
        (self->*Set)();
        return DISP_E_MEMBERNOTFOUND;
    } else {
        // The put value is rgvarg[0]; the setter sees it as its only argument.
        const char code[2] = {static_cast<char>(entry.vt), 0};
        DISPPARAMS one = {dp->rgvarg, nullptr, 1, 0};
        return CallMember<T, Set>(self, code, VT_EMPTY, &one, nullptr, puArgErr);
    }
}

template <class T, auto Fn>
HRESULT InvokeSink(CCmdTarget* target, const AFX_EVENTSINKMAP_ENTRY& entry, DISPPARAMS* dp, BOOL* pbHandled,
                   UINT* puArgErr) {
    using Result = typename MemberTraits<decltype(Fn)>::Result;
    VARIANT handled;
    handled.vt = VT_EMPTY;
    HRESULT hr = CallMember<T, Fn>(static_cast<T*>(target), entry.lpszParams,
                                   std::is_void_v<Result> ? VT_EMPTY : VT_I4, dp, &handled, puArgErr);
    // A handler returning BOOL tells whether it handled the event.
    if (pbHandled != nullptr)
        *pbHandled = std::is_void_v<Result> || handled.lVal != 0;
    return hr;
}

}  // namespace detail
}  // namespace vt::ole

// ---- dispatch maps ----

#define DECLARE_DISPATCH_MAP()                          \
protected:                                              \
    static const AFX_DISPMAP_ENTRY vtDispatchEntries[]; \
    static const AFX_DISPMAP vtDispatchMap;             \
                                                        \
public:                                                 \
    static const AFX_DISPMAP* GetThisDispatchMap();     \
    const AFX_DISPMAP* GetDispatchMap() const override; \
                                                        \
protected:

#define BEGIN_DISPATCH_MAP(theClass, baseClass)                                    \
    const AFX_DISPMAP* theClass::GetThisDispatchMap() {                            \
        return &theClass::vtDispatchMap;                                           \
    }                                                                              \
    const AFX_DISPMAP* theClass::GetDispatchMap() const {                          \
        return &theClass::vtDispatchMap;                                           \
    }                                                                              \
    const AFX_DISPMAP theClass::vtDispatchMap = {&baseClass::GetThisDispatchMap,   \
                                                 &theClass::vtDispatchEntries[0]}; \
    const AFX_DISPMAP_ENTRY theClass::vtDispatchEntries[] = {
#define END_DISPATCH_MAP()                                            \
    { nullptr, DISPID_UNKNOWN, nullptr, VT_EMPTY, 0, FALSE, nullptr } \
    }                                                                 \
    ;

#define DISP_FUNCTION(theClass, szExternalName, pfnMember, vtRetVal, vtsParams) \
    {szExternalName,                                                            \
     DISPID_UNKNOWN,                                                            \
     vtsParams,                                                                 \
     vtRetVal,                                                                  \
     afxDispMethod,                                                             \
     FALSE,                                                                     \
     &::vt::ole::detail::InvokeMethod<theClass, &theClass::pfnMember>},
#define DISP_FUNCTION_ID(theClass, szExternalName, dispid, pfnMember, vtRetVal, vtsParams) \
    {szExternalName,                                                                       \
     dispid,                                                                               \
     vtsParams,                                                                            \
     vtRetVal,                                                                             \
     afxDispMethod,                                                                        \
     FALSE,                                                                                \
     &::vt::ole::detail::InvokeMethod<theClass, &theClass::pfnMember>},
#define DISP_PROPERTY_EX(theClass, szExternalName, pfnGet, pfnSet, vtPropType) \
    {szExternalName,                                                           \
     DISPID_UNKNOWN,                                                           \
     "",                                                                       \
     vtPropType,                                                               \
     afxDispProperty,                                                          \
     ::vt::ole::detail::kSetterTakesNoArgument<theClass, &theClass::pfnSet>,   \
     &::vt::ole::detail::InvokeProperty<theClass, &theClass::pfnGet, &theClass::pfnSet>},
#define DISP_PROPERTY_EX_ID(theClass, szExternalName, dispid, pfnGet, pfnSet, vtPropType) \
    {szExternalName,                                                                      \
     dispid,                                                                              \
     "",                                                                                  \
     vtPropType,                                                                          \
     afxDispProperty,                                                                     \
     ::vt::ole::detail::kSetterTakesNoArgument<theClass, &theClass::pfnSet>,              \
     &::vt::ole::detail::InvokeProperty<theClass, &theClass::pfnGet, &theClass::pfnSet>},
// The standard About box method; calls the control's AboutBox().
#define DISP_STOCKFUNC_ABOUTBOX() \
    {"AboutBox",                  \
     DISPID_ABOUTBOX,             \
     VTS_NONE,                    \
     VT_EMPTY,                    \
     afxDispMethod,               \
     FALSE,                       \
     &::vt::ole::detail::InvokeMethod<COleControl, &COleControl::AboutBox>},

// ---- event maps ----

#define DECLARE_EVENT_MAP()                           \
protected:                                            \
    static const AFX_EVENTMAP_ENTRY vtEventEntries[]; \
    static const AFX_EVENTMAP vtEventMap;             \
                                                      \
public:                                               \
    static const AFX_EVENTMAP* GetThisEventMap();     \
    const AFX_EVENTMAP* GetEventMap() const override; \
                                                      \
protected:

#define BEGIN_EVENT_MAP(theClass, baseClass)                                                               \
    const AFX_EVENTMAP* theClass::GetThisEventMap() {                                                      \
        return &theClass::vtEventMap;                                                                      \
    }                                                                                                      \
    const AFX_EVENTMAP* theClass::GetEventMap() const {                                                    \
        return &theClass::vtEventMap;                                                                      \
    }                                                                                                      \
    const AFX_EVENTMAP theClass::vtEventMap = {&baseClass::GetThisEventMap, &theClass::vtEventEntries[0]}; \
    const AFX_EVENTMAP_ENTRY theClass::vtEventEntries[] = {
#define EVENT_CUSTOM(pszName, pfnFire, vtsParams) {pszName, DISPID_UNKNOWN, vtsParams},
#define EVENT_CUSTOM_ID(pszName, dispid, pfnFire, vtsParams) {pszName, dispid, vtsParams},
#define END_EVENT_MAP()                  \
    { nullptr, DISPID_UNKNOWN, nullptr } \
    }                                    \
    ;
// The parameter string argument of COleControl::FireEvent.
#define EVENT_PARAM(vtsParams) (BYTE*)(vtsParams)

// ---- event-sink maps (containers) ----

#define DECLARE_EVENTSINK_MAP()                               \
protected:                                                    \
    static const AFX_EVENTSINKMAP_ENTRY vtEventSinkEntries[]; \
    static const AFX_EVENTSINKMAP vtEventSinkMap;             \
                                                              \
public:                                                       \
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();     \
    const AFX_EVENTSINKMAP* GetEventSinkMap() const override; \
                                                              \
protected:

#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                          \
    const AFX_EVENTSINKMAP* theClass::GetThisEventSinkMap() {                             \
        return &theClass::vtEventSinkMap;                                                 \
    }                                                                                     \
    const AFX_EVENTSINKMAP* theClass::GetEventSinkMap() const {                           \
        return &theClass::vtEventSinkMap;                                                 \
    }                                                                                     \
    const AFX_EVENTSINKMAP theClass::vtEventSinkMap = {&baseClass::GetThisEventSinkMap,   \
                                                       &theClass::vtEventSinkEntries[0]}; \
    const AFX_EVENTSINKMAP_ENTRY theClass::vtEventSinkEntries[] = {
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams) \
    {id, dispid, vtsParams, &::vt::ole::detail::InvokeSink<theClass, &theClass::pfnHandler>},
#define END_EVENTSINK_MAP()                 \
    { 0, DISPID_UNKNOWN, nullptr, nullptr } \
    }                                       \
    ;
