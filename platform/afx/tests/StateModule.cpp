// A test module: reports the module state it sees from inside its entry
// points.
#include <cstdio>

#include "afx/ModuleState.h"
#include "afx/OleDispatchException.h"
#include "afx/String.h"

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

// LoadString of nID under the module's state, copied into buffer.
extern "C" BOOL VtLoadModuleString(UINT nID, char* buffer, int size) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString text;
    if (!text.LoadString(nID)) {
        return FALSE;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", static_cast<LPCSTR>(text));
    return TRUE;
}

// Throws a dispatch exception whose description comes from the module's
// string table; the caller catches it.
extern "C" void VtThrowModuleDispatchError(UINT nID) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    AfxThrowOleDispatchException(77, nID);
}
