/*
 * Turns INF text into a table of section tables in one pass: the constructor cuts the text at line
 * feeds and hands each piece to ReadLine, which opens a section or adds a pair to the open one.
 * The open section is kept between calls in the constructor's pSection, passed by reference.
 */
#include "BootInf.h"

#include <string.h>

CBootInf::CBootInf(LPCSTR pszText) : CMapStringToPtr(10) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString strText(pszText != NULL ? pszText : "");
    LPCSTR pszStart = strText;
    CMapStringToString* pSection = NULL;
    for (;;) {
        // A piece runs to the next line feed; only its part before the first
        // carriage return counts.
        LPCSTR pszFeed = strchr(pszStart, '\n');
        size_t nPiece = pszFeed != NULL ? static_cast<size_t>(pszFeed - pszStart) : strlen(pszStart);
        const void* pReturn = memchr(pszStart, '\r', nPiece);
        if (pReturn != NULL)
            nPiece = static_cast<size_t>(static_cast<LPCSTR>(pReturn) - pszStart);
        ReadLine(CString(pszStart, static_cast<int>(nPiece)), pSection);
        if (pszFeed == NULL)
            break;
        pszStart = pszFeed + 1;
    }
}

void CBootInf::ReadLine(CString strLine, CMapStringToString*& rpSection) {
    strLine.TrimRight();
    strLine.TrimLeft();
    if (strLine.IsEmpty() || strLine[0] == ';')
        return;
    if (strLine[0] == '[') {
        int nClose = strLine.Find(']');
        // For "[ABC]" nClose is 4, so Mid(1, 3) gives "ABC"; without a "]" the rest of the line is
        // the name.
        CString strName = nClose < 0 ? strLine.Mid(1) : strLine.Mid(1, nClose - 1);
        // A repeated header replaces the earlier table, which nothing can
        // reach any more: free it here.
        void* pOld = NULL;
        if (Lookup(strName, pOld))
            delete static_cast<CMapStringToString*>(pOld);
        rpSection = new CMapStringToString(10);
        SetAt(strName, rpSection);
        return;
    }
    if (rpSection == NULL)
        return;
    int nEqual = strLine.Find('=');
    if (nEqual < 0)
        return;
    CString strKey = strLine.Left(nEqual);
    CString strValue = strLine.Mid(nEqual + 1);
    // The line's outer ends are trimmed already, so only blanks beside the first "=" remain: "A =
    // B=C" gives "A" and "B=C".
    strKey.TrimRight();
    strValue.TrimLeft();
    rpSection->SetAt(strKey, strValue);
}

CBootInf::~CBootInf() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    POSITION pos = GetStartPosition();
    while (pos != NULL) {
        CString strName;
        void* pSection = NULL;
        GetNextAssoc(pos, strName, pSection);
        // RemoveAll drops only the pointers, so each table is freed here.
        delete static_cast<CMapStringToString*>(pSection);
    }
    RemoveAll();
}
