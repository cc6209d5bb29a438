// Object creation through the registry and the unloading of idle servers.
#include <map>
#include <mutex>
#include <string>

#include "base/Loader.h"
#include "ole/ComApi.h"
#include "ole/ModuleOle.h"
#include "ole/OleInternal.h"
#include "ole/RegKey.h"

namespace vt::ole {
namespace {

typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*CanUnloadNowFn)();

// Modules loaded for class objects, by the path the registry names; one
// loader reference each.
struct LoadedServers {
    std::mutex mutex;
    std::map<std::string, HMODULE> modules;
};

// Allocated once and never freed, so the table stays usable while static objects are being
// destroyed at process exit.
LoadedServers& Servers() {
    static LoadedServers* servers = new LoadedServers;
    return *servers;
}

HMODULE LoadServer(const std::string& path) {
    LoadedServers& s = Servers();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.modules.find(path);
        if (it != s.modules.end())
            return it->second;
    }
    // Loading runs the module's initialisers, which may re-enter here; the
    // lock is not held meanwhile.
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Another thread or a re-entrant call may have added the same path while the lock was free.
    // That entry then wins and the surplus loader reference is given back, which keeps one
    // reference per entry.
    auto [it, inserted] = s.modules.emplace(path, module);
    if (!inserted)
        FreeLibrary(module);
    return it->second;
}

thread_local int initCount = 0;

}  // namespace
}  // namespace vt::ole

using namespace vt::ole;

extern "C" {

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    std::string progId = Utf16ToAscii(lpszProgID);
    if (progId.empty())
        return CO_E_CLASSSTRING;
    std::optional<std::string> text = GetClassesValue(progId + "\\CLSID");
    if (!text || !ParseGuid(*text, lpclsid))
        return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (lplpszProgID == nullptr)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::optional<std::string> progId = GetClassesValue("CLSID\\" + GuidToString(clsid) + "\\ProgID");
    if (!progId)
        return REGDB_E_CLASSNOTREG;
    // The size is in bytes and includes the terminator: a ProgID of 11 characters takes 24.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((progId->size() + 1) * sizeof(OLECHAR)));
    if (out == nullptr)
        return E_OUTOFMEMORY;
    // Going through unsigned char prevents sign extension where char is signed: the byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (std::size_t i = 0; i < progId->size(); ++i)
        out[i] = static_cast<unsigned char>((*progId)[i]);
    out[progId->size()] = 0;
    *lplpszProgID = out;
    return S_OK;
}

HRESULT CoInitialize(LPVOID) {
    // The first call on a thread gives S_OK and nested ones S_FALSE, which is also a success code.
    return ++initCount == 1 ? S_OK : S_FALSE;
}
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD) {
    return CoInitialize(pvReserved);
}
void CoUninitialize(void) {
    // An unmatched call is ignored; a negative count would make the next CoInitialize miss its
    // S_OK.
    if (initCount > 0)
        --initCount;
}
HRESULT OleInitialize(LPVOID pvReserved) {
    return CoInitialize(pvReserved);
}
void OleUninitialize(void) {
    CoUninitialize();
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr)
        return E_INVALIDARG;
    *ppv = nullptr;
    // A request that allows no in-process server, such as CLSCTX_LOCAL_SERVER alone, is answered
    // as if the class were not registered. Extra bits beside an in-process one do no harm.
    if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0)
        return REGDB_E_CLASSNOTREG;
    std::optional<std::string> path = GetClassesValue("CLSID\\" + GuidToString(rclsid) + "\\InprocServer32");
    if (!path || path->empty())
        return REGDB_E_CLASSNOTREG;
    HMODULE module = LoadServer(*path);
    if (module == nullptr)
        return CO_E_DLLNOTFOUND;
    auto get = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    if (get == nullptr)
        return CO_E_ERRORINDLL;
    return get(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    // The class object's own error, for instance when it refuses aggregation, reaches the caller
    // unchanged.
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

void CoFreeUnusedLibraries(void) {
    LoadedServers& s = Servers();
    // The loop works on a copy because the calls below run module code, which may create objects
    // and so need the same mutex.
    std::map<std::string, HMODULE> modules;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        modules = s.modules;
    }
    for (const auto& [path, module] : modules) {
        // A module that does not export DllCanUnloadNow cannot be asked and stays loaded.
        auto canUnload = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
        if (canUnload == nullptr || canUnload() != S_OK)
            continue;
        {
            // The entry goes first, so that a later lookup loads the module again instead of
            // getting a handle that is about to be freed.
            std::lock_guard<std::mutex> lock(s.mutex);
            s.modules.erase(path);
        }
        // Must come before FreeLibrary, because the application object and its ExitInstance code
        // live in the module.
        StopApp(module);
        FreeLibrary(module);
    }
}

}  // extern "C"
