/*
 * Turns source text into tokens on demand, and converts between UTF-8 and UTF-16. Each call of
 * next() first runs over blanks, comments, directives and inactive lines, then picks a reader by
 * the first character. All of them move one shared cursor and line counter, so rawUntil() can take
 * over between two tokens and next() goes on where it stopped. Directives reach the callback in
 * source order, before the token behind them is read, so a handler may change what the active
 * callback answers for the lines that follow. Errors leave as CompileError.
 */
#include "lexer/Lexer.h"

#include <cctype>

namespace vt::lex {

namespace {

bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Length of the UTF-8 sequence starting with lead byte c, 0 when c cannot start one.
int utf8Length(unsigned char c) {
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    // A continuation byte (0x80 to 0xBF) or 0xF8 and above.
    return 0;
}

// Decodes one sequence at s[i]; advances i. Returns false when malformed.
bool decodeOne(const std::string& s, size_t& i, std::u16string& out) {
    auto lead = static_cast<unsigned char>(s[i]);
    int n = utf8Length(lead);
    // Checked before the loop, so s[i + k] stays inside the text when a sequence is cut off at the
    // end.
    if (n == 0 || i + n > s.size())
        return false;
    // The shifted mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E2 82 AC gives 2, then 0x82, then 0x20AC.
    uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Surrogate values are no characters of their own, and UTF-16 cannot express anything above
    // 0x10FFFF.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    // The index moves only after every check has passed, so on failure it still stands on the lead
    // byte and nothing has been appended.
    i += n;
    if (cp >= 0x10000) {
        // Splits the 20 bits left into a surrogate pair: U+1F600 becomes 0xF600, whose upper ten
        // bits give 0xD83D and lower ten 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
    return true;
}

}  // namespace

std::u16string utf8ToUtf16(const std::string& s, const SourcePos& pos) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        if (!decodeOne(s, i, out))
            throw CompileError(pos, "invalid UTF-8 text");
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Reverses the split in decodeOne. The low half is used up here, so the index takes
            // one extra step.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high half without a low one after it, or a low half on its own.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Each further byte carries six bits, the lead byte the rest: U+00E9 gives 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Reads nothing yet. Both callbacks may be empty: directives are then dropped, and every line
// counts as active.
Lexer::Lexer(std::string file, std::string text, DirectiveHandler directive, std::function<bool()> active,
             std::string punct)
    : file_(std::move(file)),
      text_(std::move(text)),
      directive_(std::move(directive)),
      active_(std::move(active)),
      punct_(std::move(punct)) {}

std::string Lexer::rawUntil(char close) {
    size_t start = at_;
    while (at_ < text_.size() && text_[at_] != close && text_[at_] != '\n')
        ++at_;
    // The search for the first non-blank may run past the span, so a hit at or after at_ also
    // means the span was only blanks.
    size_t a = text_.find_first_not_of(" \t\r", start);
    if (a == std::string::npos || a >= at_)
        return {};
    // at_ is above a here, so at_ - 1 cannot wrap below zero.
    size_t b = text_.find_last_not_of(" \t\r", at_ - 1);
    return text_.substr(a, b - a + 1);
}

void Lexer::fail(const std::string& message) const {
    throw CompileError({file_, line_}, message);
}

std::vector<Token> Lexer::tokenize() {
    std::vector<Token> tokens;
    for (;;) {
        Token t = next();
        bool end = t.kind == TokenKind::End;
        tokens.push_back(std::move(t));
        if (end)
            return tokens;
    }
}

void Lexer::skipSpaceAndComments() {
    while (at_ < text_.size()) {
        char c = text_[at_];
        if (c == '\n') {
            ++line_;
            ++at_;
            // Set here and cleared in next() once a token is due, so blanks before a '#' do not
            // stop it from being a directive.
            lineStart_ = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++at_;
        } else if (lineStart_ && c != '#' && active_ && !active_()) {
            // Skipping the whole line means that quotes, stray characters and comment openers in
            // an inactive section have no effect. Lines starting with '#' are exempt, since the
            // directive that ends the section must still reach the handler.
            while (at_ < text_.size() && text_[at_] != '\n')
                ++at_;
        } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
            while (at_ < text_.size() && text_[at_] != '\n')
                ++at_;
        } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
            // Kept so that the error names the line where the comment opens, not the end of the
            // text.
            int startLine = line_;
            at_ += 2;
            while (at_ + 1 < text_.size() && !(text_[at_] == '*' && text_[at_ + 1] == '/')) {
                if (text_[at_] == '\n')
                    ++line_;
                ++at_;
            }
            if (at_ + 1 >= text_.size())
                throw CompileError({file_, startLine}, "unterminated comment");
            at_ += 2;
        } else if (c == '#' && lineStart_) {
            SourcePos pos{file_, line_};
            // The newline stays unread, so the loop above counts it and marks the next line start.
            size_t end = text_.find('\n', at_);
            if (end == std::string::npos)
                end = text_.size();
            std::string line = text_.substr(at_ + 1, end - at_ - 1);
            at_ = end;
            if (directive_)
                directive_(line, pos);
        } else {
            return;
        }
    }
}

