/*
 * Checks the lexer from outside, through its public calls: raw spans taken between tokens, the
 * choice of punctuation with the form of its errors, and string literals carried to UTF-16 and
 * back.
 */
#include <gtest/gtest.h>

#include <string>

#include "lexer/Lexer.h"

namespace {

using vt::lex::CompileError;
using vt::lex::Lexer;
using vt::lex::Token;
using vt::lex::TokenKind;

TEST(ToolLexer, ReadsARawSpanUpToItsCloseAndGoesOnWithTokens) {
    struct Case {
        const char* name;
        const char* text;
        const char* raw;
        const char* after;  // text of the token after the span
        int afterLine;
    };
    const Case kCases[] = {
        {"guid", "uuid(48FF961B-7E5F-464B-9F8B-FE05324A6B0D) x", "48FF961B-7E5F-464B-9F8B-FE05324A6B0D", ")",
         1},
        {"blanks trimmed", "uuid( \t1.0 \r) x", "1.0", ")", 1},
        {"empty", "uuid() x", "", ")", 1},
        {"only blanks", "uuid(   ) x", "", ")", 1},
        {"stops at the line end", "uuid(1.0\n) x", "1.0", ")", 2},
        {"stops at the text end", "uuid(1.0", "1.0", "", 1},
    };
    // A fresh lexer per case, read in the order a parser would use. The expected line is 2 where
    // the span stops at a newline, because rawUntil leaves that newline for next() to count. At
    // the text end the token after is End, whose text is empty.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Lexer lexer("t.odl", c.text, nullptr, nullptr, "()");
        EXPECT_EQ(lexer.next().text, "uuid");
        EXPECT_EQ(lexer.next().text, "(");
        EXPECT_EQ(lexer.rawUntil(')'), c.raw);
        Token t = lexer.next();
        EXPECT_EQ(t.text, c.after);
        EXPECT_EQ(t.pos.line, c.afterLine);
    }
}

TEST(ToolLexer, RefusesCharactersOutsideItsPunctuation) {
    Lexer odl("t.odl", "a ; b", nullptr, nullptr, ";");
    // Three tokens and the closing End.
    EXPECT_EQ(odl.tokenize().size(), 4u);
    // Here the punctuation is the default set, which has no semicolon.
    Lexer script("t.rc", "a\n; b", nullptr);
    script.next();
    try {
        script.next();
        FAIL() << "no error";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), "t.rc:2: error: unexpected character ';'");
        EXPECT_EQ(e.message(), "unexpected character ';'");
        EXPECT_EQ(e.pos().line, 2);
    }
}

TEST(ToolLexer, EncodesStringLiteralsBackToUtf8) {
    // Characters of one, two, three and four bytes, so each length of sequence is decoded and
    // encoded. The doubled backslash leaves an escape for the lexer to resolve.
    const std::string text = "\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\n\"";
    Lexer lexer("t.rc", text, nullptr);
    Token t = lexer.next();
    ASSERT_EQ(t.kind, TokenKind::String);
    EXPECT_EQ(vt::lex::utf16ToUtf8(t.str), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n");
    EXPECT_EQ(vt::lex::utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

}  // namespace
