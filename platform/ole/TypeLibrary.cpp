// ITypeLib and ITypeInfo over the type-library model.
#include "ole/TypeLibrary.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ole/ComApi.h"

// Returned by GetDllEntry and AddressOfMember, as no type here has entry points in a DLL.
#define TYPE_E_BADMODULEKIND ((HRESULT)0x800288BDL)
// Returned when an operation does not fit the type's kind, such as creating an instance of a
// dispinterface.
#define TYPE_E_WRONGTYPEKIND ((HRESULT)0x8002802AL)

namespace vt::ole {

namespace {

// Compares a model name with a zero-terminated UTF-16 name, ignoring ASCII case. A character of
// 0x80 or above in b never matches, which also keeps the argument of std::tolower in range. The
// final test rejects a b that is only a prefix of a.
bool NameEquals(const std::string& a, const OLECHAR* b) {
    std::size_t i = 0;
    for (; b[i] != 0; ++i) {
        if (i >= a.size())
            return false;
        char16_t c = b[i];
        if (c >= 0x80)
            return false;
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<int>(c)))
            return false;
    }
    return i == a.size();
}

// The result is handed to a COM caller, who owns and frees it.
BSTR Bstr(const std::string& s) {
    return AllocBstr(s);
}

// Declared early because TypeInfo and Library refer to each other. TypeInfo members that use lib_
// are therefore defined after Library.
class Library;

// A view of one type: an owning library and an index into its types. It copies no model data and
// counts as a reference on the library, so a caller may release the ITypeLib and go on using the
// ITypeInfo. Descriptors it returns are separate allocations, which must go back through the
// matching Release method.
class TypeInfo final : public CountedObject<ITypeInfo> {
public:
    TypeInfo(Library* lib, std::size_t index);
    ~TypeInfo();

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        // Both identifiers give the same interface pointer, and the caller receives its own
        // reference.
        if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
            *ppv = static_cast<ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    HRESULT GetTypeComp(ITypeComp** ppTComp) override {
        // Binding by name is not offered; the output is cleared so that the caller does not see a
        // stale pointer.
        if (ppTComp != nullptr)
            *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
    HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        if (pvInstance == nullptr)
            return E_INVALIDARG;
        // Only a dispinterface can be invoked. pvInstance must really be an IDispatch pointer,
        // since the cast from PVOID cannot check it.
        if (Type().kind != TKIND_DISPATCH)
            return TYPE_E_WRONGTYPEKIND;
        return static_cast<IDispatch*>(pvInstance)
            ->Invoke(memid, IID_NULL, 0, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
    HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) override;
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_BADMODULEKIND; }
    HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) override {
        if (ppv != nullptr)
            *ppv = nullptr;
        return TYPE_E_BADMODULEKIND;
    }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) override {
        if (ppvObj == nullptr)
            return E_INVALIDARG;
        *ppvObj = nullptr;
        // Only a coclass has a GUID that can be created; an interface's GUID names no class.
        if (Type().kind != TKIND_COCLASS)
            return TYPE_E_WRONGTYPEKIND;
        return CoCreateInstance(Type().guid, pUnkOuter, CLSCTX_INPROC_SERVER, riid, ppvObj);
    }
    HRESULT GetMops(MEMBERID, BSTR* pBstrMops) override {
        // There are no marshalling strings, which is reported as success with a null string.
        if (pBstrMops != nullptr)
            *pBstrMops = nullptr;
        return S_OK;
    }
    HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
    // GetFuncDesc allocates the descriptor and its arrays as one raw block with ::operator new, so
    // one raw delete frees all of it. The other descriptors come from plain new and use plain
    // delete.
    void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { ::operator delete(pFuncDesc); }
    void ReleaseVarDesc(VARDESC* pVarDesc) override { delete pVarDesc; }

private:
    const tlb::TypeDef& Type() const;

    // Holds a reference from constructor to destructor, so it is valid for the object's whole
    // life.
    Library* lib_;
    // Below the number of types when the object is made, and the model does not change afterwards.
    std::size_t index_;
};

