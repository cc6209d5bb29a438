// VTPULLWIRE.OCX: the module of the request control, with its application
// object and the four entry points of a self-registering server. Loading
// the module builds, in this order, the live-request registry (Http.cpp),
// the keep-alive message number and the class factory (PullwireCtrl.cpp):
// static objects, built in the order in which CMakeLists.txt lists their
// sources.
#include <afxctl.h>

#include "PullwireIds.h"

class CPullwireApp : public COleControlModule {};

CPullwireApp theApp;

extern "C" HRESULT DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_VTPULLWIRELib))
        return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(TRUE))
        return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleUnregisterTypeLib(LIBID_VTPULLWIRELib, 1, 0))
        return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(FALSE))
        return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllGetClassObject(rclsid, riid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllCanUnloadNow();
}
