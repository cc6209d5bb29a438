// Per-module data of the OLE layer: lock counts, the factories and the
// application objects of each module, and the modules that
// CoGetClassObject loaded. Internal to platform/ole.
#pragma once

#include <atomic>

#include "afx/ModuleState.h"
#include "ole/Interfaces.h"

class COleObjectFactory;
class CWinApp;

struct AFX_MODULE_OLE_DATA {
    // Objects and locks of the module (AfxOleLockApp/AfxOleUnlockApp).
    std::atomic<LONG> lockCount{0};
};

namespace vt::ole {

// The OLE data of a module state, attached on first use.
AFX_MODULE_OLE_DATA& OleData(AFX_MODULE_STATE* state);

// Factories register themselves while their module loads and leave when it
// unloads.
void AddFactory(COleObjectFactory* factory);
void RemoveFactory(COleObjectFactory* factory);
// The factories of a module, snapshot.
int FactoriesOf(HINSTANCE module, COleObjectFactory** out, int max);

void AddApp(CWinApp* app);
void RemoveApp(CWinApp* app);
// The application object of a module, or nullptr.
CWinApp* AppOf(HINSTANCE module);
// Runs the module's InitInstance once (no-op without an application object).
void StartApp(HINSTANCE module);
// Runs ExitInstance of a started application object of the module.
void StopApp(HINSTANCE module);

}  // namespace vt::ole
