/*
 * Keeps one current-state pointer per thread and reads the instance and resource handles through
 * it, falling back to the program's state while the pointer is null.
 */
#include "afx/ModuleState.h"

#include "base/Loader.h"

namespace {

// The calling thread's current state; null means the program's.
thread_local AFX_MODULE_STATE* currentState = nullptr;

}  // namespace

AFX_MODULE_STATE* AfxGetAppModuleState() {
    static AFX_MODULE_STATE state = [] {
        HINSTANCE program = GetModuleHandleA(nullptr);
        return AFX_MODULE_STATE{program, program, FALSE, nullptr};
    }();
    return &state;
}

AFX_MODULE_STATE* AfxGetModuleState() {
    return currentState != nullptr ? currentState : AfxGetAppModuleState();
}

AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* pNewState) {
    // Already resolved, so it is never null: restoring it after a first switch stores the
    // program's state explicitly.
    AFX_MODULE_STATE* previous = AfxGetModuleState();
    currentState = pNewState;
    return previous;
}

HINSTANCE AfxGetInstanceHandle() {
    return AfxGetModuleState()->m_hCurrentInstanceHandle;
}

HINSTANCE AfxGetResourceHandle() {
    return AfxGetModuleState()->m_hCurrentResourceHandle;
}

void AfxSetResourceHandle(HINSTANCE hInstResource) {
    // Writes into the state object itself, so other threads using the same state see the change.
    AfxGetModuleState()->m_hCurrentResourceHandle = hInstResource;
}
