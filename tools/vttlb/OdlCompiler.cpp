// The type-library source compiler: a recursive-descent parser, over the
// tools' shared lexer, of the format described in OdlCompiler.h.
#include "OdlCompiler.h"

#include <cctype>
#include <cstring>
#include <set>

#include "lexer/Lexer.h"
#include "ole/OleInternal.h"

namespace vt::ole::tlb {

namespace {

using vt::lex::CompileError;
using vt::lex::Lexer;
using vt::lex::Token;
using vt::lex::TokenKind;

// The punctuation of the source; '-' starts a negative attribute value.
constexpr const char* kOdlPunct = "[](){},;:*-";

// ---- parser ----

struct Attr {
    std::string name;
    std::string value;  // string, raw or number text
    // Set for numbers and for the names in kNamedIds. A negative value is stored with its sign, so
    // id(-4) gives value "-4" and number -4.
    long long number = 0;
    bool hasValue = false;
};

struct NamedId {
    const char* name;
    DISPID id;
};
// Names accepted in place of a number as an attribute value. The match is case-sensitive, and
// ParseAttrs stores the matching id in Attr::number.
const NamedId kNamedIds[] = {
    {"DISPID_VALUE", DISPID_VALUE},     {"DISPID_UNKNOWN", DISPID_UNKNOWN},
    {"DISPID_NEWENUM", DISPID_NEWENUM}, {"DISPID_ABOUTBOX", DISPID_ABOUTBOX},
    {"DISPID_REFRESH", DISPID_REFRESH}, {"DISPID_DOCLICK", DISPID_DOCLICK},
};

struct NamedType {
    const char* name;
    VARTYPE vt;
};
// Type names as the source spells them, matched by exact case. ParseType uses VT_EMPTY to mean
// "not found", so no entry here may map to it.
const NamedType kNamedTypes[] = {
    {"boolean", VT_BOOL},    {"VARIANT_BOOL", VT_BOOL},  {"short", VT_I2},         {"long", VT_I4},
    {"int", VT_I4},          {"float", VT_R4},           {"double", VT_R8},        {"BSTR", VT_BSTR},
    {"VARIANT", VT_VARIANT}, {"IDispatch", VT_DISPATCH}, {"IUnknown", VT_UNKNOWN}, {"SCODE", VT_ERROR},
    {"HRESULT", VT_HRESULT}, {"DATE", VT_DATE},          {"CURRENCY", VT_CY},      {"BYTE", VT_UI1},
    {"char", VT_I1},         {"void", VT_VOID},          {"OLE_COLOR", VT_UI4},    {"OLE_HANDLE", VT_I4},
};

// Reads the source in one pass with a single token of lookahead, cur_. Errors are not thrown: the
// first one is kept in ok_ and error_, and the parsing loops test ok_ so that they end soon after
// a failure. An object serves one Run, since the lexer's position is not reset.
class Parser {
public:
    // Loads the first token, because the parse methods expect cur_ to hold the next unread token.
    // If the lexer rejects that token, ok_ is already false when Run starts.
    explicit Parser(std::string_view src) : lex_("", std::string(src), nullptr, nullptr, kOdlPunct) {
        Advance();
    }

