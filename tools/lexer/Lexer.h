// The lexer of the build-time tools' source languages (resource scripts,
// type-library sources): identifiers, numbers (decimal, hex, octal, with an
// optional L suffix), string literals with C escapes (and "" for a quote, as
// resource scripts write it), punctuation from a set the caller chooses.
// Comments are skipped. Preprocessor lines are handed to a callback so a
// compiler can keep its #define table and follow #include; without one they
// are skipped. Tokens are read one at a time, so a parser can take the raw
// text of a construct whose contents are not tokens (a GUID) instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lexer/Diagnostic.h"

namespace vt::lex {

enum class TokenKind { Identifier, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;    // identifier (as written), punctuation
    std::u16string str;  // string literal contents
    int64_t number = 0;
    bool isLong = false;  // number had an L suffix
    SourcePos pos;
};

class Lexer {
public:
    // directive receives the text of a '#' line (without the '#') and its position.
    using DirectiveHandler = std::function<void(const std::string&, const SourcePos&)>;

    // The punctuation of resource scripts.
    static constexpr const char* kScriptPunct = ",|()+-~{}&";

    // active, when given, tells whether the current line lies in an active
    // conditional section; lines of inactive sections are skipped unread.
    // punct lists the characters that are tokens of their own; any other
    // character outside a token is an error.
    Lexer(std::string file, std::string text, DirectiveHandler directive,
          std::function<bool()> active = nullptr, std::string punct = kScriptPunct);

    // The next token; End at the end of the text, and again after it.
    Token next();

    // All tokens of the text, ending with one End token.
    std::vector<Token> tokenize();

    // The raw text from here up to (not including) the next close character
    // or the end of the line, without surrounding blanks; the close
    // character itself is left for next().
    std::string rawUntil(char close);

    const std::string& file() const { return file_; }

private:
    void skipSpaceAndComments();
    Token lexString();
    Token lexNumber();
    [[noreturn]] void fail(const std::string& message) const;

    std::string file_;
    std::string text_;
    DirectiveHandler directive_;
    std::function<bool()> active_;
    std::string punct_;
    size_t at_ = 0;
    int line_ = 1;
    bool lineStart_ = true;
};

// Decodes UTF-8 into UTF-16; invalid sequences are an error at pos.
std::u16string utf8ToUtf16(const std::string& s, const SourcePos& pos);

// Encodes UTF-16 (as the lexer's string literals hold it) into UTF-8; an
// unpaired surrogate is written as U+FFFD.
std::string utf16ToUtf8(const std::u16string& s);

}  // namespace vt::lex
