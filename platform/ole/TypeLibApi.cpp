// Loading and registration of type libraries.
#include "ole/TypeLibApi.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/Loader.h"
#include "base/Path.h"
#include "ole/RegKey.h"
#include "ole/TypeLibrary.h"
#include "resource/ResourceApi.h"

namespace vt::ole {

namespace {

// Lowercase hexadecimal without prefix or padding, the spelling of versions and locales in the key
// names: 1033 becomes "409".
std::string Hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", value);
    return buf;
}

// Both parts are hexadecimal, so version 1.10 becomes "1.a". Registration, lookup by
// unregistration and the interface "Version" values all depend on this one spelling.
std::string VersionText(WORD major, WORD minor) {
    return Hex(major) + "." + Hex(minor);
}

std::string LibKey(const GUID& guid) {
    return "TypeLib\\" + GuidToString(guid);
}

// Decodes bytes and wraps the model in a new ITypeLib. On failure out is not written. Data of at
// least 8 bytes that starts with 'V' is reported as a damaged library, anything else as a foreign
// format.
HRESULT FromBytes(std::span<const std::uint8_t> bytes, ITypeLib** out) {
    tlb::Error error;
    std::optional<tlb::Library> model = tlb::Decode(bytes, &error);
    if (!model)
        return bytes.size() >= 8 && bytes[0] == 'V' ? TYPE_E_INVDATAREAD : TYPE_E_UNSUPFORMAT;
    *out = CreateTypeLibrary(std::move(*model));
    return S_OK;
}

// The TYPELIB resource `id` of a module file.
HRESULT FromModule(const std::string& path, int id, ITypeLib** out) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr)
        return TYPE_E_CANTLOADLIBRARY;
    // This result stands unless the resource is found, loaded and locked; after that FromBytes
    // decides.
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(id), "TYPELIB");
    if (res != nullptr) {
        HGLOBAL data = LoadResource(module, res);
        const void* bytes = data != nullptr ? LockResource(data) : nullptr;
        DWORD size = SizeofResource(module, res);
        if (bytes != nullptr)
            hr = FromBytes(std::span(static_cast<const std::uint8_t*>(bytes), size), out);
    }
    // The module can go now because Decode copied everything it needed out of the resource into
    // the model's own strings and vectors.
    FreeLibrary(module);
    return hr;
}

// What FindRegistered found. The path is the locale's win32 value as stored, which may still end
// in a resource number such as "\2".
struct RegisteredLib {
    std::string versionKey;  // TypeLib\{guid}\x.y
    std::string lcidKey;     // the locale subkey name found
    std::string path;
};

// The registered version that LoadRegTypeLib would pick.
std::optional<RegisteredLib> FindRegistered(const GUID& guid, WORD major, WORD minor, LCID lcid) {
    // The search narrows in three steps: the version key, then the locale below it, then that
    // locale's win32 path. A miss at any step yields nullopt; it does not go back to try a lower
    // minor version.
    RegKey lib;
    if (RegKey::Open(HKEY_CLASSES_ROOT, LibKey(guid), &lib) != ERROR_SUCCESS)
        return std::nullopt;
    std::string best;
    unsigned bestMinor = 0;
    for (const std::string& name : lib.SubkeyNames()) {
        unsigned maj = 0, min = 0;
        char extra = 0;
        // The %c catches trailing characters: "1.2" converts two fields and passes, while "1.2x"
        // converts three and is skipped. Both numbers are read as hexadecimal, matching
        // VersionText.
        if (std::sscanf(name.c_str(), "%x.%x%c", &maj, &min, &extra) != 2)
            continue;
        // The major version must match exactly and the highest sufficient minor wins. With 1.0,
        // 1.3 and 1.a registered, a request for 1.2 passes over 1.0, takes 1.3 and then replaces
        // it with 1.a, as 0xa is 10.
        if (maj == major && min >= minor && (best.empty() || min > bestMinor)) {
            best = name;
            bestMinor = min;
        }
    }
    if (best.empty())
        return std::nullopt;
    RegisteredLib found;
    found.versionKey = LibKey(guid) + "\\" + best;
    RegKey version;
    if (RegKey::Open(HKEY_CLASSES_ROOT, found.versionKey, &version) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::string> locales;
    // FLAGS and HELPDIR sit beside the locale keys and would otherwise be taken for locales.
    for (const std::string& name : version.SubkeyNames())
        if (name != "FLAGS" && name != "HELPDIR")
            locales.push_back(name);
    // The exact locale, its primary language, the neutral locale, then any.
    const std::string tries[] = {Hex(lcid), Hex(lcid & 0x3FF), "0"};
    // For lcid 0x409 the names tried are "409", "9" and "0". The empty check keeps the first hit,
    // so a later, broader name cannot replace it.
    for (const std::string& want : tries)
        for (const std::string& have : locales)
            if (found.lcidKey.empty() && have == want)
                found.lcidKey = have;
    if (found.lcidKey.empty() && !locales.empty())
        found.lcidKey = locales.front();
    if (found.lcidKey.empty())
        return std::nullopt;
    std::optional<std::string> path = GetClassesValue(found.versionKey + "\\" + found.lcidKey + "\\win32");
    if (!path)
        return std::nullopt;
    found.path = *path;
    return found;
}

// Accepts either slash and drops it from the result; a bare file name gives an empty string.
std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace
}  // namespace vt::ole