    // Gives the library only if parsing and Resolve both succeeded. Otherwise it returns nullopt
    // and copies the first error out, unless error is null. On success *error is left untouched.
    std::optional<Library> Run(Error* error) {
        Library lib;
        bool haveLibrary = false;
        while (ok_ && cur_.kind != TokenKind::End) {
            // Attributes come before the keyword they belong to, so they are collected here and
            // handed to ParseLibrary. Those in front of an importlib are dropped.
            std::vector<Attr> attrs;
            if (IsPunct("["))
                attrs = ParseAttrs();
            if (!ok_)
                break;
            if (IsIdent("library")) {
                if (haveLibrary) {
                    Fail("only one library per source");
                    break;
                }
                Advance();
                ParseLibrary(attrs, &lib);
                haveLibrary = true;
            } else if (IsIdent("importlib")) {
                SkipImportlib();
            } else {
                Fail("expected 'library', found '" + cur_.text + "'");
            }
        }
        // Reached with no library when the source is empty or holds nothing but importlib lines.
        if (ok_ && !haveLibrary)
            Fail("no library in the source");
        // Waits until all types are parsed, so that a coclass may name a dispinterface declared
        // further down.
        if (ok_)
            Resolve(&lib);
        if (!ok_) {
            if (error != nullptr)
                *error = error_;
            return std::nullopt;
        }
        return lib;
    }

private:
    // Once a source has failed, reads no further: every later token is End.
    void Advance() {
        if (!ok_) {
            cur_ = Token{};
            cur_.pos.line = error_.line;
            return;
        }
        try {
            cur_ = lex_.next();
            if (cur_.kind == TokenKind::String)
                cur_.text = vt::lex::utf16ToUtf8(cur_.str);
        } catch (const CompileError& e) {
            // The line is put into cur_ before the call because Fail takes its line from there.
            // Without this the error would be reported at the previous token.
            cur_ = Token{};
            cur_.pos.line = e.pos().line;
            Fail(e.message());
        }
    }
    // Checks the kind as well as the text, so a quoted string holding ";" is not mistaken for the
    // punctuation.
    bool IsPunct(const char* p) const { return cur_.kind == TokenKind::Punct && cur_.text == p; }
    bool IsIdent(const char* p) const { return cur_.kind == TokenKind::Identifier && cur_.text == p; }
    // Keeps the first error and ignores later ones, which are often mere consequences of it. The
    // line recorded is that of cur_, so call this before advancing past the offending token.
    void Fail(const std::string& message) {
        if (ok_) {
            ok_ = false;
            error_.line = cur_.pos.line;
            error_.message = message;
        }
    }
    // Does nothing once parsing has failed, which lets callers chain several calls without testing
    // ok_ between them.
    void Expect(const char* p) {
        if (!ok_)
            return;
        if (!IsPunct(p)) {
            Fail(std::string("expected '") + p + "', found '" + cur_.text + "'");
            return;
        }
        Advance();
    }
    // Returns an empty string on failure. Callers that go on to use the name test ok_ first.
    std::string ExpectIdent(const char* what) {
        if (!ok_)
            return {};
        if (cur_.kind != TokenKind::Identifier) {
            Fail(std::string("expected ") + what + ", found '" + cur_.text + "'");
            return {};
        }
        std::string name = cur_.text;
        Advance();
        return name;
    }
    void SkipOptionalSemicolon() {
        if (IsPunct(";"))
            Advance();
    }

    // Entered with cur_ on the keyword. The library name in the parentheses is optional and is
    // thrown away: nothing is loaded from it.
    void SkipImportlib() {
        Advance();
        Expect("(");
        if (ok_ && cur_.kind == TokenKind::String)
            Advance();
        Expect(")");
        Expect(";");
    }

    // Entered on "[" and left on the token after "]". An empty list is accepted, and so is a comma
    // just before "]". After an error the list may be incomplete, so callers must look at ok_
    // before relying on it.
    std::vector<Attr> ParseAttrs() {
        std::vector<Attr> attrs;
        Expect("[");
        while (ok_ && !IsPunct("]")) {
            Attr a;
            a.name = ExpectIdent("an attribute");
            if (!ok_)
                break;
            if (cur_.kind == TokenKind::Punct && cur_.text == "(") {
                a.hasValue = true;
                if (a.name == "uuid" || a.name == "version") {
                    // A uuid or version is not made of ordinary tokens, so its text is taken raw.
                    // This must come before Advance: cur_ is still "(", and the lexer stands just
                    // behind it. The Advance that follows loads the ")" expected below.
                    a.value = lex_.rawUntil(')');
                    Advance();
                } else {
                    Advance();
                    // The lexer gives '-' as a token of its own, so a negative number arrives in
                    // two parts and is joined here. A '-' before a string or a name is an error.
                    bool negative = IsPunct("-");
                    if (negative)
                        Advance();
                    if (negative && cur_.kind != TokenKind::Number) {
                        Fail("expected a number after '-' for attribute '" + a.name + "'");
                        break;
                    }
                    if (cur_.kind == TokenKind::String || cur_.kind == TokenKind::Number ||
                        cur_.kind == TokenKind::Identifier) {
                        a.value = negative ? "-" + cur_.text : cur_.text;
                        a.number = negative ? -cur_.number : cur_.number;
                        // A bare word is allowed for other attributes and kept as text, but for id
                        // it must be one of kNamedIds. Otherwise a misspelt name would pass as a
                        // number.
                        if (cur_.kind == TokenKind::Identifier) {
                            bool known = false;
                            for (const NamedId& n : kNamedIds)
                                if (cur_.text == n.name) {
                                    a.number = n.id;
                                    known = true;
                                }
                            if (!known && a.name == "id") {
                                Fail("unknown DISPID name '" + cur_.text + "'");
                                break;
                            }
                        }
                        Advance();
                    } else {
                        Fail("expected a value for attribute '" + a.name + "'");
                        break;
                    }
                }
                Expect(")");
            }
            attrs.push_back(a);
            if (IsPunct(","))
                Advance();
            else if (!IsPunct("]"))
                Fail("expected ',' or ']' in attributes, found '" + cur_.text + "'");
        }
        Expect("]");
        return attrs;
    }

