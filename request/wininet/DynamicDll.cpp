/*
 * Loads a module on construction, answers export lookups from a name-to-address map that
 * GetProcAddress fills on a miss, and releases the module on destruction.
 */
#include "DynamicDll.h"

CDynamicDll::CDynamicDll(LPCSTR pszDllName) : m_hInstance(NULL) {
    try {
        m_hInstance = AfxLoadLibrary(pszDllName);
    } catch (CException* e) {
        e->Delete();
        m_hInstance = NULL;
    } catch (...) {
        m_hInstance = NULL;
    }
    m_mapFunctions.RemoveAll();
}

CDynamicDll::~CDynamicDll() {
    m_mapFunctions.RemoveAll();
    if (m_hInstance != NULL) {
        // Addresses handed out by GetFunction must not be called after this, as the module may be
        // unmapped.
        AfxFreeLibrary(m_hInstance);
        m_hInstance = NULL;
    }
}

FARPROC CDynamicDll::GetFunction(LPCSTR pszName) {
    if (m_hInstance == NULL)
        AfxThrowNotSupportedException();
    void* pAddress = NULL;
    if (m_mapFunctions.Lookup(pszName, pAddress))
        return reinterpret_cast<FARPROC>(pAddress);
    FARPROC pfn = GetProcAddress(m_hInstance, pszName);
    // Tested before SetAt, so the map holds no NULL and a hit above needs no check.
    if (pfn == NULL)
        AfxThrowNotSupportedException();
    m_mapFunctions.SetAt(pszName, reinterpret_cast<void*>(pfn));
    return pfn;
}
