/*
 * Keeps the process-wide lists of class factories and application objects, and starts or stops the
 * application object of a given module. One mutex guards the lists. Lookups copy a list under the
 * lock and examine the copy after releasing it, and the application's own InitInstance and
 * ExitInstance also run unlocked, so they can register or remove objects here without a deadlock.
 */
#include "ole/ModuleOle.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Loader.h"
#include "ole/COleObjectFactory.h"
#include "ole/CWinApp.h"

namespace vt::ole {

namespace {

// Factories and applications are borrowed pointers, so each must be removed before its object
// dies. The oleData entries are owned and stay until the process ends.
struct Registry {
    std::mutex mutex;
    std::vector<COleObjectFactory*> factories;
    std::vector<CWinApp*> apps;
    std::vector<CWinApp*> started;
    std::vector<std::unique_ptr<AFX_MODULE_OLE_DATA>> oleData;
};

Registry& State() {
    // Never destroyed: modules unload (and deregister) during process exit.
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

AFX_MODULE_OLE_DATA& OleData(AFX_MODULE_STATE* state) {
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (state->m_pOleData == nullptr) {
        // Each block is allocated separately, so the address stored in the module state stays
        // valid when the vector grows.
        r.oleData.push_back(std::make_unique<AFX_MODULE_OLE_DATA>());
        state->m_pOleData = r.oleData.back().get();
    }
    return *state->m_pOleData;
}

void AddFactory(COleObjectFactory* factory) {
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.factories.push_back(factory);
}

void RemoveFactory(COleObjectFactory* factory) {
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::erase(r.factories, factory);
}

int FactoriesOf(HINSTANCE module, COleObjectFactory** out, int max) {
    std::vector<COleObjectFactory*> all;
    {
        Registry& r = State();
        std::lock_guard<std::mutex> lock(r.mutex);
        all = r.factories;
    }
    int n = 0;
    // Fills at most max entries in order of registration; further matches are dropped and not
    // counted.
    for (COleObjectFactory* f : all)
        if (n < max && f->GetModuleHandle() == module)
            out[n++] = f;
    return n;
}

void AddApp(CWinApp* app) {
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.apps.push_back(app);
}

void RemoveApp(CWinApp* app) {
    Registry& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::erase(r.apps, app);
    // Without this, a new application at the same address would be taken for one already started.
    std::erase(r.started, app);
}

CWinApp* AppOf(HINSTANCE module) {
    std::vector<CWinApp*> apps;
    {
        Registry& r = State();
        std::lock_guard<std::mutex> lock(r.mutex);
        apps = r.apps;
    }
    for (CWinApp* app : apps) {
        // The handle is filled in on first lookup, from the module that contains the application
        // object's address.
        if (app->m_hInstance == nullptr)
            app->m_hInstance = vt::ModuleHandleFromAddress(app);
        if (app->m_hInstance == module)
            return app;
    }
    return nullptr;
}

void StartApp(HINSTANCE module) {
    CWinApp* app = AppOf(module);
    if (app == nullptr)
        return;
    {
        Registry& r = State();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (std::find(r.started.begin(), r.started.end(), app) != r.started.end())
            return;
        // Marked before InitInstance runs, so a nested or second StartApp returns at once. The
        // mark stays whatever InitInstance returns.
        r.started.push_back(app);
    }
    app->InitInstance();
}

void StopApp(HINSTANCE module) {
    CWinApp* app = AppOf(module);
    if (app == nullptr)
        return;
    {
        Registry& r = State();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (std::find(r.started.begin(), r.started.end(), app) == r.started.end())
            return;
        // Unmarked before ExitInstance, so a repeated StopApp does nothing, while a later StartApp
        // can run InitInstance again.
        std::erase(r.started, app);
    }
    app->ExitInstance();
}

}  // namespace vt::ole
