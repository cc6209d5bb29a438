// Registration helpers of the control framework and the module-level entry
// helpers (class objects, unload checks, lock counts).
//
// Registry layout written for a control class (all under HKEY_CLASSES_ROOT):
//   CLSID\{clsid}                 default = user type name
//   CLSID\{clsid}\InprocServer32  default = module path, ThreadingModel
//   CLSID\{clsid}\ProgID          default = ProgID
//   CLSID\{clsid}\Control, MiscStatus (default "0"), MiscStatus\1 (the bits
//   in decimal), ToolboxBitmap32 ("path, id"), TypeLib, Version
//   <ProgID>                      default = user type name
//   <ProgID>\CLSID                default = {clsid}
// Unregistering removes exactly these keys (a ProgID key only when it names
// the same class), leaving the rest of the store unchanged.
#pragma once

#include "ole/Interfaces.h"

// Registration flags of AfxOleRegisterControlClass.
#define afxRegDefault 0x0000
#define afxRegInsertable 0x0001
#define afxRegApartmentThreading 0x0002

enum OLE_APPTYPE {
    OAT_UNKNOWN = -1,
    OAT_INPLACE_SERVER = 0,
    OAT_SERVER = 1,
    OAT_CONTAINER = 2,
    OAT_DISPATCH_OBJECT = 3,
    OAT_DOC_OBJECT_SERVER = 4,
    OAT_DOC_OBJECT_CONTAINER = 5
};

// idTypeName and idBitmap are resources of hInstance (string, bitmap).
BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID, UINT idTypeName,
                                UINT idBitmap, int nRegFlags, DWORD dwMiscStatus, REFGUID tlid,
                                WORD wVerMajor, WORD wVerMinor);
// Removes the class's keys and, when pszProgID is given, the ProgID key.
// FALSE when the class was not registered.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID);
BOOL AfxOleRegisterPropertyPageClass(HINSTANCE hInstance, REFCLSID clsid, UINT idTypeName,
                                     int nRegFlags = afxRegApartmentThreading);
// A plain in-process automation class of the current module.
BOOL AfxOleRegisterServerClass(REFCLSID clsid, LPCSTR lpszClassName, LPCSTR lpszShortTypeName,
                               LPCSTR lpszLongTypeName, OLE_APPTYPE nAppType = OAT_DISPATCH_OBJECT,
                               LPCSTR* rglpszRegister = nullptr, LPCSTR* rglpszOverwrite = nullptr);
// Registers the TYPELIB resource 1 of hInstance's module (or pszFileName),
// which must carry the library ID tlid.
BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName = nullptr,
                           LPCSTR pszHelpDir = nullptr);
// Unregisters that version (wVerMajor 0: every version) of the library.
// FALSE when it is not registered.
BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor = 0, WORD wVerMinor = 0, LCID lcid = 0);

// Lock count of the current module: objects, requests and LockServer calls
// hold it; AfxDllCanUnloadNow answers S_FALSE while it is not zero.
void AfxOleLockApp();
void AfxOleUnlockApp();
// The lock count of the current module (for diagnostics and tests).
LONG AfxOleGetLockCount();

// The class object of clsid among the current module's factories
// (CLASS_E_CLASSNOTAVAILABLE when none matches).
HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when the current module holds no lock and no object, else S_FALSE.
HRESULT AfxDllCanUnloadNow(void);

// Containment support: nothing to set up on this platform beyond what
// CWnd::CreateControl does; kept for the familiar start-up sequence.
void AfxEnableControlContainer(void* pManager = nullptr);
