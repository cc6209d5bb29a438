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
// Rollback(pbstrDir, pbstrText): an extension method that puts back the
// release the last whole-release run of the writable directory replaced.
// Returns 0 with the release the directory now holds in pbstrText, else a
// starter error number (323 when no earlier release is kept) with its text.
#define dispidRollback 2
// Events of _DVtstarterEvents.
#define eventidStarterDone 1
// Step(lStep, pbstrName, pbstrDetail, lValue): an extension event fired as
// a run takes each of its steps, so a container can tell what the run did
// without reading the boot file itself. lStep is one of VTSTARTER_STEP_*;
// pbstrName names what the step is about (the entry's file name for the
// steps of an entry); pbstrDetail and lValue are as listed with each step.
#define eventidStarterStep 2

// The boot file arrived with a 2xx status and a body. Name: the boot file's
// URL; value: its bytes.
#define VTSTARTER_STEP_BOOT_FILE 1
// The boot file's signature verified. Name: the base64 public key it
// verified under; detail: the signature's URL.
#define VTSTARTER_STEP_SIGNATURE_VERIFIED 2
// The boot file is read without a signature check, since no key is
// trusted. Name: the boot file's URL.
#define VTSTARTER_STEP_SIGNATURE_UNCHECKED 3
// An entry is taken up. Name: the entry; detail: its stored path; value:
// its SIZE (0 when none is listed).
#define VTSTARTER_STEP_ENTRY 4
// The stored file is current and is kept. Name, detail and value as for
// VTSTARTER_STEP_ENTRY.
#define VTSTARTER_STEP_CURRENT 5
// The entry's download starts. Name: the entry; detail: its FILE URL.
#define VTSTARTER_STEP_REQUEST 6
// The entry's file arrived with a 2xx status and a body. Name: the entry;
// detail: its FILE URL; value: its bytes.
#define VTSTARTER_STEP_DOWNLOADED 7
// The download passed its checks. Name: the entry; detail: the boot file
// keys it was checked against, separated by blanks ("SIZE", "SHA256",
// after storing "FILEVERSION"; empty when nothing was listed to check).
#define VTSTARTER_STEP_CHECKED 8
// The file is in place under its final name. Name: the entry; detail: its
// stored path.
#define VTSTARTER_STEP_STORED 9
// The file's registration ran. Name: the entry; detail: its stored path;
// value: 1 when it succeeded, 0 when not.
#define VTSTARTER_STEP_REGISTERED 10
// The launch file is about to be opened with the shell. Name: its file
// name; detail: its path.
#define VTSTARTER_STEP_LAUNCH 11
// The run failed and starts over with the other transport. Name: the
// transport taken up ("socket" or "WinInet"); detail: the failure's text;
// value: its number.
#define VTSTARTER_STEP_RESTART 12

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
