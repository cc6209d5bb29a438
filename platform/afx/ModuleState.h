// Module state: which module's resources and handles class-library code uses.
//
// Every module (shared object) has its own AFX_MODULE_STATE, returned by its
// own copy of AfxGetStaticModuleState() (from the static library
// vt_module_stub, linked into every module). Each thread has a "current"
// state; entry points of a module switch to the module's state for their
// duration with AFX_MANAGE_STATE(AfxGetStaticModuleState()). When no module
// has switched, the current state is the program's, whose handles are the
// program's own.
#pragma once

#include "base/WinTypes.h"

// Per-module data of the OLE layer; defined and owned by that layer.
struct AFX_MODULE_OLE_DATA;

struct AFX_MODULE_STATE {
    // The module that owns this state.
    HINSTANCE m_hCurrentInstanceHandle;
    // Where LoadString and other resource lookups look; the module itself
    // unless AfxSetResourceHandle changed it.
    HINSTANCE m_hCurrentResourceHandle;
    // TRUE for a module's state, FALSE for the program's.
    BOOL m_bDLL;
    // Extension point for the OLE layer (class factories, lock count); null
    // until that layer attaches its data. Never touched by platform/afx.
    AFX_MODULE_OLE_DATA* m_pOleData;
};

// The calling thread's current state; the program's when none was set.
AFX_MODULE_STATE* AfxGetModuleState();
// Makes pNewState current on the calling thread (NULL: the program's) and
// returns the previous current state.
AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* pNewState);
// The state of the program itself (the default current state).
AFX_MODULE_STATE* AfxGetAppModuleState();

// Defined in vt_module_stub, once per module: the state of the calling
// module, initialised on first use with the module's own handle.
AFX_MODULE_STATE* AfxGetStaticModuleState();

// Handles of the current state.
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);

// Switches the current state for the lifetime of the object and restores the
// previous one on destruction, also when an exception leaves the scope.
class AFX_MAINTAIN_STATE {
public:
    explicit AFX_MAINTAIN_STATE(AFX_MODULE_STATE* pNewState) : previous_(AfxSetModuleState(pNewState)) {}
    ~AFX_MAINTAIN_STATE() { AfxSetModuleState(previous_); }
    AFX_MAINTAIN_STATE(const AFX_MAINTAIN_STATE&) = delete;
    AFX_MAINTAIN_STATE& operator=(const AFX_MAINTAIN_STATE&) = delete;

private:
    AFX_MODULE_STATE* previous_;
};

// First statement of a module entry point: use pModuleState until the
// enclosing scope ends.
#define AFX_MANAGE_STATE(pModuleState) AFX_MAINTAIN_STATE vtManagedModuleState(pModuleState)
