// tv09inet.dll: a module that does nothing and says so successfully. Its two
// registration entry points are one routine that touches nothing and returns
// S_OK, so a registering program always sees success.
#include <windows.h>

// The routine behind DllRegisterServer and DllUnregisterServer.
extern "C" HRESULT STDAPICALLTYPE PlaceboRegistration(void) {
    return S_OK;
}

#ifdef _WIN32
// The Windows build: the runtime library's DLL start-up calls this for every
// reason; there is nothing to set up or tear down. The export names come
// from placebo.def, both naming PlaceboRegistration.
BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
    (void)hInstance;
    (void)dwReason;
    (void)pReserved;
    return TRUE;
}
#else
// Our ELF build: both names are aliases of the one routine. The module has
// no initialisers, so loading and unloading it run no code of its own.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer(void) __attribute__((alias("PlaceboRegistration")));
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer(void) __attribute__((alias("PlaceboRegistration")));
#endif
