// One control of a page: created by class ID from the platform root's
// registry as a child window control of the page container's window, its
// members described from its type library, called by name with values the
// page gives (JSON), and its events, with their parameters named as the
// type library names them, handed to a callback in the order the control
// fires them. Used on the container's thread only.
#pragma once

#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vthost::page {

using Json = nlohmann::json;

// A failure of a call into a control: the HRESULT and a text saying what
// went wrong (the control's exception text when it gave one).
struct CallError {
    HRESULT hr = S_OK;
    std::string text;
    Json ToJson() const;
};

// Takes a string the container hands over by other means than JSON text:
// true with `*out` set to what stands for it, false to leave it as text.
using LongStringFn = std::function<bool(const OLECHAR* text, size_t length, Json* out)>;

// Takes a string an event passes by reference: true with the string taken
// from `*slot` (which is left null) and `*out` set to what stands for it,
// false to leave it where it is.
using TakeStringFn = std::function<bool(BSTR* slot, Json* out)>;

class PageControl {
public:
    struct Param {
        std::string name;
        VARTYPE vt = VT_EMPTY;  // the pointed-to type for a by-reference one
        bool byRef = false;
    };
    struct Member {
        std::string name;
        DISPID id = 0;
        bool property = false;
        bool readOnly = false;
        std::vector<Param> params;
    };

    // The event as the type library describes it and its arguments in order.
    using EventFn = std::function<void(const Member& event, Json args)>;

    ~PageControl();
    PageControl(const PageControl&) = delete;
    PageControl& operator=(const PageControl&) = delete;

    // Creates the control of `clsid` as child `id` of `parent` at `rect`
    // (hidden unless `visible`) and connects its events. nullptr with `why`
    // set when it cannot.
    static std::unique_ptr<PageControl> Create(const CLSID& clsid, CWnd* parent, UINT id, const RECT& rect,
                                               bool visible, EventFn onEvent, std::string* why);

    // {"methods": [...], "properties": {name: {"readOnly": bool}},
    //  "events": {name: [parameter names]}}
    Json Describe() const;
    // The current value of every property the page may assign, by name (a
    // read-only one is read on its own with Get); a property whose read
    // fails is left out.
    Json ReadProperties();
    // The current value of property `name`.
    bool Get(const std::string& name, Json* value, CallError* error);

    // Calls method `name` with `args` (a JSON array; an element
    // {"$ref": true, "value": v} is a by-reference holder). On success
    // `*result` is the result and `*refs` maps the argument index of each
    // holder to its final value.
    bool Call(const std::string& name, const Json& args, Json* result, Json* refs, CallError* error);
    // `args` of method `name` as the call will use them: each value (a
    // holder's too) converted to its parameter's declared type the way the
    // dispatch converts it (123 -> "123" for a string, "7" -> 7 for a
    // number); holders keep their shape, arguments past the declared ones
    // and parameters of any type stay as given. false with
    // DISP_E_TYPEMISMATCH and the argument's number for a value that has no
    // such conversion.
    bool Typed(const std::string& name, const Json& args, Json* typed, CallError* error) const;
    bool Put(const std::string& name, const Json& value, CallError* error);

    // Where strings of results, holders, properties and events may go
    // instead of into the JSON text.
    void SetLongStringHandler(LongStringFn fn) { m_longString = std::move(fn); }
    // Where strings that events pass by reference may go, without a copy:
    // the handler of an event may replace such a string, and the control
    // frees what the parameter holds once the event returns, so a body
    // given to Done changes hands here.
    void SetStringTaker(TakeStringFn fn) { m_takeString = std::move(fn); }

    HWND Window() const;
    const Member* Find(const std::string& name) const;

private:
    class Sink;
    PageControl() = default;
    bool Load(std::string* why);
    void OnEvent(DISPID id, DISPPARAMS* params);

    CWnd m_wnd;
    IDispatch* m_dispatch = nullptr;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
    Sink* m_sink = nullptr;
    std::vector<Member> m_members;
    std::vector<Member> m_events;
    EventFn m_onEvent;
    LongStringFn m_longString;
    TakeStringFn m_takeString;
};

// JSON of a VARIANT (by-reference values are followed) and the reverse.
// Strings cross as UTF-16 text (UTF-8 in JSON) character for character,
// unless `longString` takes them.
Json VariantToJson(const VARIANT& v, const LongStringFn& longString = {});
HRESULT JsonToVariant(const Json& value, VARIANT* out);
std::string Utf8Of(const OLECHAR* text, size_t length);
BSTR BstrOfUtf8(const std::string& text);

}  // namespace vthost::page
