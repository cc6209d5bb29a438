/*
 * Turns registry keys and values held in memory into sectioned text and back. Parsing goes line by
 * line: a section header selects or creates a key below one of the roots, and the value lines
 * after it are read through a cursor and set on that key. Writing walks the tree depth first, and
 * its quoting and escaping mirror what the parser undoes, so both halves must change together.
 * Lookups compare folded names, while stored names keep their case. Pointers to keys last until
 * the key is removed or the tree is parsed again, since a parse replaces the roots.
 */
#include "registry/KeyTree.h"

#include <cstdio>
#include <cstring>

#include "registry/Registry.h"

namespace vt::registry {

namespace {

bool IsPlain(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

// -1 marks a character that is no hex digit. Both cases are accepted, though AppendHexByte writes
// lower case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The unsigned type matters: a signed byte such as 0xFF would shift to a negative index. 0x0A
// becomes "0a".
void AppendHexByte(std::string& out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

// C:\X followed by a line feed becomes "C:\\X\x0a". The escape has exactly two digits, so a
// hex-like character after it is not taken as part of it.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (IsPlain(c)) {
            out += ch;
        } else {
            out += "\\x";
            AppendHexByte(out, c);
        }
    }
    out += '"';
    return out;
}

// The backslash passes unescaped because it separates the key names in a path. a[1]% becomes
// a%5b1%5d%25.
std::string EscapeSection(std::string_view name) {
    std::string out;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '%' || c == '[' || c == ']' || !IsPlain(c)) {
            out += '%';
            AppendHexByte(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

struct TypeName {
    DWORD type;
    const char* name;
};

// Shared by the writer and the parser. No name here begins with another one; keep it so, because
// EatWord does not give back what it has consumed.
constexpr TypeName kTextTypes[] = {{REG_SZ, "sz"}, {REG_EXPAND_SZ, "expand_sz"}, {REG_MULTI_SZ, "multi_sz"}};

const char* TextTypeName(DWORD type) {
    for (const TypeName& t : kTextTypes) {
        if (t.type == type) {
            return t.name;
        }
    }
    return nullptr;
}

std::string HexList(std::string_view data) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendHexByte(out, static_cast<unsigned char>(data[i]));
    }
    return out;
}

// The default value is written as a bare @, which keeps it distinct from a quoted name; Parse
// refuses "" as a name.
std::string FormatValue(const Value& value) {
    std::string line = value.name.empty() ? std::string("@") : Quote(value.name);
    line += '=';
    // Text form needs the final NUL because ParseData puts exactly one back. REG_SZ bytes 61 62
    // without it become hex(1):61,62, while REG_MULTI_SZ bytes a,0,b,0,0 become
    // multi_sz:"a\x00b\x00".
    const std::string& data = value.data;
    if (const char* text = TextTypeName(value.type);
        text != nullptr && !data.empty() && data.back() == '\0') {
        line += text;
        line += ':';
        line += Quote(std::string_view(data).substr(0, data.size() - 1));
    } else if (value.type == REG_DWORD && data.size() == 4) {
        // Read in host byte order, as ParseData writes it: on a little-endian host 02 00 00 00
        // gives dword:00000002. A REG_DWORD of another length falls to the hex(4) form, so no
        // bytes are lost.
        uint32_t n = 0;
        std::memcpy(&n, data.data(), 4);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        line += buf;
    } else if (value.type == REG_QWORD && data.size() == 8) {
        uint64_t n = 0;
        std::memcpy(&n, data.data(), 8);
        char buf[32];
        std::snprintf(buf, sizeof buf, "qword:%016llx", static_cast<unsigned long long>(n));
        line += buf;
    } else if (value.type == REG_BINARY) {
        line += "hex:" + HexList(data);
    } else {
        line += "hex(" + std::to_string(value.type) + "):" + HexList(data);
    }
    return line;
}

// The path already ends with this key's own name. A root without values gets no section, since the
// constructor creates roots anyway; other keys are listed even when empty, or they would vanish on
// the next parse.
void SerialiseKey(const Key& key, const std::string& path, bool isRoot, std::string& out) {
    if (!isRoot || !key.values.empty()) {
        out += '[';
        out += EscapeSection(path);
        out += "]\n";
        for (const Value& value : key.values) {
            out += FormatValue(value);
            out += '\n';
        }
        out += '\n';
    }
    // The map is ordered by folded name, so the output does not depend on the order in which keys
    // were created.
    for (const auto& [folded, child] : key.subkeys) {
        SerialiseKey(*child, path + "\\" + child->name, false, out);
    }
}

// A cursor over one line of the text form.
class LineParser {
public:
    explicit LineParser(std::string_view line) : line_(line) {}

