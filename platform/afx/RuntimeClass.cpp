/*
 * Creates objects and tests ancestry from the static class records, comparing records by address.
 */
#include "afx/RuntimeClass.h"

#include "afx/Exception.h"

CObject* CRuntimeClass::CreateObject() {
    if (m_pfnCreateObject == nullptr) {
        return nullptr;
    }
    try {
        return m_pfnCreateObject();
    } catch (CException* e) {
        // The exception was thrown by pointer, so whoever swallows it must delete it.
        e->Delete();
        return nullptr;
    }
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    for (const CRuntimeClass* cls = this; cls != nullptr; cls = cls->m_pBaseClass) {
        if (cls == pBaseClass) {
            return TRUE;
        }
    }
    return FALSE;
}