    // Returns the first attribute of that name, so a repeated one has no effect, or null if there
    // is none. The pointer refers into attrs and lasts only as long as that vector is alive and
    // unchanged.
    static const Attr* Find(const std::vector<Attr>& attrs, const char* name) {
        for (const Attr& a : attrs)
            if (a.name == name)
                return &a;
        return nullptr;
    }

    // A missing uuid is an error just as a malformed one is. The owner text serves only for the
    // message.
    bool ReadGuid(const std::vector<Attr>& attrs, const std::string& owner, GUID* guid) {
        const Attr* u = Find(attrs, "uuid");
        if (u == nullptr) {
            Fail(owner + " has no uuid");
            return false;
        }
        if (!ParseGuid(u->value, guid)) {
            Fail("malformed uuid '" + u->value + "' of " + owner);
            return false;
        }
        return true;
    }

    // Without a version attribute the caller's values stay as they were. They also stay unchanged
    // when the version is refused.
    void ReadVersion(const std::vector<Attr>& attrs, WORD* major, WORD* minor) {
        const Attr* v = Find(attrs, "version");
        if (v == nullptr)
            return;
        unsigned maj = 0, min = 0;
        char extra = 0;
        // The final %c catches text left over after the minor number: "1.2" converts two items and
        // is accepted, while "1.2x" converts three and is refused. A plain "1" converts one item
        // and leaves the minor number 0.
        int n = std::sscanf(v->value.c_str(), "%u.%u%c", &maj, &min, &extra);
        // The range is checked before the casts to WORD, which would otherwise turn 65536 into 0
        // without notice.
        if (n < 1 || n > 2 || maj > 0xFFFF || min > 0xFFFF) {
            Fail("malformed version '" + v->value + "'");
            return;
        }
        *major = static_cast<WORD>(maj);
        *minor = static_cast<WORD>(min);
    }

    // Entered on the token after the keyword, with the attributes already read by Run. A library
    // needs a name and a uuid; the other attributes are optional.
    void ParseLibrary(const std::vector<Attr>& attrs, Library* lib) {
        lib->name = ExpectIdent("the library name");
        if (!ok_ || !ReadGuid(attrs, "library " + lib->name, &lib->guid))
            return;
        ReadVersion(attrs, &lib->major, &lib->minor);
        if (const Attr* a = Find(attrs, "helpstring"))
            lib->helpString = a->value;
        if (const Attr* a = Find(attrs, "helpfile"))
            lib->helpFile = a->value;
        if (const Attr* a = Find(attrs, "lcid"))
            lib->lcid = static_cast<LCID>(a->number);
        if (Find(attrs, "control") != nullptr)
            lib->flags |= LIBFLAG_FCONTROL;
        if (Find(attrs, "hidden") != nullptr)
            lib->flags |= LIBFLAG_FHIDDEN;
        if (Find(attrs, "restricted") != nullptr)
            lib->flags |= LIBFLAG_FRESTRICTED;
        Expect("{");
        while (ok_ && !IsPunct("}")) {
            // Tested here so that a missing brace is reported as an unclosed library and not as an
            // unexpected token.
            if (cur_.kind == TokenKind::End) {
                Fail("library " + lib->name + " is not closed");
                return;
            }
            if (IsIdent("importlib")) {
                SkipImportlib();
                continue;
            }
            // These belong to the one type that follows, so the vector is made anew on each turn.
            std::vector<Attr> typeAttrs;
            if (IsPunct("["))
                typeAttrs = ParseAttrs();
            if (IsIdent("dispinterface")) {
                Advance();
                ParseDispinterface(typeAttrs, lib);
            } else if (IsIdent("coclass")) {
                Advance();
                ParseCoclass(typeAttrs, lib);
            } else {
                Fail("expected 'dispinterface' or 'coclass', found '" + cur_.text + "'");
            }
        }
        Expect("}");
        SkipOptionalSemicolon();
    }

