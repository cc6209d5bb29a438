// The in-memory model of a type library and its binary form (what a
// module's TYPELIB resource holds). LoadTypeLib decodes it; the vttlb build
// tool (tools/vttlb) compiles a declarative source into it and encodes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ole/Interfaces.h"

namespace vt::ole::tlb {

struct Param {
    std::string name;
    VARTYPE vt = VT_EMPTY;  // VT_BYREF | base type for by-reference parameters
    WORD flags = 0;         // PARAMFLAG_*
};

// A method (invkind INVOKE_FUNC) or a property accessor of a dispinterface.
struct Func {
    DISPID id = DISPID_UNKNOWN;
    std::string name;
    std::string helpString;
    VARTYPE result = VT_VOID;
    INVOKEKIND invkind = INVOKE_FUNC;
    WORD flags = 0;  // FUNCFLAG_*
    std::vector<Param> params;
};

// A property of a dispinterface (a VAR_DISPATCH variable).
struct Var {
    DISPID id = DISPID_UNKNOWN;
    std::string name;
    std::string helpString;
    VARTYPE vt = VT_EMPTY;
    WORD flags = 0;  // VARFLAG_*
};

struct ImplRef {
    std::string name;  // name of a type of the same library
    int flags = 0;     // IMPLTYPEFLAG_*
    int index = -1;    // index of that type, resolved after parsing/loading
};

struct TypeDef {
    TYPEKIND kind = TKIND_DISPATCH;
    GUID guid = GUID_NULL;
    std::string name;
    std::string helpString;
    WORD flags = 0;  // TYPEFLAG_*
    WORD major = 0;
    WORD minor = 0;
    std::vector<Var> vars;
    std::vector<Func> funcs;
    std::vector<ImplRef> impls;
};

struct Library {
    GUID guid = GUID_NULL;
    std::string name;
    std::string helpString;
    std::string helpFile;
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    WORD flags = 0;  // LIBFLAG_*
    std::vector<TypeDef> types;
};

// A parse or decode failure, with the 1-based line for source errors.
struct Error {
    int line = 0;
    std::string message;
};

// The binary form: a magic header, then the model in little-endian
// length-prefixed fields. Decode checks every length against the buffer and
// every reference against the types present.
std::vector<std::uint8_t> Encode(const Library& lib);
std::optional<Library> Decode(std::span<const std::uint8_t> bytes, Error* error);

// Index of a type by name (case-insensitive), or -1.
int FindType(const Library& lib, std::string_view name);

}  // namespace vt::ole::tlb