using namespace vt::ole;

extern "C" {

// Loads without touching the registry.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
    return LoadTypeLibEx(szFile, REGKIND_NONE, pptlib);
}

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
    if (szFile == nullptr || pptlib == nullptr)
        return E_INVALIDARG;
    *pptlib = nullptr;
    std::string name = Utf16ToAnsi(std::u16string_view(szFile));
    // Resource 1 is the default when the path has no numeric suffix.
    int id = 1;
    // "module\2" selects resource 2.
    std::size_t sep = name.find_last_of("\\/");
    // The suffix counts only when something follows the last separator and all of it is digits.
    // "a.ocx\2" becomes "a.ocx" with id 2, while "dir\a.ocx" is left whole.
    if (sep != std::string::npos && sep + 1 < name.size() &&
        name.find_first_not_of("0123456789", sep + 1) == std::string::npos) {
        id = std::atoi(name.c_str() + sep + 1);
        name.resize(sep);
    }
    std::string host = vt::path::ToHost(name);
    std::ifstream in(host, std::ios::binary);
    if (!in)
        return TYPE_E_CANTLOADLIBRARY;
    char magic[5] = {};
    in.read(magic, 5);
    HRESULT hr;
    // The leading bytes, not the file extension, decide between a compiled library and a module. A
    // compiled library is read again from the start, and the resource id plays no part in it.
    if (in.gcount() == 5 && std::string_view(magic, 5) == "VTTLB") {
        in.seekg(0);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        hr = FromBytes(bytes, pptlib);
    } else {
        in.close();
        hr = FromModule(name, id, pptlib);
    }
    // Only REGKIND_REGISTER registers; REGKIND_DEFAULT behaves like REGKIND_NONE here.
    if (SUCCEEDED(hr) && regkind == REGKIND_REGISTER) {
        HRESULT reg = RegisterTypeLib(*pptlib, szFile, nullptr);
        // A failed registration fails the whole load, so the library is released and the caller
        // gets a null pointer.
        if (FAILED(reg)) {
            (*pptlib)->Release();
            *pptlib = nullptr;
            return reg;
        }
    }
    return hr;
}

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
    if (pptlib == nullptr)
        return E_INVALIDARG;
    *pptlib = nullptr;
    std::optional<RegisteredLib> found = FindRegistered(rguid, wVerMajor, wVerMinor, lcid);
    if (!found)
        return TYPE_E_LIBNOTREGISTERED;
    std::u16string path = AnsiToUtf16(found->path);
    HRESULT hr = LoadTypeLib(path.c_str(), pptlib);
    if (SUCCEEDED(hr)) {
        TLIBATTR* attr = nullptr;
        (*pptlib)->GetLibAttr(&attr);
        // The file at the registered path may have been replaced since registration, so its own
        // GUID is compared with the requested one.
        bool same = attr != nullptr && attr->guid == rguid;
        (*pptlib)->ReleaseTLibAttr(attr);
        if (!same) {
            (*pptlib)->Release();
            *pptlib = nullptr;
            return TYPE_E_LIBNOTREGISTERED;
        }
    }
    return hr;
}