    bool AtEnd() const { return pos_ >= line_.size(); }
    bool Eat(char c) {
        if (pos_ < line_.size() && line_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A mismatch leaves the cursor where it was, so the caller can try the next word.
    bool EatWord(std::string_view word) {
        if (line_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    // On success the cursor stands just past the closing quote. After a failure it may stop
    // anywhere, so the caller must give up the line.
    std::optional<std::string> Quoted() {
        if (!Eat('"')) {
            return std::nullopt;
        }
        std::string out;
        while (pos_ < line_.size()) {
            const char c = line_[pos_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= line_.size()) {
                return std::nullopt;
            }
            const char e = line_[pos_++];
            if (e == '\\' || e == '"') {
                out += e;
            } else if (e == 'x' && pos_ + 2 <= line_.size() && HexDigit(line_[pos_]) >= 0 &&
                       HexDigit(line_[pos_ + 1]) >= 0) {
                out += static_cast<char>(HexDigit(line_[pos_]) * 16 + HexDigit(line_[pos_ + 1]));
                pos_ += 2;
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Takes exactly the given number of digits and moves the cursor only on success. Callers ask
    // for 2, 8 or 16, so the result fits in 64 bits.
    std::optional<uint64_t> Hex(size_t digits) {
        if (pos_ + digits > line_.size()) {
            return std::nullopt;
        }
        uint64_t n = 0;
        for (size_t i = 0; i < digits; ++i) {
            const int d = HexDigit(line_[pos_ + i]);
            if (d < 0) {
                return std::nullopt;
            }
            n = n * 16 + static_cast<uint64_t>(d);
        }
        pos_ += digits;
        return n;
    }

    // The limit of ten digits keeps n far from overflow: 4294967295 is accepted, 4294967296 is
    // refused, and an eleventh digit is left for the caller's ')' check to reject.
    std::optional<uint64_t> Decimal() {
        uint64_t n = 0;
        size_t start = pos_;
        while (pos_ < line_.size() && line_[pos_] >= '0' && line_[pos_] <= '9' && pos_ - start < 10) {
            n = n * 10 + static_cast<uint64_t>(line_[pos_++] - '0');
        }
        if (pos_ == start || n > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        return n;
    }

    // Nothing after the colon means empty data, as HexList writes it. A trailing comma fails
    // because Hex(2) then finds no digits.
    std::optional<std::string> HexBytes() {
        std::string out;
        if (AtEnd()) {
            return out;
        }
        for (;;) {
            auto byte = Hex(2);
            if (!byte) {
                return std::nullopt;
            }
            out += static_cast<char>(*byte);
            if (AtEnd()) {
                return out;
            }
            if (!Eat(',')) {
                return std::nullopt;
            }
        }
    }

private:
    std::string_view line_;
    // Never moves past the end of line_, which keeps the substr call in EatWord within range.
    size_t pos_ = 0;
};

std::optional<std::string> UnescapeSection(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (text[i] == '[' || text[i] == ']') {
                return std::nullopt;
            }
            out += text[i];
            continue;
        }
        // Both digits must exist before they are read: in "%5b", i + 2 is 2 and the size is 3,
        // which just passes.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int hi = HexDigit(text[i + 1]);
        const int lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Parses the part after '=' of a value line.
std::optional<Value> ParseData(LineParser& p) {
    // The name stays empty here; Parse has already read it and takes just the type and data.
    Value value;
    for (const TypeName& t : kTextTypes) {
        if (p.EatWord(t.name) && p.Eat(':')) {
            auto text = p.Quoted();
            if (!text || !p.AtEnd()) {
                return std::nullopt;
            }
            value.type = t.type;
            // Restores the NUL that FormatValue left out.
            value.data = *text + '\0';
            return value;
        }
    }
    if (p.EatWord("dword:")) {
        auto n = p.Hex(8);
        if (!n || !p.AtEnd()) {
            return std::nullopt;
        }
        const auto v = static_cast<uint32_t>(*n);
        value.type = REG_DWORD;
        value.data.assign(reinterpret_cast<const char*>(&v), 4);
        return value;
    }
    if (p.EatWord("qword:")) {
        auto n = p.Hex(16);
        if (!n || !p.AtEnd()) {
            return std::nullopt;
        }
        value.type = REG_QWORD;
        value.data.assign(reinterpret_cast<const char*>(&*n), 8);
        return value;
    }
    if (p.EatWord("hex:")) {
        value.type = REG_BINARY;
    } else if (p.EatWord("hex(")) {
        // Any type number is accepted, including those with a form of their own, since FormatValue
        // uses this form for data of unusual length.
        auto type = p.Decimal();
        if (!type || !p.Eat(')') || !p.Eat(':')) {
            return std::nullopt;
        }
        value.type = static_cast<DWORD>(*type);
    } else {
        return std::nullopt;
    }
    auto bytes = p.HexBytes();
    if (!bytes) {
        return std::nullopt;
    }
    value.data = std::move(*bytes);
    return value;
}

}  // namespace

// Folds A to Z and leaves other bytes alone, whatever the locale, so map order and lookups agree
// between processes.
std::string Fold(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

Key* Key::Child(std::string_view name) const {
    auto it = subkeys.find(Fold(name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

// A new slot holds a null pointer, which tells it from an existing child. An existing child keeps
// the case of its first name, and the reference stays valid while siblings are added.
Key& Key::AddChild(std::string_view name) {
    auto& slot = subkeys[Fold(name)];
    if (!slot) {
        slot = std::make_unique<Key>();
        slot->name = std::string(name);
    }
    return *slot;
}

bool Key::RemoveChild(std::string_view name) {
    return subkeys.erase(Fold(name)) > 0;
}

// The pointer goes into the values vector, so a later SetValue or RemoveValue can invalidate it.
const Value* Key::FindValue(std::string_view name) const {
    const std::string folded = Fold(name);
    for (const Value& value : values) {
        if (Fold(value.name) == folded) {
            return &value;
        }
    }
    return nullptr;
}

// An existing value keeps its position and the case of its name; just type and data are replaced.
void Key::SetValue(std::string_view name, DWORD type, std::string data) {
    const std::string folded = Fold(name);
    for (Value& value : values) {
        if (Fold(value.name) == folded) {
            value.type = type;
            value.data = std::move(data);
            return;
        }
    }
    values.push_back(Value{std::string(name), type, std::move(data)});
}

bool Key::RemoveValue(std::string_view name) {
    const std::string folded = Fold(name);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (Fold(it->name) == folded) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

// All roots exist from the start, so Root and Find dereference them without a check.
KeyTree::KeyTree() {
    for (size_t i = 0; i < kRootCount; ++i) {
        roots_[i] = std::make_unique<Key>();
        roots_[i]->name = kRootNames[i];
    }
}

// The root index must be below kRootCount. An empty path gives the root itself.
Key* KeyTree::Find(size_t root, const std::vector<std::string>& path) {
    Key* key = roots_[root].get();
    for (const std::string& name : path) {
        key = key->Child(name);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    // i can equal the size after a trailing backslash; the last part is then empty and skipped.
    // "\a\\b\" gives a and b.
    while (i <= path.size()) {
        const size_t j = path.find('\\', i);
        const std::string_view part =
            path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        if (j == std::string_view::npos) {
            break;
        }
        i = j + 1;
    }
    return parts;
}

std::optional<ParseError> KeyTree::Parse(std::string_view text) {
    *this = KeyTree();
    Key* current = nullptr;
    int lineNo = 0;
    size_t pos = 0;
    // Clearing the tree also destroys the key that current points to, so every use of fail must
    // return at once.
    auto fail = [&](std::string message) {
        *this = KeyTree();
        return ParseError{lineNo, std::move(message)};
    };
    while (pos < text.size()) {
        // Blank and comment lines count too, so the reported number matches an editor's, starting
        // at 1.
        ++lineNo;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Line ends and trailing blanks of hand-edited files are tolerated.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') {
                return fail("section header without closing ']'");
            }
            // A lone '[' has already failed the check for ']', so the line has at least two
            // characters and the length cannot wrap.
            auto name = UnescapeSection(line.substr(1, line.size() - 2));
            if (!name) {
                return fail("bad escape in section name");
            }
            const std::vector<std::string> parts = SplitPath(*name);
            // kRootCount stands for "not found". It also remains when the header holds no name at
            // all, as in [].
            size_t root = kRootCount;
            for (size_t i = 0; i < kRootCount && !parts.empty(); ++i) {
                if (Fold(parts[0]) == Fold(kRootNames[i])) {
                    root = i;
                }
            }
            if (root == kRootCount) {
                return fail("section does not start with a predefined key");
            }
            current = roots_[root].get();
            // Missing keys on the way are created, and a section that appears twice adds to the
            // same key.
            for (size_t i = 1; i < parts.size(); ++i) {
                current = &current->AddChild(parts[i]);
            }
            continue;
        }
        if (current == nullptr) {
            return fail("value outside a section");
        }
        LineParser p(line);
        std::string name;
        if (!p.Eat('@')) {
            auto quoted = p.Quoted();
            if (!quoted) {
                return fail("bad value name");
            }
            if (quoted->empty()) {
                return fail("empty value name (the default value is written @)");
            }
            name = std::move(*quoted);
        }
        if (!p.Eat('=')) {
            return fail("expected '=' after the value name");
        }
        auto value = ParseData(p);
        if (!value) {
            return fail("bad value data");
        }
        // When a name is repeated within a key, the last line wins.
        current->SetValue(name, value->type, std::move(value->data));
    }
    return std::nullopt;
}

std::string KeyTree::Serialise() const {
    std::string out = "; registry store of the vantorel platform\n\n";
    for (size_t i = 0; i < kRootCount; ++i) {
        SerialiseKey(*roots_[i], roots_[i]->name, true, out);
    }
    return out;
}

}  // namespace vt::registry
