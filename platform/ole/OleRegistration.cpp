// Registration helpers and module entry helpers of the control framework.
#include "ole/OleRegistration.h"

#include <cstdio>
#include <string>

#include "afx/ModuleState.h"
#include "base/Loader.h"
#include "ole/COleObjectFactory.h"
#include "ole/ModuleOle.h"
#include "ole/OleInternal.h"
#include "ole/RegKey.h"
#include "ole/TypeLibApi.h"
#include "ole/TypeLibrary.h"
#include "resource/ResourceApi.h"

using namespace vt::ole;

namespace {

// Writes and removes the HKEY_CLASSES_ROOT entries of controls, property pages, automation classes
// and type libraries, and answers the class-object and unload questions of a module. The
// registering functions first find the module or library path and give up without one, then write
// their keys until one fails. Some functions take the module as a parameter; the server-class,
// lock-count and class-object functions use the current AFX module state instead, so the right
// state must be active when they are called. The lock count kept there decides whether
// AfxDllCanUnloadNow agrees to unloading.
std::string ModulePath(HINSTANCE module) {
    char path[4096];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A return value equal to the buffer size means the path was cut off. It is treated like a
    // failure, so that a truncated path does not reach the registry.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// A missing string gives an empty text, and registration goes on with an empty type name.
std::string LoadText(HINSTANCE module, UINT id) {
    char buf[1024];
    int n = LoadStringA(module, id, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Writes default values in list order and stops at the first failure; values written before it
// stay in the registry.
bool WriteAll(std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [key, value] : values)
        if (SetClassesValue(key, "", value) != ERROR_SUCCESS)
            return false;
    return true;
}

// For keys such as Control and Insertable, whose mere presence carries the meaning and which get
// no value here.
bool CreateKey(const std::string& path) {
    RegKey key;
    return RegKey::Create(HKEY_CLASSES_ROOT, path, &key) == ERROR_SUCCESS;
}

// ThreadingModel is written only when the apartment flag is set. Without the flag an existing
// value is left as it is, not removed.
bool RegisterInproc(const std::string& clsidKey, const std::string& path, int nRegFlags) {
    if (SetClassesValue(clsidKey + "\\InprocServer32", "", path) != ERROR_SUCCESS)
        return false;
    if ((nRegFlags & afxRegApartmentThreading) != 0 &&
        SetClassesValue(clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment") != ERROR_SUCCESS)
        return false;
    return true;
}

HINSTANCE CurrentModule() {
    return AfxGetModuleState()->m_hCurrentInstanceHandle;
}

}  // namespace

BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID, UINT idTypeName,
                                UINT idBitmap, int nRegFlags, DWORD dwMiscStatus, REFGUID tlid,
                                WORD wVerMajor, WORD wVerMinor) {
    std::string path = ModulePath(hInstance);
    if (path.empty())
        return FALSE;
    std::string typeName = LoadText(hInstance, idTypeName);
    std::string clsidText = GuidToString(clsid);
    std::string key = "CLSID\\" + clsidText;
    char version[32];
    // Both numbers are written in decimal, so 1 and 10 give "1.10". The buffer is ample: the
    // longest text, "65535.65535", has 11 characters.
    std::snprintf(version, sizeof version, "%u.%u", wVerMajor, wVerMinor);
    // The && chain keeps the order: InprocServer32 and Control are written only after the whole
    // list succeeded. MiscStatus\1 is decimal, so the bits 0x180 are stored as "384".
    bool ok = WriteAll({
                  {key, typeName},
                  {key + "\\MiscStatus", "0"},
                  {key + "\\MiscStatus\\1", std::to_string(dwMiscStatus)},
                  {key + "\\ToolboxBitmap32", path + ", " + std::to_string(idBitmap)},
                  {key + "\\TypeLib", GuidToString(tlid)},
                  {key + "\\Version", version},
              }) &&
              RegisterInproc(key, path, nRegFlags) && CreateKey(key + "\\Control");
    if (ok && pszProgID != nullptr && *pszProgID != 0)
        ok = WriteAll({{key + "\\ProgID", pszProgID},
                       {pszProgID, typeName},
                       {std::string(pszProgID) + "\\CLSID", clsidText}});
    // Insertable is set under the CLSID and, when there is one, under the ProgID as well.
    if (ok && (nRegFlags & afxRegInsertable) != 0) {
        ok = CreateKey(key + "\\Insertable");
        if (ok && pszProgID != nullptr && *pszProgID != 0)
            ok = CreateKey(std::string(pszProgID) + "\\Insertable");
    }
    return ok ? TRUE : FALSE;
}

// Succeeds when either tree was deleted, so a leftover ProgID that still names this class can be
// cleaned up even after its CLSID key has gone.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID) {
    std::string clsidText = GuidToString(clsid);
    bool removed = DeleteClassesTree("CLSID\\" + clsidText) == ERROR_SUCCESS;
    if (pszProgID != nullptr && *pszProgID != 0) {
        // The ProgID goes only when it names this class.
        std::optional<std::string> owner = GetClassesValue(std::string(pszProgID) + "\\CLSID");
        if (owner && EqualsNoCase(*owner, clsidText))
            removed = DeleteClassesTree(pszProgID) == ERROR_SUCCESS || removed;
    }
    DeleteClassesKeyIfEmpty("CLSID");
    return removed ? TRUE : FALSE;
}

BOOL AfxOleRegisterPropertyPageClass(HINSTANCE hInstance, REFCLSID clsid, UINT idTypeName, int nRegFlags) {
    std::string path = ModulePath(hInstance);
    if (path.empty())
        return FALSE;
    std::string key = "CLSID\\" + GuidToString(clsid);
    return WriteAll({{key, LoadText(hInstance, idTypeName)}}) && RegisterInproc(key, path, nRegFlags) ? TRUE
                                                                                                      : FALSE;
}

// The ProgID is lpszClassName, which also serves as the type name when no long name is given. The
// unnamed parameters have no effect.
BOOL AfxOleRegisterServerClass(REFCLSID clsid, LPCSTR lpszClassName, LPCSTR, LPCSTR lpszLongTypeName,
                               OLE_APPTYPE, LPCSTR*, LPCSTR*) {
    std::string path = ModulePath(CurrentModule());
    if (path.empty() || lpszClassName == nullptr)
        return FALSE;
    std::string clsidText = GuidToString(clsid);
    std::string key = "CLSID\\" + clsidText;
    std::string name = lpszLongTypeName != nullptr ? lpszLongTypeName : lpszClassName;
    return WriteAll({{key, name},
                     {key + "\\ProgID", lpszClassName},
                     {lpszClassName, name},
                     {std::string(lpszClassName) + "\\CLSID", clsidText}}) &&
                   RegisterInproc(key, path, afxRegApartmentThreading)
               ? TRUE
               : FALSE;
}

BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName, LPCSTR pszHelpDir) {
    std::string path = pszFileName != nullptr ? std::string(pszFileName) : ModulePath(hInstance);
    if (path.empty())
        return FALSE;
    std::u16string widePath = AnsiToUtf16(path);
    ComPtr<ITypeLib> lib;
    if (FAILED(LoadTypeLib(widePath.c_str(), lib.Receive())))
        return FALSE;
    TLIBATTR* attr = nullptr;
    if (FAILED(lib->GetLibAttr(&attr)))
        return FALSE;
    // The GUID is compared before ReleaseTLibAttr because attr may not be read after that call. A
    // file that holds a different library is not registered.
    bool same = attr->guid == tlid;
    lib->ReleaseTLibAttr(attr);
    if (!same)
        return FALSE;
    std::u16string helpDir = pszHelpDir != nullptr ? AnsiToUtf16(pszHelpDir) : std::u16string();
    return SUCCEEDED(RegisterTypeLib(lib.Get(), widePath.c_str(),
                                     pszHelpDir != nullptr ? helpDir.c_str() : nullptr))
               ? TRUE
               : FALSE;
}

// Works in two passes: it first collects the matching version and locale pairs, then unregisters
// them, so that no key is deleted while its parent is being enumerated.
BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor, WORD wVerMinor, LCID lcid) {
    RegKey lib;
    if (RegKey::Open(HKEY_CLASSES_ROOT, "TypeLib\\" + GuidToString(tlid), &lib) != ERROR_SUCCESS)
        return FALSE;
    struct Found {
        unsigned major, minor;
        LCID lcid;
    };
    std::vector<Found> targets;
    for (const std::string& version : lib.SubkeyNames()) {
        unsigned maj = 0, min = 0;
        char extra = 0;
        // Version keys are hexadecimal: "1.a" is major 1, minor 10. The trailing %c catches extra
        // text, so "1.0x" yields 3 fields and is skipped.
        if (std::sscanf(version.c_str(), "%x.%x%c", &maj, &min, &extra) != 2)
            continue;
        // Major 0 matches any version, and the minor number is then ignored.
        if (wVerMajor != 0 && (maj != wVerMajor || min != wVerMinor))
            continue;
        RegKey node;
        if (RegKey::Open(lib.get(), version, &node) != ERROR_SUCCESS)
            continue;
        std::vector<Found> locales;
        for (const std::string& name : node.SubkeyNames()) {
            unsigned id = 0;
            // FLAGS and HELPDIR sit beside the locale keys and are passed over. Locale names are
            // hexadecimal too: "409" becomes 1033.
            if (name != "FLAGS" && name != "HELPDIR" && std::sscanf(name.c_str(), "%x%c", &id, &extra) == 1)
                locales.push_back({maj, min, static_cast<LCID>(id)});
        }
        // A requested locale that is registered goes alone; otherwise the
        // version's locales all go (a library registers one).
        bool exact = false;
        for (const Found& f : locales)
            if (f.lcid == lcid) {
                targets.push_back(f);
                exact = true;
            }
        // With locales 0 and 409 registered, asking for 0 removes just that one, while asking for
        // 407 removes both.
        if (!exact)
            targets.insert(targets.end(), locales.begin(), locales.end());
    }
    lib = RegKey();
    if (targets.empty())
        return FALSE;
    bool ok = true;
    for (const Found& f : targets)
        ok = SUCCEEDED(UnRegisterTypeLib(tlid, static_cast<WORD>(f.major), static_cast<WORD>(f.minor), f.lcid,
                                         SYS_WIN32)) &&
             ok;
    return ok ? TRUE : FALSE;
}

// Must be paired with AfxOleUnlockApp under the same module state; otherwise the two calls change
// the counts of different modules.
void AfxOleLockApp() {
    ++OleData(AfxGetModuleState()).lockCount;
}

void AfxOleUnlockApp() {
    --OleData(AfxGetModuleState()).lockCount;
}

LONG AfxOleGetLockCount() {
    return OleData(AfxGetModuleState()).lockCount.load();
}

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    HINSTANCE module = CurrentModule();
    // The application object is started before the search, so InitInstance has had its turn before
    // a class object is handed out.
    StartApp(module);
    COleObjectFactory* factories[256];
    int n = FactoriesOf(module, factories, 256);
    for (int i = 0; i < n; ++i)
        if (factories[i]->GetClassID() == rclsid)
            return factories[i]->QueryClassObject(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AfxDllCanUnloadNow(void) {
    return AfxOleGetLockCount() == 0 ? S_OK : S_FALSE;
}

void AfxEnableControlContainer(void*) {}