// Uses the same search as LoadRegTypeLib but does not open the file. The output is written only on
// success, and the caller owns the string.
HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName) {
    if (lpbstrPathName == nullptr)
        return E_INVALIDARG;
    std::optional<RegisteredLib> found = FindRegistered(guid, wMaj, wMin, lcid);
    if (!found)
        return TYPE_E_LIBNOTREGISTERED;
    *lpbstrPathName = AllocBstr(found->path);
    return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    if (ptlib == nullptr || szFullPath == nullptr)
        return E_INVALIDARG;
    // Only libraries created by CreateTypeLibrary expose a model; another ITypeLib implementation
    // is refused.
    const vt::ole::tlb::Library* model = TypeLibraryModel(ptlib);
    if (model == nullptr)
        return E_INVALIDARG;
    std::string path = Utf16ToAnsi(std::u16string_view(szFullPath));
    std::string helpDir =
        szHelpDir != nullptr ? Utf16ToAnsi(std::u16string_view(szHelpDir)) : DirectoryOf(path);
    std::string versionKey = LibKey(model->guid) + "\\" + VersionText(model->major, model->minor);
    std::string libId = GuidToString(model->guid);
    // These are default values, written in order: the display name, the path for this locale, the
    // flags in decimal and the help directory. The mask keeps flags that describe the library
    // itself, so LIBFLAG_FHASDISKIMAGE is not stored.
    const struct {
        std::string key;
        std::string value;
    } writes[] = {
        {versionKey, model->helpString.empty() ? model->name : model->helpString},
        {versionKey + "\\" + Hex(model->lcid) + "\\win32", path},
        {versionKey + "\\FLAGS",
         std::to_string(model->flags & (LIBFLAG_FRESTRICTED | LIBFLAG_FCONTROL | LIBFLAG_FHIDDEN))},
        {versionKey + "\\HELPDIR", helpDir},
    };
    for (const auto& w : writes)
        if (SetClassesValue(w.key, "", w.value) != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
    const std::string proxy = GuidToString(CLSID_PSDispatch);
    // Coclasses are skipped; only dispinterfaces get an Interface key. They all name the IDispatch
    // proxy, since calls to them go through IDispatch.
    for (const vt::ole::tlb::TypeDef& t : model->types) {
        if (t.kind != TKIND_DISPATCH)
            continue;
        std::string key = "Interface\\" + GuidToString(t.guid);
        if (SetClassesValue(key, "", t.name) != ERROR_SUCCESS ||
            SetClassesValue(key + "\\ProxyStubClsid", "", proxy) != ERROR_SUCCESS ||
            SetClassesValue(key + "\\ProxyStubClsid32", "", proxy) != ERROR_SUCCESS ||
            SetClassesValue(key + "\\TypeLib", "", libId) != ERROR_SUCCESS ||
            SetClassesValue(key + "\\TypeLib", "Version", VersionText(model->major, model->minor)) !=
                ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND) {
    std::string libKey = LibKey(libID);
    std::string versionKey = libKey + "\\" + VersionText(wVerMajor, wVerMinor);
    std::string lcidKey = versionKey + "\\" + Hex(lcid);
    // Unlike loading, this needs the exact version and locale; no fallback applies, so a near
    // match is never removed.
    if (!ClassesKeyExists(lcidKey + "\\win32"))
        return TYPE_E_LIBNOTREGISTERED;
    // The interfaces that this library version registered.
    std::string libId = GuidToString(libID);
    std::string version = VersionText(wVerMajor, wVerMinor);
    RegKey interfaces;
    if (RegKey::Open(HKEY_CLASSES_ROOT, "Interface", &interfaces) == ERROR_SUCCESS) {
        // SubkeyNames returns a finished list, so deleting keys inside the loop does not shift the
        // enumeration.
        for (const std::string& iid : interfaces.SubkeyNames()) {
            std::string key = "Interface\\" + iid + "\\TypeLib";
            std::optional<std::string> owner = GetClassesValue(key);
            std::optional<std::string> ownerVersion = GetClassesValue(key, "Version");
            // The TypeLib value must name this library and the same version, so an interface since
            // registered by another version stays.
            if (owner && ownerVersion && vt::ole::EqualsNoCase(*owner, libId) && *ownerVersion == version)
                DeleteClassesTree("Interface\\" + iid);
        }
    }
    if (DeleteClassesTree(lcidKey) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    RegKey versionNode;
    // FLAGS and HELPDIR are shared by the locales of a version, so the version key stays while
    // another locale remains.
    bool otherLocales = false;
    if (RegKey::Open(HKEY_CLASSES_ROOT, versionKey, &versionNode) == ERROR_SUCCESS)
        for (const std::string& name : versionNode.SubkeyNames())
            if (name != "FLAGS" && name != "HELPDIR")
                otherLocales = true;
    // Assigning an empty RegKey closes the handle before the key is deleted.
    versionNode = RegKey();
    if (!otherLocales)
        DeleteClassesTree(versionKey);
    RegKey libNode;
    // Other versions are subkeys of the library key, so it goes only when none is left.
    if (RegKey::Open(HKEY_CLASSES_ROOT, libKey, &libNode) == ERROR_SUCCESS && libNode.SubkeyNames().empty()) {
        libNode = RegKey();
        DeleteClassesTree(libKey);
    }
    DeleteClassesKeyIfEmpty("TypeLib");
    DeleteClassesKeyIfEmpty("Interface");
    return S_OK;
}

// Folds only ASCII a to z, so case differences there do not change the hash. A null name hashes
// like an empty one.
ULONG LHashValOfNameSys(SYSKIND, LCID lcid, LPCOLESTR szName) {
    ULONG hash = 0x1003F;
    for (const OLECHAR* p = szName; p != nullptr && *p != 0; ++p) {
        OLECHAR c = *p >= u'a' && *p <= u'z' ? static_cast<OLECHAR>(*p - u'a' + u'A') : *p;
        hash = hash * 37 + c;
    }
    // The low 16 bits come from the name and the next 8 from the low byte of lcid. For "a" and
    // lcid 0x409, 0x1003F * 37 + 0x41 keeps 0x095C, and the result is 0x9095C.
    return (hash & 0xFFFF) | ((lcid & 0xFF) << 16);
}

}  // extern "C"
