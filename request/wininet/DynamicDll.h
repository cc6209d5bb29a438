// CDynamicDll: a module loaded by name at run time whose exports are looked
// up by name the first time they are needed.
//
// The constructor never fails outwardly: a module that cannot be loaded
// leaves m_hInstance NULL, and every GetFunction then raises the
// not-supported exception. A name that the module does not export raises the
// same exception and is not remembered, so a later call asks again.
//
// Threads: no lock of its own; one thread at a time (the request control
// uses it on its own thread only).
#pragma once

#include <afx.h>

class CDynamicDll : public CObject {
public:
    explicit CDynamicDll(LPCSTR pszDllName);
    ~CDynamicDll() override;
    CDynamicDll(const CDynamicDll&) = delete;
    CDynamicDll& operator=(const CDynamicDll&) = delete;

    // The export's address, never NULL; CNotSupportedException when the
    // module is not loaded or has no such export.
    FARPROC GetFunction(LPCSTR pszName);

    // Name -> address of the exports resolved so far; empty while
    // m_hInstance is NULL.
    CMapStringToPtr m_mapFunctions;
    // The loaded module, NULL when loading failed. Read directly by callers
    // that need the module handle (version, message texts).
    HINSTANCE m_hInstance;
};

// The export pszName of rDll as a pointer of the function type Fn.
template <class Fn>
Fn GetDllFunction(CDynamicDll& rDll, LPCSTR pszName) {
    return reinterpret_cast<Fn>(rDll.GetFunction(pszName));
}
