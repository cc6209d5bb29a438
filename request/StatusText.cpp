/*
 * Turns a status code into display text by a linear search of a fixed table, followed by a
 * string-table load.
 */
#include "StatusText.h"

#include "PullwireRes.h"

// Each code occurs once, so the order of the rows, such as 110 before 50, does not change what a
// lookup finds.
const STATUSTEXTID g_statusTextIds[16] = {
    {10, IDS_STATUS_RESOLVING_NAME},
    {11, IDS_STATUS_NAME_RESOLVED},
    {20, IDS_STATUS_CONNECTING_TO_SERVER},
    {21, IDS_STATUS_CONNECTED_TO_SERVER},
    {30, IDS_STATUS_SENDING_REQUEST},
    {31, IDS_STATUS_REQUEST_SENT},
    {40, IDS_STATUS_RECEIVING_RESPONSE},
    {41, IDS_STATUS_RESPONSE_RECEIVED},
    {110, IDS_STATUS_REDIRECT},
    {50, IDS_STATUS_CLOSING_CONNECTION},
    {51, IDS_STATUS_CONNECTION_CLOSED},
    {100, IDS_STATUS_REQUEST_COMPLETE},
    {60, IDS_STATUS_HANDLE_CREATED},
    {70, IDS_STATUS_HANDLE_CLOSING},
    {120, IDS_STATUS_INTERMEDIATE_RESPONSE},
    {200, IDS_STATUS_STATE_CHANGE},
};

CString GetStatusText(LONG lStatus) {
    CString strText;
    for (const STATUSTEXTID& entry : g_statusTextIds) {
        if (entry.lStatus != lStatus)
            continue;
        // A failed load ends as the empty string, just like an unknown code, so callers need no
        // separate error path.
        if (entry.nStringId != 0 && !strText.LoadString(static_cast<UINT>(entry.nStringId)))
            strText.Empty();
        break;
    }
    return strText;
}
