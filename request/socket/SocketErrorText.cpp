#include "SocketErrorText.h"

#include "PullwireRes.h"

namespace {

// Replaces every "%<digit>" insert of the text whose value is given; the
// values are plain text, never read as a format.
CString FillInserts(const CString& strText, LPCSTR pszFirst, LPCSTR pszSecond) {
    CString strOut;
    for (int i = 0; i < strText.GetLength(); ++i) {
        char c = strText[i];
        if (c == '%' && i + 1 < strText.GetLength()) {
            char cNext = strText[i + 1];
            LPCSTR pszValue = cNext == '1' ? pszFirst : cNext == '2' ? pszSecond : NULL;
            if (pszValue != NULL) {
                strOut += pszValue;
                ++i;
                continue;
            }
        }
        strOut += c;
    }
    return strOut;
}

}  // namespace

CString MakeSocketErrorText(LONG lError, LPCSTR pszFirst, LPCSTR pszSecond) {
    CString strText;
    if (lError == 0)
        return strText;
    strText.LoadString(IDS_SOCKET_ERROR_PREFIX);
    DWORD dwError = static_cast<DWORD>(lError);
    CString strDetail;
    if (dwError < IDS_SOCKET_ERROR_FIRST || dwError > IDS_SOCKET_ERROR_LAST ||
        !strDetail.LoadString(static_cast<UINT>(dwError)))
        strDetail.Format("%d", static_cast<int>(lError));
    return strText + FillInserts(strDetail, pszFirst, pszSecond);
}

CString LoadSocketNote(UINT nId, LPCSTR pszValue) {
    CString strNote;
    strNote.LoadString(nId);
    return FillInserts(strNote, pszValue, NULL);
}
