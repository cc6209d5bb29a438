// UTILS.DLL: the example module an update run installs with
// "REGISTERSERVER" "1". Its DllRegisterServer records where it was installed
// under HKEY_LOCAL_MACHINE\SOFTWARE\Vantorel\ExampleUtils ("InstallPath",
// "Version"), so whoever ran the update can see the registration in the
// platform root's registry; DllUnregisterServer removes the key again.
#include <afx.h>
#include <windows.h>

#include <cstring>

namespace {

const char kKey[] = "SOFTWARE\\Vantorel\\ExampleUtils";
const char kVersion[] = "1.2.0.0";

HRESULT FromWin32(LONG error) {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

LONG SetString(HKEY key, const char* name, const char* value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(std::strlen(value) + 1));
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer(void) {
    char path[MAX_PATH] = {};
    const DWORD length =
        GetModuleFileNameA(AfxGetStaticModuleState()->m_hCurrentInstanceHandle, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return E_FAIL;
    HKEY key = nullptr;
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS)
        return FromWin32(error);
    error = SetString(key, "InstallPath", path);
    if (error == ERROR_SUCCESS)
        error = SetString(key, "Version", kVersion);
    RegCloseKey(key);
    return FromWin32(error);
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
    const LONG error = RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
    return error == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(error);
}
