// The texts of the status codes that requests report: a fixed table from
// status code to string identifier, and the string itself from the string
// table of the module whose resources are current.
#pragma once

#include <afx.h>

struct STATUSTEXTID {
    LONG lStatus;
    LONG nStringId;
};

// The known status codes with their string identifiers, in lookup order.
extern const STATUSTEXTID g_statusTextIds[16];

// The text of lStatus; "" for a code without one or when the string cannot
// be loaded.
CString GetStatusText(LONG lStatus);
