/*
 * Registers each application object for its lifetime, so that AfxGetApp can find it by the current
 * module's instance handle.
 */
#include "ole/CWinApp.h"

#include "ole/ModuleOle.h"

// The name pointer is kept, not copied, so the text must outlive the object.
CWinApp::CWinApp(LPCSTR lpszAppName)
    : m_pszAppName(lpszAppName != nullptr ? lpszAppName : ""), m_hInstance(nullptr) {
    vt::ole::AddApp(this);
}

CWinApp::~CWinApp() {
    vt::ole::RemoveApp(this);
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

CWinApp* AfxGetApp() {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    return state != nullptr ? vt::ole::AppOf(state->m_hCurrentInstanceHandle) : nullptr;
}
