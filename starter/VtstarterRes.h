// Resource identifiers of VTSTARTER.OCX, shared by the resource script and
// the code. The error texts are under their error numbers (StarterErrors.h).
#pragma once

#define IDS_VTSTARTER 1
#define IDS_VTSTARTER_PPG 2
#define IDS_VTSTARTER_PPG_CAPTION 200
#define IDB_VTSTARTER 1
#define IDI_ABOUTDLL 1
#define IDD_ABOUTBOX_VTSTARTER 1
#define IDD_PROPPAGE_VTSTARTER 200