    // Handles what dispinterfaces and coclasses share. The name must be set beforehand because the
    // uuid errors quote it. Failure shows only in ok_; the callers' next Expect and loop then do
    // nothing.
    void CommonTypeAttrs(const std::vector<Attr>& attrs, TypeDef* t) {
        ReadGuid(attrs, t->name, &t->guid);
        ReadVersion(attrs, &t->major, &t->minor);
        if (const Attr* a = Find(attrs, "helpstring"))
            t->helpString = a->value;
        if (Find(attrs, "hidden") != nullptr)
            t->flags |= TYPEFLAG_FHIDDEN;
        if (Find(attrs, "control") != nullptr)
            t->flags |= TYPEFLAG_FCONTROL;
        if (Find(attrs, "restricted") != nullptr)
            t->flags |= TYPEFLAG_FRESTRICTED;
        if (Find(attrs, "licensed") != nullptr)
            t->flags |= TYPEFLAG_FLICENSED;
        if (Find(attrs, "appobject") != nullptr)
            t->flags |= TYPEFLAG_FAPPOBJECT;
    }

    // A type name with its pointer stars; IDispatch* and IUnknown* count
    // their first star as part of the type.
    VARTYPE ParseType() {
        std::string name = ExpectIdent("a type");
        if (!ok_)
            return VT_EMPTY;
        if (name == "unsigned") {
            std::string next = ExpectIdent("a type after 'unsigned'");
            name = next == "char" ? "BYTE" : next == "long" || next == "int" ? "unsigned long" : next;
        }
        VARTYPE vt = VT_EMPTY;
        for (const NamedType& n : kNamedTypes)
            if (name == n.name)
                vt = n.vt;
        // "unsigned long" is not in kNamedTypes, since that table holds single words. The step
        // above also maps "unsigned int" to this spelling, so both end up as VT_UI4.
        if (name == "unsigned long")
            vt = VT_UI4;
        if (vt == VT_EMPTY) {
            Fail("unknown type '" + name + "'");
            return VT_EMPTY;
        }
        int stars = 0;
        while (IsPunct("*")) {
            ++stars;
            Advance();
        }
        // For these two the variant type already stands for a pointer. IDispatch* therefore has no
        // star left and gives plain VT_DISPATCH, while IDispatch** keeps one and becomes
        // by-reference.
        if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
            if (stars == 0) {
                Fail(name + " must be used as a pointer");
                return VT_EMPTY;
            }
            --stars;
        }
        // Counts what is left after the adjustment above, so long** is refused but IUnknown** is
        // not.
        if (stars > 1) {
            Fail("only one level of reference is supported");
            return VT_EMPTY;
        }
        // VT_BYREF is a flag bit added to the base type: long* gives VT_I4 | VT_BYREF, which is
        // 0x4003. The cast is needed because the operator yields an int.
        return stars == 1 ? static_cast<VARTYPE>(vt | VT_BYREF) : vt;
    }

    // Each member must carry an id; none is assigned automatically. The value returned on failure
    // is a placeholder, and the caller stops on ok_ before using it.
    DISPID MemberId(const std::vector<Attr>& attrs, const std::string& name) {
        const Attr* id = Find(attrs, "id");
        if (id == nullptr) {
            Fail("member " + name + " has no id");
            return DISPID_UNKNOWN;
        }
        return static_cast<DISPID>(id->number);
    }

