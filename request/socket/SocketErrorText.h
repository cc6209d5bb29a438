// The error texts of the socket transport, from the string table of the
// module whose resources are current: "Connection error: " followed by the
// text stored under the number (10000 to 12000) or by the number in decimal.
#pragma once

#include <afx.h>

// "" for 0.
CString MakeSocketErrorText(LONG lError);
