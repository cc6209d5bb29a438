// Tokens of a resource script: identifiers, numbers (decimal, hex, octal,
// with an optional L suffix), string literals with C escapes (and "" for a
// quote, as resource scripts write it), punctuation. Comments are skipped.
// Preprocessor lines are handed to a callback so the compiler can keep its
// #define table and follow #include.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Diagnostic.h"

namespace vtrc {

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

    // active, when given, tells whether the current line lies in an active
    // conditional section; lines of inactive sections are skipped unread.
    Lexer(std::string file, std::string text, DirectiveHandler directive,
          std::function<bool()> active = nullptr);

    // All tokens of the text, ending with one End token.
    std::vector<Token> tokenize();

private:
    Token next();
    void skipSpaceAndComments();
    Token lexString();
    Token lexNumber();
    [[noreturn]] void fail(const std::string& message) const;

    std::string file_;
    std::string text_;
    DirectiveHandler directive_;
    std::function<bool()> active_;
    size_t at_ = 0;
    int line_ = 1;
    bool lineStart_ = true;
};

// Decodes UTF-8 into UTF-16; invalid sequences are an error at pos.
std::u16string utf8ToUtf16(const std::string& s, const SourcePos& pos);

}  // namespace vtrc
