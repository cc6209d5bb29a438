// Identities of the test control module, shared by the module and the tests.
#pragma once

#include "ole/OleTypes.h"

DEFINE_GUID(LIBID_VTTESTLib, 0x6B1C2A10, 0x4D3E, 0x4F50, 0x9A, 0x61, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F, 0x21);
DEFINE_GUID(DIID_DTestCtl, 0x6B1C2A11, 0x4D3E, 0x4F50, 0x9A, 0x61, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F, 0x21);
DEFINE_GUID(DIID_DTestCtlEvents, 0x6B1C2A12, 0x4D3E, 0x4F50, 0x9A, 0x61, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F, 0x21);
DEFINE_GUID(CLSID_TestCtl, 0x6B1C2A13, 0x4D3E, 0x4F50, 0x9A, 0x61, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F, 0x21);

DEFINE_GUID(CLSID_TestCtlPropPage, 0x6B1C2A14, 0x4D3E, 0x4F50, 0x9A, 0x61, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F,
            0x21);

#define TESTCTL_PROGID "VtTest.TestCtl.1"
#define TESTCTL_PAGE_PROGID "VtTest.TestCtlPropPage.1"
#define TESTCTL_FILE "VTTESTCTL.OCX"

// Members of _DTestCtl.
#define dispidFlag 1
#define dispidReply 2
#define dispidWidth 3
#define dispidCall 4
#define dispidFire 5
#define dispidFail 6
#define dispidVerbs 7
#define dispidAmbient 8
// Events of _DTestCtlEvents.
#define eventidPing 1
// The custom error the Fail method raises with string 2.
#define TESTCTL_DESCRIBED_ERROR 0x800A1234
// The colour the control paints itself with.
#define TESTCTL_COLOR RGB(0x12, 0x34, 0x56)
