// Whether the machine counts as online for InternetGetConnectedState.
//
// Offline when the key "Software\Microsoft\Windows\CurrentVersion\Internet
// Settings" under HKEY_CURRENT_USER has GlobalUserOffline = 1. Otherwise
// online when a network interface other than loopback is up, or when the
// same key has VantorelAssumeOnline = 1 (for machines and test namespaces
// with loopback only). Reads the registry and the interfaces on every call;
// any thread.
#pragma once

#include "base/WinTypes.h"

namespace vt::wininet {

// Online or not; flags receives the INTERNET_CONNECTION_* bits.
bool MachineOnline(DWORD& flags);
// True when an interface other than loopback is up (getifaddrs).
bool NonLoopbackInterfaceUp();

}  // namespace vt::wininet