    // Reads the members into a local TypeDef and appends it to the library at the end. A type left
    // half-read by an error may still be appended, which does no harm because Run then discards
    // the whole library.
    void ParseDispinterface(const std::vector<Attr>& attrs, Library* lib) {
        TypeDef t;
        t.kind = TKIND_DISPATCH;
        t.name = ExpectIdent("the dispinterface name");
        if (!ok_)
            return;
        CommonTypeAttrs(attrs, &t);
        t.flags |= TYPEFLAG_FDISPATCHABLE;
        Expect("{");
        // Tells whether the current member becomes a Var or a Func. It starts at none, so a member
        // before the first heading is an error. Headings may be repeated and may come in either
        // order.
        enum { none, properties, methods } section = none;
        // Both sets span the two sections, so a method cannot reuse the id or the name of a
        // property.
        std::set<DISPID> ids;
        std::set<std::string> names;
        while (ok_ && !IsPunct("}")) {
            if (cur_.kind == TokenKind::End) {
                Fail("dispinterface " + t.name + " is not closed");
                return;
            }
            // Headings are looked for before attributes and types; otherwise ParseType would
            // reject them as unknown type names.
            if (IsIdent("properties") || IsIdent("methods")) {
                section = cur_.text == "properties" ? properties : methods;
                Advance();
                Expect(":");
                continue;
            }
            std::vector<Attr> memberAttrs;
            if (IsPunct("["))
                memberAttrs = ParseAttrs();
            if (section == none) {
                Fail("member outside 'properties:' or 'methods:'");
                return;
            }
            VARTYPE vt = ParseType();
            std::string name = ExpectIdent("a member name");
            if (!ok_)
                return;
            DISPID id = MemberId(memberAttrs, name);
            // Automation member names are not case-sensitive, so the duplicate check uses a
            // lower-case copy: "Caption" and "caption" clash. The spelling in the source is what
            // gets stored.
            std::string lower;
            for (char c : name)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!ok_)
                return;
            if (!ids.insert(id).second) {
                Fail("duplicate id " + std::to_string(id) + " in " + t.name);
                return;
            }
            if (!names.insert(lower).second) {
                Fail("duplicate member name " + name + " in " + t.name);
                return;
            }
            std::string help;
            if (const Attr* a = Find(memberAttrs, "helpstring"))
                help = a->value;
            bool hidden = Find(memberAttrs, "hidden") != nullptr;
            if (section == properties) {
                Var v;
                v.id = id;
                v.name = name;
                v.helpString = help;
                v.vt = vt;
                if (Find(memberAttrs, "readonly") != nullptr)
                    v.flags |= VARFLAG_FREADONLY;
                if (hidden)
                    v.flags |= VARFLAG_FHIDDEN;
                if (Find(memberAttrs, "bindable") != nullptr)
                    v.flags |= VARFLAG_FBINDABLE;
                t.vars.push_back(v);
                Expect(";");
            } else {
                Func f;
                f.id = id;
                f.name = name;
                f.helpString = help;
                // The type read before the name is the return type here, where for a property it
                // is the type of the value.
                f.result = vt;
                if (hidden)
                    f.flags |= FUNCFLAG_FHIDDEN;
                // If both attributes are present, propget wins. With neither, invkind keeps the
                // initial value that Func gives it.
                if (Find(memberAttrs, "propget") != nullptr)
                    f.invkind = INVOKE_PROPERTYGET;
                else if (Find(memberAttrs, "propput") != nullptr)
                    f.invkind = INVOKE_PROPERTYPUT;
                // Must run before the push_back, which stores a copy: parameters added to f
                // afterwards would be lost.
                ParseParams(&f);
                t.funcs.push_back(f);
                Expect(";");
            }
        }
        Expect("}");
        SkipOptionalSemicolon();
        lib->types.push_back(std::move(t));
    }

    // Appends to f->params in source order. Both "()" and "(void)" mean no parameters. The
    // function name must already be set, as an error message uses it.
    void ParseParams(Func* f) {
        Expect("(");
        // A list that begins with the word void must hold nothing else, so the next token has to
        // be ")".
        if (IsIdent("void")) {
            Advance();
            Expect(")");
            return;
        }
        while (ok_ && !IsPunct(")")) {
            std::vector<Attr> attrs;
            if (IsPunct("["))
                attrs = ParseAttrs();
            Param p;
            p.vt = ParseType();
            p.name = ExpectIdent("a parameter name");
            if (!ok_)
                return;
            // Refuses plain void only. With a star the type also carries VT_BYREF and no longer
            // equals VT_VOID.
            if (p.vt == VT_VOID) {
                Fail("parameter " + p.name + " cannot be void");
                return;
            }
            if (Find(attrs, "in") != nullptr)
                p.flags |= PARAMFLAG_FIN;
            if (Find(attrs, "out") != nullptr)
                p.flags |= PARAMFLAG_FOUT;
            if (Find(attrs, "optional") != nullptr)
                p.flags |= PARAMFLAG_FOPT;
            if (Find(attrs, "retval") != nullptr)
                p.flags |= PARAMFLAG_FRETVAL;
            f->params.push_back(p);
            if (IsPunct(","))
                Advance();
            else if (!IsPunct(")"))
                Fail("expected ',' or ')' in the parameters of " + f->name);
        }
        Expect(")");
    }

