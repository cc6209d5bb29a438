// The boot INF reader: each case is a text (already upper-cased as the
// update run hands it over) and the sections and keys it must yield.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "BootInf.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Copies the reader's nested MFC maps into standard ones, which compare by value and do not depend
// on the order in which the MFC maps are walked.
Sections Dump(const CBootInf& inf) {
    Sections out;
    POSITION pos = inf.GetStartPosition();
    while (pos != NULL) {
        CString strName;
        void* pSection = NULL;
        inf.GetNextAssoc(pos, strName, pSection);
        // The entry is made before the keys are read, so a section without keys still shows up, as
        // the "[EMPTY]" case expects.
        auto& keys = out[std::string(strName)];
        // The reader stores its sections as untyped pointers; each one is a string map, which the
        // update run casts the same way.
        auto* pMap = static_cast<CMapStringToString*>(pSection);
        POSITION keyPos = pMap->GetStartPosition();
        while (keyPos != NULL) {
            CString strKey;
            CString strValue;
            pMap->GetNextAssoc(keyPos, strKey, strValue);
            keys[std::string(strKey)] = std::string(strValue);
        }
    }
    return out;
}

// The name serves only to label a failure. The expected value is the complete result, so an extra
// section or key fails the case as surely as a missing one.
struct Case {
    const char* name;
    std::string text;
    Sections expected;
};

// Most rows fix one rule of the format each. Blanks are one example: they are trimmed around keys
// and values, so " \tKEY \t=  \tVAL UE \t" gives "KEY" and "VAL UE", but kept inside brackets, so
// "[ ADD.CODE ]" is not the section the run looks up. Repeats are another: a second "[S]" replaces
// the first one whole, while a second "K" replaces only that value.
const Case kCases[] = {
    {"empty text", "", {}},
    {"keys without a header are lost", "A=1\nB=2\n", {}},
    {"plain file with CRLF and comments",
     "; BOOT "
     "FILE\r\n[ADD.CODE]\r\nVIEWER.EXE=VIEWER\r\n\r\n[VIEWER]\r\nFILE=HTTP://H/VIEWER.EXE\r\nSIZE=10\r\n",
     {{"ADD.CODE", {{"VIEWER.EXE", "VIEWER"}}},
      {"VIEWER", {{"FILE", "HTTP://H/VIEWER.EXE"}, {"SIZE", "10"}}}}},
    {"blanks inside brackets belong to the name", "[ ADD.CODE ]\nA=B\n", {{" ADD.CODE ", {{"A", "B"}}}}},
    {"header without closing bracket", "[ADD.CODE\nA=B\n", {{"ADD.CODE", {{"A", "B"}}}}},
    {"text after the bracket is ignored", "[S] TRAILING ; NOTE\nK=V\n", {{"S", {{"K", "V"}}}}},
    {"value keeps a semicolon and note", "[S]\nK=V ; NOTE\n", {{"S", {{"K", "V ; NOTE"}}}}},
    {"split at the first equals sign", "[S]\nK=A=B\n", {{"S", {{"K", "A=B"}}}}},
    {"line beginning with equals gives an empty key", "[S]\n=V\n", {{"S", {{"", "V"}}}}},
    {"key trimmed right, value trimmed left", "[S]\n \tKEY \t=  \tVAL UE \t\n", {{"S", {{"KEY", "VAL UE"}}}}},
    {"line without equals is skipped", "[S]\nNOEQUALS\nK=V\n", {{"S", {{"K", "V"}}}}},
    {"lone carriage return hides the rest of the line",
     "[S]\nA=1\rB=2\nC=3\n",
     {{"S", {{"A", "1"}, {"C", "3"}}}}},
    {"last line without line feed is read", "[S]\nK=V", {{"S", {{"K", "V"}}}}},
    {"LF-only line ends", "[S]\nA=1\nB=2", {{"S", {{"A", "1"}, {"B", "2"}}}}},
    {"repeated header keeps only the later keys",
     "[S]\nA=1\n[T]\nX=0\n[S]\nB=2\n",
     {{"S", {{"B", "2"}}}, {"T", {{"X", "0"}}}}},
    {"repeated key keeps the later value", "[S]\nK=1\nK=2\n", {{"S", {{"K", "2"}}}}},
    {"header without keys is an empty section", "[EMPTY]\n", {{"EMPTY", {}}}},
    {"empty brackets name the empty section", "[]\nK=V\n", {{"", {{"K", "V"}}}}},
    {"comment lines inside a section", "[S]\n  ; K=NOT\nK=V\n", {{"S", {{"K", "V"}}}}},
};

TEST(BootInf, Read_Cases) {
    for (const Case& c : kCases) {
        // Adds the row's name to the output of a failed check, since all rows share one test body.
        SCOPED_TRACE(c.name);
        CBootInf inf(c.text.c_str());
        EXPECT_EQ(Dump(inf), c.expected);
    }
}

TEST(BootInf, Read_StopsAtNulByte) {
    // The reader takes a C string: what follows a NUL is never seen, which
    // is why the update run cuts the body there before upper-casing it.
    const char text[] = "[S]\nA=1\n\0[T]\nB=2\n";
    CBootInf inf(text);
    // Only "A" of section "S" may appear; a "T" section would mean that the reader had gone past
    // the NUL.
    EXPECT_EQ(Dump(inf), (Sections{{"S", {{"A", "1"}}}}));
}

// Follows the same steps as the update run: upper-case the text, read it, then look names up in
// upper case.
TEST(BootInf, Read_LowerCaseFileAfterUpperCasing) {
    CString strText("[add.code]\nviewer.exe=viewer\n[viewer]\nfile=http://host/path/viewer.exe\n");
    strText.MakeUpper();
    CBootInf inf(strText);
    void* pSection = NULL;
    ASSERT_TRUE(inf.Lookup("ADD.CODE", pSection));
    // A marker value, to show that a failed lookup leaves the caller's string as it was.
    // ProcessNextEntry depends on this when it clears its members before looking up optional keys.
    CString strValue = "unchanged";
    auto* pAddCode = static_cast<CMapStringToString*>(pSection);
    EXPECT_FALSE(pAddCode->Lookup("viewer.exe", strValue));
    EXPECT_EQ(std::string(strValue), "unchanged");
    ASSERT_TRUE(pAddCode->Lookup("VIEWER.EXE", strValue));
    EXPECT_EQ(std::string(strValue), "VIEWER");
    ASSERT_TRUE(inf.Lookup("VIEWER", pSection));
    ASSERT_TRUE(static_cast<CMapStringToString*>(pSection)->Lookup("FILE", strValue));
    // The address is upper-cased as well, path included, so this is the form in which the run
    // requests the file.
    EXPECT_EQ(std::string(strValue), "HTTP://HOST/PATH/VIEWER.EXE");
}

TEST(BootInf, Read_LongTextIsLinear) {
    // Many lines read in one pass; a quadratic reader would crawl here.
    std::string text = "[S]\n";
    // The keys K0 to K199999 all differ, so none replaces another and the count at the end must be
    // exactly 200000.
    for (int i = 0; i < 200000; ++i)
        text += "K" + std::to_string(i) + "=V\n";
    CBootInf inf(text.c_str());
    void* pSection = NULL;
    ASSERT_TRUE(inf.Lookup("S", pSection));
    // No time limit is checked here: a slow reader shows in how long the test takes, and this line
    // only proves that no line was lost.
    EXPECT_EQ(static_cast<CMapStringToString*>(pSection)->GetCount(), 200000);
}

}  // namespace
