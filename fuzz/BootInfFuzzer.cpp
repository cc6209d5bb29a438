// The boot INF reader on any text, as read and as the control upper-cases it.
// Beyond memory safety it checks what the table promises: names and keys
// never span a line, a key holds no '=' and no trailing blank, a value no
// leading blank.
#include <afx.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BootInf.h"

namespace {

bool HasLineEnd(const CString& s) {
    return s.Find('\n') >= 0 || s.Find('\r') >= 0;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "bootinf: %s\n", what);
        std::abort();
    }
}

void ReadAndWalk(const std::string& text) {
    CBootInf inf(text.c_str());
    POSITION pos = inf.GetStartPosition();
    while (pos != NULL) {
        CString name;
        void* p = NULL;
        inf.GetNextAssoc(pos, name, p);
        Check(p != NULL, "section without a table");
        Check(!HasLineEnd(name), "section name spans a line");
        auto* section = static_cast<CMapStringToString*>(p);
        POSITION entry = section->GetStartPosition();
        while (entry != NULL) {
            CString key, value;
            section->GetNextAssoc(entry, key, value);
            Check(!HasLineEnd(key) && !HasLineEnd(value), "key or value spans a line");
            Check(key.Find('=') < 0, "key holds '='");
            Check(key.IsEmpty() || !IsBlank(key[key.GetLength() - 1]), "key ends in a blank");
            Check(value.IsEmpty() || !IsBlank(value[0]), "value starts with a blank");
            CString again;
            Check(section->Lookup(key, again) && again == value, "key not found again");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes NUL-terminated text: the input up to its first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    ReadAndWalk(text);
    CString upper(text.c_str());
    upper.MakeUpper();
    ReadAndWalk(std::string(static_cast<LPCSTR>(upper)));
    return 0;
}
