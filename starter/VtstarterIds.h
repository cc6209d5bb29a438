// Identities of the starter control VTSTARTER.OCX, fixed once: the module
// and its tests include this header.
#pragma once

#include <ole2.h>

// Type library VTSTARTERLib, version 1.0.
DEFINE_GUID(LIBID_VTSTARTERLib, 0x3C2F8E51, 0x9A47, 0x4B6D, 0x8E, 0x13, 0x52, 0xA9, 0x0C, 0x7D, 0x44, 0xB1);
// Dispatch interface _DVtstarter.
DEFINE_GUID(DIID__DVtstarter, 0x3C2F8E52, 0x9A47, 0x4B6D, 0x8E, 0x13, 0x52, 0xA9, 0x0C, 0x7D, 0x44, 0xB1);
// Event interface _DVtstarterEvents.
DEFINE_GUID(DIID__DVtstarterEvents, 0x3C2F8E53, 0x9A47, 0x4B6D, 0x8E, 0x13, 0x52, 0xA9, 0x0C, 0x7D, 0x44,
            0xB1);
// Coclass Vtstarter, the control.
DEFINE_GUID(CLSID_Vtstarter, 0x3C2F8E54, 0x9A47, 0x4B6D, 0x8E, 0x13, 0x52, 0xA9, 0x0C, 0x7D, 0x44, 0xB1);
// The control's property page.
DEFINE_GUID(CLSID_VtstarterPropPage, 0x3C2F8E55, 0x9A47, 0x4B6D, 0x8E, 0x13, 0x52, 0xA9, 0x0C, 0x7D, 0x44,
            0xB1);

#define VTSTARTER_PROGID "Vantorel.VtstarterCtrl.1"
#define VTSTARTER_PAGE_PROGID "VTSTARTER.VtstarterPropPage.1"
#define VTSTARTER_FILE "VTSTARTER.OCX"
#define VTSTARTER_MISCSTATUS 0x20191

// Members of _DVtstarter.
#define dispidUpdateFiles 1
// Events of _DVtstarterEvents.
#define eventidStarterDone 1

// An ambient property the container may offer (VT_BSTR): the base64 public
// keys, separated by blanks, that boot files must be signed with in this
// control's runs, in place of the platform root's trusted keys. Read when
// each boot file arrives; a text naming no key leaves the root's keys.
#define dispidAmbientBootKeys 0x56540001

// An ambient property the container may offer (VT_I4): the most bytes a
// boot file of this control's runs may have, read when each run (and each
// restart after a transport switch) fetches its boot file. A value of 0 or
// less, or no answer, leaves VTSTARTER_BOOT_FILE_LIMIT. A download that
// passes the bound is cancelled at once and the run ends with 319.
#define dispidAmbientBootFileLimit 0x56540002
// The bound on a boot file when the container sets none: 16 MiB.
#define VTSTARTER_BOOT_FILE_LIMIT (16L * 1024 * 1024)
// The bound on a boot file's signature file (fixed; 88 characters of base64
// and a line end are all it holds); past it the run ends with 320.
#define VTSTARTER_SIGNATURE_FILE_LIMIT 4096L

// The id of the hosted request control, also the id its events are sunk by.
#define VTSTARTER_CHILD_ID 100
// The context number of every request of the starter.
#define VTSTARTER_CONTEXT 1000
