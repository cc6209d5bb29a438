/*
 * Decides connectivity from two per-user registry values and a live interface scan. The
 * forced-offline value is looked at first and overrides everything else; the assume-online value
 * is the fallback when the scan finds nothing. A key or value that cannot be read counts as not
 * set.
 */
#include "wininet/ConnectedState.h"

#include <optional>

#include "registry/Registry.h"
#include "wininet/WinInetApi.h"

namespace vt::wininet {

namespace {

constexpr const char* kSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<DWORD> SettingsDword(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // A value of another type, or shorter than a DWORD, is treated as absent.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

}  // namespace

bool MachineOnline(DWORD& flags) {
    flags = 0;
    if (SettingsDword("GlobalUserOffline").value_or(0) == 1) {
        flags = INTERNET_CONNECTION_OFFLINE;
        return false;
    }
    if (NonLoopbackInterfaceUp() || SettingsDword("VantorelAssumeOnline").value_or(0) == 1) {
        flags = INTERNET_CONNECTION_LAN;
        return true;
    }
    // flags is still 0 here, unlike the forced-offline case.
    return false;
}

}  // namespace vt::wininet