    // Reads the interfaces a coclass offers. Whether they exist is not checked here, because they
    // may be declared later; Resolve does that.
    void ParseCoclass(const std::vector<Attr>& attrs, Library* lib) {
        TypeDef t;
        t.kind = TKIND_COCLASS;
        t.name = ExpectIdent("the coclass name");
        if (!ok_)
            return;
        CommonTypeAttrs(attrs, &t);
        // A coclass can be created unless the source says otherwise.
        if (Find(attrs, "noncreatable") == nullptr)
            t.flags |= TYPEFLAG_FCANCREATE;
        Expect("{");
        while (ok_ && !IsPunct("}")) {
            if (cur_.kind == TokenKind::End) {
                Fail("coclass " + t.name + " is not closed");
                return;
            }
            std::vector<Attr> implAttrs;
            if (IsPunct("["))
                implAttrs = ParseAttrs();
            // Either keyword is accepted, but Resolve demands that the name belong to a
            // dispinterface in this library.
            if (!IsIdent("dispinterface") && !IsIdent("interface")) {
                Fail("expected 'dispinterface' in coclass " + t.name);
                return;
            }
            Advance();
            // Holds just the name and flags for now. Its index is filled in by Resolve.
            ImplRef ref;
            ref.name = ExpectIdent("an interface name");
            if (Find(implAttrs, "default") != nullptr)
                ref.flags |= IMPLTYPEFLAG_FDEFAULT;
            if (Find(implAttrs, "source") != nullptr)
                ref.flags |= IMPLTYPEFLAG_FSOURCE;
            if (Find(implAttrs, "restricted") != nullptr)
                ref.flags |= IMPLTYPEFLAG_FRESTRICTED;
            t.impls.push_back(ref);
            Expect(";");
        }
        Expect("}");
        SkipOptionalSemicolon();
        lib->types.push_back(std::move(t));
    }

    // Runs once, after parsing has succeeded. It first makes sure that type names are unique,
    // ignoring case, and then turns each coclass reference from a name into an index.
    void Resolve(Library* lib) {
        std::set<std::string> names;
        for (const TypeDef& t : lib->types) {
            std::string lower;
            for (char c : t.name)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!names.insert(lower).second) {
                // Written directly instead of through Fail, which would report the line of the
                // last token read. Types do not record where they were declared, so the line is
                // given as 0.
                error_ = {0, "duplicate type name " + t.name};
                ok_ = false;
                return;
            }
        }
        for (TypeDef& t : lib->types) {
            for (ImplRef& r : t.impls) {
                // The index is a position in lib->types, so the vector must keep its order from
                // here on.
                r.index = FindType(*lib, r.name);
                // The negative check has to come first, since a negative index cast to size_t
                // would reach far outside the vector. A coclass that names another coclass is
                // refused here too.
                if (r.index < 0 || lib->types[static_cast<std::size_t>(r.index)].kind != TKIND_DISPATCH) {
                    error_ = {0, "coclass " + t.name + " names unknown dispinterface " + r.name};
                    ok_ = false;
                    return;
                }
            }
        }
    }

    Lexer lex_;
    // The next token to be parsed. The lexer has already read past it, which is why rawUntil
    // starts behind it.
    Token cur_;
    bool ok_ = true;
    // Meaningful only while ok_ is false.
    Error error_;
};

}  // namespace

// Each call builds its own Parser, so no state carries over from one source to the next.
std::optional<Library> Compile(std::string_view source, Error* error) {
    return Parser(source).Run(error);
}

}  // namespace vt::ole::tlb