// Owns the decoded model and serves it through ITypeLib. The model is fixed at construction and
// handed out only as const, which lets each TypeInfo refer into it without copying. A TypeInfo is
// made anew for each request, so two requests for the same type give different objects.
class Library final : public CountedObject<ITypeLib> {
public:
    explicit Library(tlb::Library model) : model_(std::move(model)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeLib) {
            *ppv = static_cast<ITypeLib*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(model_.types.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
        if (ppTInfo == nullptr)
            return E_INVALIDARG;
        *ppTInfo = nullptr;
        if (index >= model_.types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *ppTInfo = new TypeInfo(this, index);
        return S_OK;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
        if (pTKind == nullptr)
            return E_INVALIDARG;
        if (index >= model_.types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = model_.types[index].kind;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
        if (ppTinfo == nullptr)
            return E_INVALIDARG;
        *ppTinfo = nullptr;
        // With duplicate GUIDs the first type wins. The lookup ends in GetTypeInfo, which creates
        // the object.
        for (std::size_t i = 0; i < model_.types.size(); ++i)
            if (model_.types[i].guid == guid)
                return GetTypeInfo(static_cast<UINT>(i), ppTinfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override {
        if (ppTLibAttr == nullptr)
            return E_INVALIDARG;
        // Allocated for the caller, who gives it back through ReleaseTLibAttr.
        auto* attr = new (std::nothrow) TLIBATTR{};
        if (attr == nullptr)
            return E_OUTOFMEMORY;
        attr->guid = model_.guid;
        attr->lcid = model_.lcid;
        attr->syskind = SYS_WIN32;
        attr->wMajorVerNum = model_.major;
        attr->wMinorVerNum = model_.minor;
        // The disk image flag is added here and need not be set in the model.
        attr->wLibFlags = static_cast<WORD>(model_.flags | LIBFLAG_FHASDISKIMAGE);
        *ppTLibAttr = attr;
        return S_OK;
    }
    HRESULT GetTypeComp(ITypeComp** ppTComp) override {
        if (ppTComp != nullptr)
            *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) override {
        const std::string* name = &model_.name;
        const std::string* help = &model_.helpString;
        // A negative index, by convention -1, asks about the library itself; others select a type.
        if (index >= 0) {
            if (static_cast<std::size_t>(index) >= model_.types.size())
                return TYPE_E_ELEMENTNOTFOUND;
            name = &model_.types[static_cast<std::size_t>(index)].name;
            help = &model_.types[static_cast<std::size_t>(index)].helpString;
        }
        // Each output is optional, and strings are allocated only for those requested.
        if (pBstrName != nullptr)
            *pBstrName = Bstr(*name);
        if (pBstrDocString != nullptr)
            *pBstrDocString = Bstr(*help);
        if (pdwHelpContext != nullptr)
            *pdwHelpContext = 0;
        // An unset help file is reported as a null string. Types have no help file of their own,
        // so the library's is given for them too.
        if (pBstrHelpFile != nullptr)
            *pBstrHelpFile = model_.helpFile.empty() ? nullptr : Bstr(model_.helpFile);
        return S_OK;
    }
    HRESULT IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
        if (szNameBuf == nullptr || pfName == nullptr)
            return E_INVALIDARG;
        *pfName = FALSE;
        // Copying back cannot overrun the buffer: a match means equal length, so exactly the
        // existing characters are replaced and the terminator stays. A stored "Caption" turns a
        // buffer holding "CAPTION" into "Caption".
        auto match = [&](const std::string& n) {
            if (!NameEquals(n, szNameBuf))
                return false;
            // The buffer receives the name as the library spells it.
            for (std::size_t i = 0; i < n.size(); ++i)
                szNameBuf[i] = static_cast<OLECHAR>(n[i]);
            *pfName = TRUE;
            return true;
        };
        // The search stops at the first match, which fixes the spelling when names differ only in
        // case. Each type is tried before its variables and functions. No match is still S_OK,
        // with *pfName left FALSE.
        for (const tlb::TypeDef& t : model_.types) {
            if (match(t.name))
                return S_OK;
            for (const tlb::Var& v : t.vars)
                if (match(v.name))
                    return S_OK;
            for (const tlb::Func& f : t.funcs)
                if (match(f.name))
                    return S_OK;
        }
        return S_OK;
    }
    HRESULT FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                     USHORT* pcFound) override {
        if (szNameBuf == nullptr || ppTInfo == nullptr || rgMemId == nullptr || pcFound == nullptr)
            return E_INVALIDARG;
        // On entry *pcFound is the capacity of both output arrays, on return the number filled.
        // The loop stops at that capacity; with room for 2, a third matching type is not reported.
        USHORT found = 0;
        for (std::size_t i = 0; i < model_.types.size() && found < *pcFound; ++i) {
            const tlb::TypeDef& t = model_.types[i];
            // Stays DISPID_UNKNOWN when the type's own name matched, since no member is meant
            // then.
            MEMBERID id = DISPID_UNKNOWN;
            bool hit = NameEquals(t.name, szNameBuf);
            // The test of hit keeps the first match, so a type contributes at most one entry: its
            // own name comes first, then variables, then functions.
            for (const tlb::Var& v : t.vars)
                if (!hit && NameEquals(v.name, szNameBuf))
                    hit = true, id = v.id;
            for (const tlb::Func& f : t.funcs)
                if (!hit && NameEquals(f.name, szNameBuf))
                    hit = true, id = f.id;
            if (hit) {
                // Each entry is a new object that the caller must release.
                ppTInfo[found] = new TypeInfo(this, i);
                rgMemId[found] = id;
                ++found;
            }
        }
        *pcFound = found;
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

    const tlb::Library& Model() const { return model_; }

private:
    tlb::Library model_;
};

TypeInfo::TypeInfo(Library* lib, std::size_t index) : lib_(lib), index_(index) {
    // Balanced by the Release in the destructor; without it the library could be destroyed while
    // Type() still refers into its model.
    lib_->AddRef();
}
TypeInfo::~TypeInfo() {
    lib_->Release();
}

// The reference points into the library's model and stays valid as long as this object lives.
const tlb::TypeDef& TypeInfo::Type() const {
    return lib_->Model().types[index_];
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    if (ppTypeAttr == nullptr)
        return E_INVALIDARG;
    const tlb::TypeDef& t = Type();
    // Zero-initialised, so fields not set below read as zero or null.
    auto* attr = new (std::nothrow) TYPEATTR{};
    if (attr == nullptr)
        return E_OUTOFMEMORY;
    attr->guid = t.guid;
    attr->lcid = lib_->Model().lcid;
    // Types in this model have no constructor or destructor members.
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = t.kind;
    attr->cFuncs = static_cast<WORD>(t.funcs.size());
    attr->cVars = static_cast<WORD>(t.vars.size());
    attr->cImplTypes = static_cast<WORD>(t.impls.size());
    // A dispinterface's table is IDispatch's seven methods.
    attr->cbSizeVft = t.kind == TKIND_DISPATCH ? static_cast<WORD>(7 * sizeof(void*)) : 0;
    // Pointer alignment, which follows the build: 4 in a 32-bit process, 8 in a 64-bit one.
    attr->cbAlignment = sizeof(void*);
    attr->wTypeFlags = t.flags;
    attr->wMajorVerNum = t.major;
    attr->wMinorVerNum = t.minor;
    *ppTypeAttr = attr;
    return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
    if (ppFuncDesc == nullptr)
        return E_INVALIDARG;
    const tlb::TypeDef& t = Type();
    if (index >= t.funcs.size())
        return TYPE_E_ELEMENTNOTFOUND;
    const tlb::Func& f = t.funcs[index];
    std::size_t n = f.params.size();
    // One block: the FUNCDESC, its parameter ELEMDESCs, then the TYPEDESCs
    // that by-reference parameters point to. Freed by ReleaseFuncDesc.
    std::size_t size = sizeof(FUNCDESC) + n * sizeof(ELEMDESC) + n * sizeof(TYPEDESC);
    void* block = ::operator new(size, std::nothrow);
    if (block == nullptr)
        return E_OUTOFMEMORY;
    // Clears the trailing arrays too, which the placement new of FUNCDESC does not touch. By-value
    // parameters leave their inner slot zero.
    std::memset(block, 0, size);
    auto* desc = new (block) FUNCDESC{};
    auto* params = reinterpret_cast<ELEMDESC*>(static_cast<char*>(block) + sizeof(FUNCDESC));
    auto* inner = reinterpret_cast<TYPEDESC*>(reinterpret_cast<char*>(params) + n * sizeof(ELEMDESC));
    desc->memid = f.id;
    // A function without parameters reports a null array, not a pointer to the end of the block.
    desc->lprgelemdescParam = n != 0 ? params : nullptr;
    desc->funckind = FUNC_DISPATCH;
    desc->invkind = f.invkind;
    desc->callconv = CC_STDCALL;
    desc->cParams = static_cast<SHORT>(n);
    desc->elemdescFunc.tdesc.vt = f.result;
    desc->wFuncFlags = f.flags;
    for (std::size_t i = 0; i < n; ++i) {
        const tlb::Param& p = f.params[i];
        bool byRef = (p.vt & VT_BYREF) != 0;
        // Type descriptions express a reference as a pointer to a base type, not as a VT_BYREF
        // bit. VT_BYREF | VT_I4 becomes VT_PTR, with lptdesc pointing to a TYPEDESC of VT_I4.
        if (byRef) {
            inner[i].vt = p.vt & ~VT_BYREF;
            params[i].tdesc.vt = VT_PTR;
            params[i].tdesc.lptdesc = &inner[i];
        } else {
            params[i].tdesc.vt = p.vt;
        }
        WORD flags = p.flags;
        // Flags of zero mean that no direction was given: a by-reference parameter then counts as
        // in and out, a by-value one as in. Any nonzero flags are passed on unchanged.
        if (flags == 0)
            flags = byRef ? PARAMFLAG_FIN | PARAMFLAG_FOUT : PARAMFLAG_FIN;
        params[i].paramdesc.wParamFlags = flags;
        // Relies on cParamsOpt starting at zero.
        if ((flags & PARAMFLAG_FOPT) != 0)
            ++desc->cParamsOpt;
    }
    *ppFuncDesc = desc;
    return S_OK;
}

HRESULT TypeInfo::GetVarDesc(UINT index, VARDESC** ppVarDesc) {
    if (ppVarDesc == nullptr)
        return E_INVALIDARG;
    const tlb::TypeDef& t = Type();
    if (index >= t.vars.size())
        return TYPE_E_ELEMENTNOTFOUND;
    const tlb::Var& v = t.vars[index];
    auto* desc = new (std::nothrow) VARDESC{};
    if (desc == nullptr)
        return E_OUTOFMEMORY;
    desc->memid = v.id;
    desc->elemdescVar.tdesc.vt = v.vt;
    desc->wVarFlags = v.flags;
    // Variables here are properties reached through IDispatch, so they carry no offset or constant
    // value.
    desc->varkind = VAR_DISPATCH;
    *ppVarDesc = desc;
    return S_OK;
}

HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
    if (rgBstrNames == nullptr || pcNames == nullptr)
        return E_INVALIDARG;
    *pcNames = 0;
    const tlb::TypeDef& t = Type();
    // Variables are searched before functions, here and in the other member lookups, so a variable
    // wins when both share an id.
    for (const tlb::Var& v : t.vars)
        if (v.id == memid) {
            if (cMaxNames > 0) {
                rgBstrNames[0] = Bstr(v.name);
                *pcNames = 1;
            }
            return S_OK;
        }
    for (const tlb::Func& f : t.funcs)
        if (f.id == memid) {
            UINT n = 0;
            // The member's name comes first, then its parameters in order, cut off at cMaxNames.
            // For Move(x, y) and room for 2, the result is "Move" and "x", with a count of 2.
            if (n < cMaxNames)
                rgBstrNames[n++] = Bstr(f.name);
            for (const tlb::Param& p : f.params)
                if (n < cMaxNames)
                    rgBstrNames[n++] = Bstr(p.name);
            *pcNames = n;
            return S_OK;
        }
    return TYPE_E_ELEMENTNOTFOUND;
}

// The handle is simply the index of the referenced type in the library, which GetRefTypeInfo turns
// back into an ITypeInfo. It has meaning only within the same library.
HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
    if (pRefType == nullptr)
        return E_INVALIDARG;
    const tlb::TypeDef& t = Type();
    if (index >= t.impls.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = static_cast<HREFTYPE>(t.impls[index].index);
    return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
    if (pImplTypeFlags == nullptr)
        return E_INVALIDARG;
    const tlb::TypeDef& t = Type();
    if (index >= t.impls.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = t.impls[index].flags;
    return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
    if (rgszNames == nullptr || pMemId == nullptr || cNames == 0)
        return E_INVALIDARG;
    // Every slot is preset, so names that are not found read as MEMBERID_NIL even when the call
    // fails.
    for (UINT i = 0; i < cNames; ++i)
        pMemId[i] = MEMBERID_NIL;
    if (rgszNames[0] == nullptr)
        return DISP_E_UNKNOWNNAME;
    const tlb::TypeDef& t = Type();
    for (const tlb::Var& v : t.vars)
        if (NameEquals(v.name, rgszNames[0])) {
            pMemId[0] = v.id;
            // A property has no parameters, so any further name is unknown. The property's own id
            // is still delivered.
            return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    for (const tlb::Func& f : t.funcs) {
        if (!NameEquals(f.name, rgszNames[0]))
            continue;
        // When accessors share a name, the first one listed supplies both the id and the parameter
        // names.
        pMemId[0] = f.id;
        HRESULT hr = S_OK;
        // Further names are parameters, numbered by position.
        for (UINT i = 1; i < cNames; ++i) {
            bool found = false;
            // For Move(x, y), asking for "Move" and "Y" gives Move's id and 1. An unmatched name
            // changes the result but does not stop the loop, so the remaining names are still
            // resolved.
            for (std::size_t k = 0; k < f.params.size() && !found; ++k)
                if (rgszNames[i] != nullptr && NameEquals(f.params[k].name, rgszNames[i])) {
                    pMemId[i] = static_cast<MEMBERID>(k);
                    found = true;
                }
            if (!found)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    const tlb::TypeDef& t = Type();
    const std::string* name = nullptr;
    const std::string* help = nullptr;
    // MEMBERID_NIL asks about the type itself. Since name is then set, both loops below leave it
    // alone.
    if (memid == MEMBERID_NIL) {
        name = &t.name;
        help = &t.helpString;
    }
    for (const tlb::Var& v : t.vars)
        if (name == nullptr && v.id == memid)
            name = &v.name, help = &v.helpString;
    for (const tlb::Func& f : t.funcs)
        if (name == nullptr && f.id == memid)
            name = &f.name, help = &f.helpString;
    // Checked before any output is written, so a failed call allocates nothing.
    if (name == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    if (pBstrName != nullptr)
        *pBstrName = Bstr(*name);
    if (pBstrDocString != nullptr)
        *pBstrDocString = Bstr(*help);
    if (pdwHelpContext != nullptr)
        *pdwHelpContext = 0;
    if (pBstrHelpFile != nullptr)
        *pBstrHelpFile = lib_->Model().helpFile.empty() ? nullptr : Bstr(lib_->Model().helpFile);
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    if (ppTInfo == nullptr)
        return E_INVALIDARG;
    *ppTInfo = nullptr;
    // Handles can come from the caller, so the range is checked before use. An unresolved
    // reference of -1 converts to a huge unsigned value and is refused here as well.
    if (hRefType >= lib_->Model().types.size())
        return TYPE_E_ELEMENTNOTFOUND;
    return lib_->GetTypeInfo(hRefType, ppTInfo);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (ppTLib == nullptr)
        return E_INVALIDARG;
    // The caller gets its own reference, separate from the one this object holds.
    lib_->AddRef();
    *ppTLib = lib_;
    if (pIndex != nullptr)
        *pIndex = static_cast<UINT>(index_);
    return S_OK;
}

// Libraries made here are recognised by their vtable owner.
Library* AsLibrary(ITypeLib* lib) {
    // Gives null for a null pointer and for an ITypeLib implemented elsewhere, which has no model
    // to offer.
    return dynamic_cast<Library*>(lib);
}

}  // namespace

// Takes the model by value, so a caller that moves it in avoids a copy. The caller owns the
// returned object and ends its use with Release.
ITypeLib* CreateTypeLibrary(tlb::Library model) {
    return new Library(std::move(model));
}

// The model is borrowed from the library: the pointer is valid only while the caller keeps a
// reference to lib.
const tlb::Library* TypeLibraryModel(ITypeLib* lib) {
    Library* ours = AsLibrary(lib);
    return ours != nullptr ? &ours->Model() : nullptr;
}

}  // namespace vt::ole
