/*
 * Builds error text by joining a prefix and a detail from string resources.
 */
#include "SocketErrorText.h"

#include "PullwireRes.h"

CString MakeSocketErrorText(LONG lError) {
    CString strText;
    if (lError == 0)
        return strText;
    strText.LoadString(IDS_SOCKET_ERROR_PREFIX);
    // A negative number becomes a large unsigned value, falls outside the range and is printed as
    // a signed decimal.
    DWORD dwError = static_cast<DWORD>(lError);
    CString strDetail;
    if (dwError < IDS_SOCKET_ERROR_FIRST || dwError > IDS_SOCKET_ERROR_LAST ||
        !strDetail.LoadString(static_cast<UINT>(dwError)))
        strDetail.Format("%d", static_cast<int>(lError));
    return strText + strDetail;
}
