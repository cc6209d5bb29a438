// The exception that a dispatch method raises to fail an Invoke call: the
// dispatch layer turns it into DISP_E_EXCEPTION with an EXCEPINFO made from
// these fields (m_wCode or m_scError, the description, source and help).
#pragma once

#include "afx/Exception.h"
#include "afx/String.h"

typedef LONG SCODE;

class COleDispatchException : public CException {
    DECLARE_DYNAMIC(COleDispatchException)
public:
    COleDispatchException(LPCSTR lpszDescription, UINT nHelpID, WORD wCode);
    ~COleDispatchException() override;

    WORD m_wCode;              // application error code; 0 when m_scError is used
    CString m_strDescription;  // human-readable description
    DWORD m_dwHelpContext;     // help context id, 0 when none
    CString m_strHelpFile;     // empty when none
    CString m_strSource;       // empty: the dispatch layer fills in the program
    SCODE m_scError;           // SCODE when m_wCode is 0
};

// Throws a new COleDispatchException with the given code and description.
[[noreturn]] void AfxThrowOleDispatchException(WORD wCode, LPCSTR lpszDescription, UINT nHelpID = 0);
// As above, with the description loaded from the current resource module's
// string table (an empty description when the string does not exist).
[[noreturn]] void AfxThrowOleDispatchException(WORD wCode, UINT nDescriptionID,
                                               UINT nHelpID = static_cast<UINT>(-1));