Token Lexer::next() {
    skipSpaceAndComments();
    Token t;
    t.pos = {file_, line_};
    lineStart_ = false;
    // The token is still of its default kind, End. The cursor does not move, so later calls give
    // End again.
    if (at_ >= text_.size())
        return t;
    char c = text_[at_];
    // Must come before the identifier test, or L"x" would be read as an identifier L and a
    // separate string. The prefix is dropped and leaves no trace in the token.
    if (c == '"' || ((c == 'L' || c == 'l') && at_ + 1 < text_.size() && text_[at_ + 1] == '"')) {
        if (c != '"')
            ++at_;
        return lexString();
    }
    if (std::isdigit(static_cast<unsigned char>(c)))
        return lexNumber();
    if (isIdentStart(c)) {
        size_t start = at_;
        while (at_ < text_.size() && isIdentChar(text_[at_]))
            ++at_;
        t.kind = TokenKind::Identifier;
        t.text = text_.substr(start, at_ - start);
        return t;
    }
    if (punct_.find(c) != std::string::npos) {
        ++at_;
        t.kind = TokenKind::Punct;
        t.text = std::string(1, c);
        return t;
    }
    fail(std::string("unexpected character '") + c + "'");
}

Token Lexer::lexNumber() {
    Token t;
    t.pos = {file_, line_};
    t.kind = TokenKind::Number;
    size_t start = at_;
    int base = 10;
    if (text_[at_] == '0' && at_ + 1 < text_.size() && (text_[at_ + 1] == 'x' || text_[at_ + 1] == 'X')) {
        base = 16;
        at_ += 2;
    } else if (text_[at_] == '0') {
        // The leading zero is not skipped: it counts as the first octal digit, so a plain 0 reads
        // as zero.
        base = 8;
    }
    uint64_t value = 0;
    size_t digits = 0;
    while (at_ < text_.size()) {
        char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_])));
        int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                : (d >= 'a' && d <= 'f')                    ? d - 'a' + 10
                                                            : 99;
        // 99 is above any base and ends the number at a non-digit. An 8 in an octal number ends it
        // too, and the check after the suffixes then refuses 08 as malformed.
        if (v >= base)
            break;
        value = value * base + v;
        // Tested after each digit, so the 64-bit value never grows beyond 36 bits and cannot wrap,
        // however long the number is.
        if (value > 0xFFFFFFFFull)
            fail("number too large: " + text_.substr(start, at_ - start + 1));
        ++digits;
        ++at_;
    }
    if (base == 16 && digits == 0)
        fail("hexadecimal number without digits");
    while (at_ < text_.size() &&
           (text_[at_] == 'L' || text_[at_] == 'l' || text_[at_] == 'U' || text_[at_] == 'u')) {
        // Only L is recorded; U is accepted and has no effect on the value.
        if (text_[at_] == 'L' || text_[at_] == 'l')
            t.isLong = true;
        ++at_;
    }
    // Refuses a number that runs straight into a letter, digit or underscore, such as 12ab,
    // instead of splitting it into two tokens.
    if (at_ < text_.size() && isIdentChar(text_[at_]))
        fail("malformed number: " + text_.substr(start, at_ - start + 1));
    t.number = static_cast<int64_t>(value);
    t.text = text_.substr(start, at_ - start);
    return t;
}

// Expects the cursor on the opening quote; next() has already stepped over an L prefix.
Token Lexer::lexString() {
    Token t;
    t.pos = {file_, line_};
    t.kind = TokenKind::String;
    ++at_;  // opening quote
    std::u16string& out = t.str;
    for (;;) {
        if (at_ >= text_.size() || text_[at_] == '\n')
            fail("unterminated string literal");
        char c = text_[at_];
        if (c == '"') {
            // A doubled quote is one quote character, so "a""b" is a single literal holding a"b.
            // With a blank between them they are two tokens.
            if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
                out.push_back(u'"');
                at_ += 2;
                continue;
            }
            ++at_;
            return t;
        }
        if (c != '\\') {
            if (!decodeOne(text_, at_, out))
                fail("invalid UTF-8 in string literal");
            continue;
        }
        if (at_ + 1 >= text_.size())
            fail("unterminated string literal");
        char e = text_[at_ + 1];
        at_ += 2;
        switch (e) {
            case 'n':
                out.push_back(u'\n');
                break;
            case 'r':
                out.push_back(u'\r');
                break;
            case 't':
                out.push_back(u'\t');
                break;
            case 'a':
                out.push_back(u'\a');
                break;
            case 'b':
                out.push_back(u'\b');
                break;
            case 'f':
                out.push_back(u'\f');
                break;
            case 'v':
                out.push_back(u'\v');
                break;
            case '\\':
                out.push_back(u'\\');
                break;
            case '"':
                out.push_back(u'"');
                break;
            case '\'':
                out.push_back(u'\'');
                break;
            case '?':
                out.push_back(u'?');
                break;
            case 'x': {
                uint32_t v = 0;
                int n = 0;
                // Takes at most four digits, which is what one UTF-16 unit holds: \x20AC gives one
                // unit. A hex digit meant as text after a shorter escape would be taken into it.
                while (n < 4 && at_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
                    char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_])));
                    v = v * 16 + (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : d - 'a' + 10);
                    ++n;
                    ++at_;
                }
                if (n == 0)
                    fail("\\x escape without digits");
                out.push_back(static_cast<char16_t>(v));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    uint32_t v = static_cast<uint32_t>(e - '0');
                    // The first digit is already in v, so up to two more follow: \101 is 65, the
                    // letter A.
                    for (int n = 1; n < 3 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7';
                         ++n)
                        v = v * 8 + static_cast<uint32_t>(text_[at_++] - '0');
                    out.push_back(static_cast<char16_t>(v));
                } else {
                    fail(std::string("unknown escape sequence \\") + e);
                }
        }
    }
}

}  // namespace vt::lex
