/*
 * Builds a dispatch exception on the heap and throws it by pointer. The string-id overload loads
 * its text first and then goes through the text overload.
 */
#include "afx/OleDispatchException.h"

#include <new>

#include "afx/MemoryException.h"

IMPLEMENT_DYNAMIC(COleDispatchException, CException)

COleDispatchException::COleDispatchException(LPCSTR lpszDescription, UINT nHelpID, WORD wCode)
    : m_wCode(wCode), m_strDescription(lpszDescription), m_dwHelpContext(nHelpID), m_scError(0) {}

COleDispatchException::~COleDispatchException() = default;

void AfxThrowOleDispatchException(WORD wCode, LPCSTR lpszDescription, UINT nHelpID) {
    COleDispatchException* exception =
        new (std::nothrow) COleDispatchException(lpszDescription, nHelpID, wCode);
    if (exception == nullptr) {
        AfxThrowMemoryException();
    }
    throw exception;
}

void AfxThrowOleDispatchException(WORD wCode, UINT nDescriptionID, UINT nHelpID) {
    // This local dies during unwinding, but the exception holds its own copy of the text. With
    // string id 120 and no help id the help context is 120, while an explicit 0 stays 0.
    CString description;
    description.LoadString(nDescriptionID);
    // The help id defaults to the description's string id.
    AfxThrowOleDispatchException(wCode, description,
                                 nHelpID == static_cast<UINT>(-1) ? nDescriptionID : nHelpID);
}
