// Identities of the request control VTPULLWIRE.OCX, fixed once: the module,
// its tests and every module that creates the control by class identifier
// include this header.
#pragma once

#include <ole2.h>

// Type library VTPULLWIRELib, version 1.0.
DEFINE_GUID(LIBID_VTPULLWIRELib, 0x48FF961B, 0x7E5F, 0x464B, 0x9F, 0x8B, 0xFE, 0x05, 0x32, 0x4A, 0x6B, 0x0D);
// Dispatch interface _DPullrope.
DEFINE_GUID(DIID__DPullrope, 0x614C2824, 0xE22B, 0x4189, 0x80, 0x7F, 0x7A, 0xF8, 0xB2, 0x89, 0x6A, 0x31);
// Event interface _DPullropeEvents.
DEFINE_GUID(DIID__DPullropeEvents, 0xB05FAFEB, 0x2EA0, 0x436B, 0x9D, 0x2B, 0x6C, 0x86, 0xFB, 0xB7, 0xEF,
            0xC9);
// Coclass Pullrope, the control.
DEFINE_GUID(CLSID_Pullrope, 0x44647156, 0x2375, 0x46F3, 0x93, 0x63, 0xEC, 0x19, 0x3D, 0x7B, 0x90, 0x44);

#define PULLWIRE_PROGID "Vantorel.PullwireCtrl.1"
#define PULLWIRE_FILE "VTPULLWIRE.OCX"
#define PULLWIRE_MISCSTATUS 0x20191

// Members of _DPullrope.
#define dispidUseWinsock 1
#define dispidAutoProgress 2
#define dispidWinInetVersion 3
#define dispidCancelRequest 4
#define dispidFnUrlDecode 5
#define dispidFnUrlEncode 6
#define dispidSetProgress 7
#define dispidSendRequest 8

// Members of _DPullropeEvents.
#define eventidProgress 1
#define eventidDone 2
#define eventidStatus 3
