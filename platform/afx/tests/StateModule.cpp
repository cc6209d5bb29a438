// A test module: reports the module state it sees from inside its entry
// points.
#include "afx/ModuleState.h"

extern "C" AFX_MODULE_STATE* VtStateOfModule() {
    return AfxGetStaticModuleState();
}

// The resource and instance handles while the module's state is managed, and
// the state that is current again once the scope has ended.
extern "C" void VtHandlesInside(HINSTANCE* resource, HINSTANCE* instance) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    *resource = AfxGetResourceHandle();
    *instance = AfxGetInstanceHandle();
}
