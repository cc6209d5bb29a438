// CBootInf: a boot INF file read into a table of sections. Each section is
// a CMapStringToString (key to value) that the CBootInf owns; the table maps
// a section name to a pointer to it. Names and values are compared byte for
// byte; the caller upper-cases the text before reading it, so the file may be
// written in any case.
//
// Threads: none of its own; used on the starter control's thread.
#pragma once

#include <afx.h>

class CBootInf : public CMapStringToPtr {
public:
    // Reads pszText (NUL-terminated, already upper-cased). Never fails: lines
    // that fit no form are skipped. A failed allocation throws the class
    // library's memory exception.
    explicit CBootInf(LPCSTR pszText);
    ~CBootInf() override;

    CBootInf(const CBootInf&) = delete;
    CBootInf& operator=(const CBootInf&) = delete;

private:
    // Takes one line (without its line end) into the table.
    void ReadLine(CString strLine, CMapStringToString*& rpSection);
};
