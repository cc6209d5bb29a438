// CWinApp: the application object of a module. A module defines one static
// object of a class derived from CWinApp (for a control module,
// COleControlModule). Its InitInstance runs once, the first time the module
// is entered through AfxDllGetClassObject or COleObjectFactory::
// UpdateRegistryAll; its ExitInstance runs when CoFreeUnusedLibraries
// unloads the module. Both run on the thread that enters or unloads.
#pragma once

#include "afx/Object.h"

class CWinApp : public CObject {
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // The name given to the constructor, or "" when none.
    LPCSTR m_pszAppName;
    HINSTANCE m_hInstance;
};

// The application object of the current module, or NULL.
CWinApp* AfxGetApp();
