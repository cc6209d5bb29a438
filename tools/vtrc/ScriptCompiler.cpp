/*
 * Turns a resource script into entries of a ResourceTree. compileFile() first tokenizes the whole
 * script; during that step directive() handles the preprocessor lines, fills defines_ and
 * definedNames_ and switches conditional sections on and off. Then statement() runs until the End
 * token, each call parsing one statement from tokens_ at at_ and handing encoded bytes to add()
 * under the current language_. Strings are gathered across all string tables and written last by
 * finishStringTables(). Errors in a script are thrown as CompileError with a position.
 */
#include "ScriptCompiler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace vtrc {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxInputFile = 64u << 20;

// Whether a file of that name exists. A name the system refuses (too long,
// a component that is not a folder) counts as not found, never as an
// exception out of the compiler.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}
// The script itself is depth 0, so headers may nest 16 deep; one that includes itself without a
// guard is stopped at depth 17.
constexpr int kMaxIncludeDepth = 16;

constexpr uint16_t kRtBitmap = 2, kRtIcon = 3, kRtDialog = 5, kRtString = 6, kRtRcData = 10,
                   kRtMessageTable = 11, kRtGroupIcon = 14, kRtVersion = 16;

constexpr uint32_t WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000u, WS_VISIBLE = 0x10000000u,
                   WS_CAPTION = 0x00C00000u, WS_BORDER = 0x00800000u, WS_SYSMENU = 0x00080000u,
                   WS_GROUP = 0x00020000u, WS_TABSTOP = 0x00010000u, DS_SETFONT = 0x40u;

// Window, dialog and control styles, version-block values, languages and
// dialog command identifiers a script may name.
const std::map<std::string, int64_t>& builtins() {
    // The values are int64_t so that WS_POPUP stays the positive 0x80000000 while IDC_STATIC can
    // be -1. Names are matched case-sensitively, unlike the script's keywords.
    static const std::map<std::string, int64_t> table = {
        {"WS_OVERLAPPED", 0},
        {"WS_POPUP", WS_POPUP},
        {"WS_CHILD", WS_CHILD},
        {"WS_MINIMIZE", 0x20000000},
        {"WS_VISIBLE", WS_VISIBLE},
        {"WS_DISABLED", 0x08000000},
        {"WS_CLIPSIBLINGS", 0x04000000},
        {"WS_CLIPCHILDREN", 0x02000000},
        {"WS_MAXIMIZE", 0x01000000},
        {"WS_CAPTION", WS_CAPTION},
        {"WS_BORDER", WS_BORDER},
        {"WS_DLGFRAME", 0x00400000},
        {"WS_VSCROLL", 0x00200000},
        {"WS_HSCROLL", 0x00100000},
        {"WS_SYSMENU", WS_SYSMENU},
        {"WS_THICKFRAME", 0x00040000},
        {"WS_GROUP", WS_GROUP},
        {"WS_TABSTOP", WS_TABSTOP},
        {"WS_MINIMIZEBOX", 0x00020000},
        {"WS_MAXIMIZEBOX", 0x00010000},
        {"WS_EX_TOPMOST", 0x8},
        {"WS_EX_TRANSPARENT", 0x20},
        {"WS_EX_CLIENTEDGE", 0x200},
        {"WS_EX_STATICEDGE", 0x20000},
        {"DS_ABSALIGN", 0x1},
        {"DS_SYSMODAL", 0x2},
        {"DS_3DLOOK", 0x4},
        {"DS_FIXEDSYS", 0x8},
        {"DS_NOFAILCREATE", 0x10},
        {"DS_LOCALEDIT", 0x20},
        {"DS_SETFONT", DS_SETFONT},
        {"DS_MODALFRAME", 0x80},
        {"DS_NOIDLEMSG", 0x100},
        {"DS_SETFOREGROUND", 0x200},
        {"DS_CONTROL", 0x400},
        {"DS_CENTER", 0x800},
        {"DS_CENTERMOUSE", 0x1000},
        {"DS_CONTEXTHELP", 0x2000},
        {"SS_LEFT", 0},
        {"SS_CENTER", 1},
        {"SS_RIGHT", 2},
        {"SS_ICON", 3},
        {"SS_BITMAP", 0xE},
        {"SS_NOPREFIX", 0x80},
        {"SS_CENTERIMAGE", 0x200},
        {"BS_PUSHBUTTON", 0},
        {"BS_DEFPUSHBUTTON", 1},
        {"BS_CHECKBOX", 2},
        {"BS_AUTOCHECKBOX", 3},
        {"BS_RADIOBUTTON", 4},
        {"BS_GROUPBOX", 7},
        {"BS_AUTORADIOBUTTON", 9},
        {"ES_LEFT", 0},
        {"ES_CENTER", 1},
        {"ES_RIGHT", 2},
        {"ES_MULTILINE", 4},
        {"ES_AUTOHSCROLL", 0x80},
        {"ES_READONLY", 0x800},
        {"IDOK", 1},
        {"IDCANCEL", 2},
        {"IDABORT", 3},
        {"IDRETRY", 4},
        {"IDIGNORE", 5},
        {"IDYES", 6},
        {"IDNO", 7},
        {"IDC_STATIC", -1},
        {"VS_VERSION_INFO", 1},
        {"VS_FFI_FILEFLAGSMASK", 0x3F},
        {"VS_FF_DEBUG", 1},
        {"VS_FF_PRERELEASE", 2},
        {"VS_FF_PATCHED", 4},
        {"VS_FF_PRIVATEBUILD", 8},
        {"VS_FF_INFOINFERRED", 0x10},
        {"VS_FF_SPECIALBUILD", 0x20},
        {"VOS_UNKNOWN", 0},
        {"VOS_DOS", 0x10000},
        {"VOS_NT", 0x40000},
        {"VOS__WINDOWS32", 4},
        {"VOS_DOS_WINDOWS32", 0x10004},
        {"VOS_NT_WINDOWS32", 0x40004},
        {"VFT_UNKNOWN", 0},
        {"VFT_APP", 1},
        {"VFT_DLL", 2},
        {"VFT_DRV", 3},
        {"VFT_FONT", 4},
        {"VFT_STATIC_LIB", 7},
        {"VFT2_UNKNOWN", 0},
        {"LANG_NEUTRAL", 0},
        {"LANG_ENGLISH", 9},
        {"LANG_GERMAN", 7},
        {"LANG_FRENCH", 0xC},
        {"SUBLANG_NEUTRAL", 0},
        {"SUBLANG_DEFAULT", 1},
        {"SUBLANG_ENGLISH_US", 1},
        {"SUBLANG_ENGLISH_UK", 2},
    };
    return table;
}

std::string upper(std::string s) {
    // The cast matters for bytes of 0x80 and above: where char is signed they are negative, and
    // toupper is undefined for such values.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// One dialog keyword with its class atom and default style. The shape tells control() which
// operands to read: Text needs a string, Icon takes a string or a number and may leave out its
// size, NoText starts at the id, and Generic also reads a class and a style.
struct ControlKind {
    const char* keyword;
    uint16_t windowClass;
    uint32_t style;
    enum { Text, NoText, Icon, Generic } shape;
};

constexpr uint16_t kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kComboBox = 0x85;

// control() adds WS_CHILD and WS_VISIBLE to these styles, so a DEFPUSHBUTTON starts as 0x50010001.
// The zeros of CONTROL are replaced by the class and style the script gives.
const ControlKind kControls[] = {
    {"LTEXT", kStatic, 0x0 | WS_GROUP, ControlKind::Text},
    {"RTEXT", kStatic, 0x2 | WS_GROUP, ControlKind::Text},
    {"CTEXT", kStatic, 0x1 | WS_GROUP, ControlKind::Text},
    {"PUSHBUTTON", kButton, 0x0 | WS_TABSTOP, ControlKind::Text},
    {"DEFPUSHBUTTON", kButton, 0x1 | WS_TABSTOP, ControlKind::Text},
    {"CHECKBOX", kButton, 0x2 | WS_TABSTOP, ControlKind::Text},
    {"AUTOCHECKBOX", kButton, 0x3 | WS_TABSTOP, ControlKind::Text},
    {"RADIOBUTTON", kButton, 0x4, ControlKind::Text},
    {"AUTORADIOBUTTON", kButton, 0x9, ControlKind::Text},
    {"GROUPBOX", kButton, 0x7, ControlKind::Text},
    {"EDITTEXT", kEdit, WS_BORDER | WS_TABSTOP, ControlKind::NoText},
    {"LISTBOX", kListBox, WS_BORDER | 0x1, ControlKind::NoText},
    {"COMBOBOX", kComboBox, 0x0, ControlKind::NoText},
    {"ICON", kStatic, 0x3, ControlKind::Icon},
    {"CONTROL", 0, 0, ControlKind::Generic},
};

// Compared with the upper-cased class string of a CONTROL, so a new entry must be spelled in upper
// case.
const std::pair<const char*, uint16_t> kClassAtoms[] = {
    {"BUTTON", kButton},   {"EDIT", kEdit},     {"STATIC", kStatic},
    {"LISTBOX", kListBox}, {"SCROLLBAR", 0x84}, {"COMBOBOX", kComboBox},
};

// Lossy, so the result serves only for comparing: units outside ASCII become '?', which no name in
// kClassAtoms contains.
std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

ScriptCompiler::ScriptCompiler(std::vector<std::string> searchDirs) : searchDirs_(std::move(searchDirs)) {}

// Always throws. unary() and resourceName() end in a call to it without returning a value, so it
// must never return.
void ScriptCompiler::fail(const Token& at, const std::string& message) const {
    throw CompileError(at.pos, message);
}

// Reads a whole file and records it as a dependency. Scripts, headers and resource files all come
// through here, which keeps deps_ complete.
std::vector<uint8_t> ScriptCompiler::readFile(const std::string& path, const SourcePos& pos) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CompileError(pos, "cannot open " + path);
    in.seekg(0, std::ios::end);
    auto size = static_cast<size_t>(in.tellg());
    // Tested before the buffer is allocated. A failed tellg gives -1, which as size_t is far above
    // the limit and is refused here too.
    if (size > kMaxInputFile)
        throw CompileError(pos, path + " is larger than 64 MiB");
    in.seekg(0);
    std::vector<uint8_t> bytes(size);
    // An empty file skips the read and yields an empty vector, not an error.
    if (size && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        throw CompileError(pos, "cannot read " + path);
    // The set only filters repeats; deps_ keeps the order of first reading, beginning with the
    // script. Paths count as equal only when spelled the same.
    if (depSet_.insert(path).second)
        deps_.push_back(path);
    return bytes;
}

// Looks for a relative name beside the script first, then in the search directories in their given
// order, and returns the first hit. An absolute name is tried only as it stands.
std::string ScriptCompiler::findFile(const std::string& name, const SourcePos& pos) const {
    fs::path p(name);
    if (p.is_absolute()) {
        if (Exists(p))
            return p.string();
    } else {
        std::vector<std::string> dirs{scriptDir_};
        dirs.insert(dirs.end(), searchDirs_.begin(), searchDirs_.end());
        for (const auto& dir : dirs) {
            fs::path candidate = fs::path(dir) / p;
            // Normalising turns res/../a.ico into a.ico, so a file reached by different spellings
            // is less likely to be listed twice as a dependency.
            if (Exists(candidate))
                return candidate.lexically_normal().string();
        }
    }
    throw CompileError(pos, "file not found: " + name);
}

// Uses findFile() itself so that both agree on the search order. The empty position is harmless
// because the exception ends here.
bool ScriptCompiler::canFind(const std::string& name) const {
    try {
        findFile(name, {});
        return true;
    } catch (const CompileError&) {
        return false;
    }
}

void ScriptCompiler::compileFile(const std::string& path) {
    SourcePos none{path, 0};
    auto bytes = readFile(path, none);
    // Has to be set before tokenizing, since an #include met there already searches this folder. A
    // bare file name has no parent path and means the current folder.
    scriptDir_ = fs::path(path).parent_path().string();
    if (scriptDir_.empty())
        scriptDir_ = ".";
    Lexer lexer(
        path, std::string(bytes.begin(), bytes.end()),
        [this](const std::string& text, const SourcePos& pos) { directive(text, pos); },
        [this] { return isActive(); });
    // The directives run within this step, so by the first statement defines_ is final: a name
    // defined twice has its last value in every statement. Conditions, in contrast, see the
    // definitions made up to their own line.
    tokens_ = lexer.tokenize();
    checkBalanced(0, path);
    at_ = 0;
    while (peek().kind != TokenKind::End)
        statement();
    // Waits for the last statement because several string tables may fill the same block of 16.
    finishStringTables();
}

// Looking at the innermost entry is enough, because conditional() never marks a section active
// inside an inactive one.
bool ScriptCompiler::isActive() const {
    return conditionals_.empty() || conditionals_.back().active;
}

// depth is the number of conditionals open when the file began: 0 for the script, the includer's
// count for a header. The error points at the innermost #if left open.
void ScriptCompiler::checkBalanced(size_t depth, const std::string& file) const {
    if (conditionals_.size() > depth)
        throw CompileError(conditionals_.back().pos, "#if without #endif in " + file);
}

// Keeps one entry per open #if. active says whether the current branch is read, taken whether some
// branch has been chosen already. For #if 0, #elif 1, #else the pair goes from false/false to
// true/true and then to false/true, so the #else is skipped.
void ScriptCompiler::conditional(const std::string& word, const std::string& rest, const SourcePos& pos) {
    if (word == "if" || word == "ifdef" || word == "ifndef") {
        bool parent = isActive();
        bool value = false;
        // In an inactive section the condition is not even parsed, so a missing name or an
        // unsupported expression there is no error.
        if (parent) {
            std::istringstream in(rest);
            std::string name;
            in >> name;
            if (word != "if" && name.empty())
                throw CompileError(pos, "#" + word + " needs a name");
            if (word == "ifdef")
                value = definedNames_.count(name) != 0;
            else if (word == "ifndef")
                value = definedNames_.count(name) == 0;
            else
                value = evaluateCondition(rest, pos);
        }
        // An #if inside an inactive section counts as taken, so none of its
        // branches is read.
        conditionals_.push_back({parent && value, !parent || value, false, pos});
        return;
    }
    if (conditionals_.empty())
        throw CompileError(pos, "#" + word + " without #if");
    // The state of the section around this #if, one entry below the top. An #elif or #else must
    // not become active when that section is not.
    bool outer = conditionals_.size() < 2 || conditionals_[conditionals_.size() - 2].active;
    Conditional& top = conditionals_.back();
    if (word == "endif") {
        conditionals_.pop_back();
    } else if (top.seenElse) {
        throw CompileError(pos, "#" + word + " after #else");
    } else if (word == "else") {
        top.active = outer && !top.taken;
        top.taken = true;
        top.seenElse = true;
    } else {  // elif
        // Once a branch has been taken the expression is not evaluated, so later #elif lines may
        // hold expressions this evaluator would reject.
        bool value = outer && !top.taken && evaluateCondition(rest, pos);
        top.active = value;
        top.taken = top.taken || value;
    }
}

// The expressions of #if and #elif: numbers, names (their value; 0 when not
// numeric or undefined), defined NAME, defined(NAME), !, &&, || and
// parentheses.
bool ScriptCompiler::evaluateCondition(const std::string& text, const SourcePos& pos) const {
    // A recursive descent parser over the text, with at as the shared cursor. The call chain sets
    // the precedence: orExpr calls andExpr, which calls primary, so || binds loosest and !
    // tightest.
    size_t at = 0;
    // Declared to return int64_t only so that it fits into return statements and the conditional
    // operator; it always throws.
    auto fail = [&]() -> int64_t { throw CompileError(pos, "unsupported #if expression:" + text); };
    auto skip = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    auto word = [&] {
        size_t start = at;
        while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
            ++at;
        return text.substr(start, at - start);
    };
    // Declared ahead of primary, which calls it for parentheses, and given its body further down,
    // before the first call.
    std::function<int64_t()> orExpr;
    std::function<int64_t()> primary = [&]() -> int64_t {
        skip();
        if (at >= text.size())
            return fail();
        if (text[at] == '!') {
            ++at;
            return !primary();
        }
        if (text[at] == '(') {
            ++at;
            int64_t v = orExpr();
            skip();
            if (at >= text.size() || text[at] != ')')
                return fail();
            ++at;
            return v;
        }
        if (std::isdigit(static_cast<unsigned char>(text[at]))) {
            // word() also takes letters, so 0x1F is read whole. Base 0 lets stoll accept decimal,
            // hex and octal. For 10L it uses 2 of 3 characters, and the check below rejects the
            // number.
            std::string digits = word();
            size_t used = 0;
            int64_t v = 0;
            try {
                v = std::stoll(digits, &used, 0);
            } catch (const std::exception&) {
                return fail();
            }
            return used == digits.size() ? v : fail();
        }
        std::string name = word();
        if (name.empty())
            return fail();
        if (name == "defined") {
            skip();
            bool paren = at < text.size() && text[at] == '(';
            if (paren)
                ++at;
            skip();
            std::string target = word();
            skip();
            if (target.empty())
                return fail();
            if (paren) {
                if (at >= text.size() || text[at] != ')')
                    return fail();
                ++at;
            }
            return definedNames_.count(target) != 0;
        }
        auto d = defines_.find(name);
        return d == defines_.end() ? 0 : d->second;
    };
    auto andExpr = [&]() -> int64_t {
        int64_t v = primary();
        // compare() throws when its start lies beyond the end of the text; at never passes
        // text.size(), so at the end it just finds no match.
        for (skip(); text.compare(at, 2, "&&") == 0; skip()) {
            at += 2;
            // The right side is parsed even when v is already 0. Skipping it would leave at before
            // the operand and the rest would be taken for an error.
            int64_t r = primary();
            v = v && r;
        }
        return v;
    };
    orExpr = [&]() -> int64_t {
        int64_t v = andExpr();
        for (skip(); text.compare(at, 2, "||") == 0; skip()) {
            at += 2;
            int64_t r = andExpr();
            v = v || r;
        }
        return v;
    };
    // The whole text must be used up, so 1 == 1 fails at the first = instead of counting as 1.
    int64_t v = orExpr();
    skip();
    if (at != text.size())
        fail();
    return v != 0;
}

void ScriptCompiler::directive(const std::string& line, const SourcePos& pos) {
    std::string text = line;
    // Trailing comments go first, or they would become part of a condition or of a #define's
    // value.
    if (auto c = text.find("//"); c != std::string::npos)
        text.erase(c);
    std::istringstream in(text);
    std::string word;
    in >> word;
    std::string rest;
    std::getline(in, rest);
    // These come before the isActive() test because nested #if and #endif lines must be counted
    // inside skipped sections as well.
    if (word == "if" || word == "ifdef" || word == "ifndef" || word == "elif" || word == "else" ||
        word == "endif")
        return conditional(word, rest, pos);
    if (!isActive())
        return;
    if (word == "include") {
        auto open = rest.find_first_of("\"<");
        // When no opening mark is found, close takes over npos, so one test covers both missing
        // marks. For \"a/b.h\" after one blank, open is 1 and close is 7, which leaves the 5
        // characters between them.
        auto close = open == std::string::npos ? open : rest.find_first_of("\">", open + 1);
        if (close == std::string::npos)
            throw CompileError(pos, "#include needs a \"file\" or <file>");
        std::string name = rest.substr(open + 1, close - open - 1);
        // A header beside the including file comes first.
        fs::path beside = fs::path(pos.file).parent_path() / name;
        // Only the quoted form looks beside the including file, which may itself be a header in
        // another folder. If nothing is there, the name goes through the normal search.
        if (rest[open] == '"' && Exists(beside))
            return readHeader(beside.lexically_normal().string(), pos, includeDepth_ + 1);
        // <system> headers only supply the Windows constants, which vtrc
        // knows itself; they are read when found in the search path.
        if (rest[open] == '<' && !canFind(name))
            return;
        readHeader(findFile(name, pos), pos, includeDepth_ + 1);
    } else if (word == "undef") {
        std::istringstream names(rest);
        std::string name;
        names >> name;
        defines_.erase(name);
        definedNames_.erase(name);
    } else if (word == "define") {
        std::istringstream body(rest);
        std::string name;
        body >> name;
        std::string value;
        std::getline(body, value);
        if (name.empty())
            throw CompileError(pos, "#define needs a name");
        if (name.find('(') != std::string::npos)
            return;  // function-like macros are not used by scripts
        // definedNames_ answers #ifdef and defined(), while defines_ holds only the names with a
        // numeric value. A name may be in the first without being in the second.
        definedNames_.insert(name);
        // Only numeric definitions have a value for a script; others
        // (include guards, strings) are defined without one, and a use of
        // them as a number is an error there.
        defines_.erase(name);
        // expression() reads from tokens_ and at_, so both are set aside while the value is parsed
        // and put back afterwards, also when parsing failed.
        auto saved = std::move(tokens_);
        size_t savedAt = at_;
        try {
            tokens_ = Lexer(pos.file, value, nullptr).tokenize();
            at_ = 0;
            // The value is computed now, not at each use: after ID_A is 100, defining ID_B as ID_A
            // + 1 stores 101, and a later change of ID_A does not alter it. Tokens left over after
            // the expression mean the name gets no number.
            if (peek().kind != TokenKind::End) {
                int64_t v = expression().number;
                if (peek().kind == TokenKind::End)
                    defines_[name] = v;
            }
        } catch (const CompileError&) {
        }
        tokens_ = std::move(saved);
        at_ = savedAt;
    }
    // #pragma, #error and the like mean nothing to a resource script.
}

// Passes the directives of a header to directive(), which may call back here for nested includes.
// Everything else in the header, such as declarations, is ignored.
void ScriptCompiler::readHeader(const std::string& path, const SourcePos& from, int depth) {
    if (depth > kMaxIncludeDepth)
        throw CompileError(from, "#include nested too deeply");
    auto bytes = readFile(path, from);
    // The includer may have conditionals open, so the check at the end compares with this count
    // and not with zero.
    size_t conditionalDepth = conditionals_.size();
    int savedDepth = includeDepth_;
    includeDepth_ = depth;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int lineNo = 0;
    // Only the preprocessor lines of a header are read.
    while (std::getline(in, line)) {
        ++lineNo;
        auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != '#')
            continue;
        // The stream is split at line feeds only, so files with CR LF endings leave a CR that
        // would end up in the directive's text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The position names the header itself, so errors point into it and its quoted includes
        // are looked up beside it.
        directive(line.substr(first + 1), {path, lineNo});
    }
    checkBalanced(conditionalDepth, path);
    includeDepth_ = savedDepth;
}

// Looking past the end gives the last token, which is End, so callers need no bounds check.
// tokens_ must not be empty, as the subtraction would wrap.
const Token& ScriptCompiler::peek(size_t ahead) const {
    size_t i = std::min(at_ + ahead, tokens_.size() - 1);
    return tokens_[i];
}

// Never moves past End, so each loop that runs out of input keeps seeing it. The token is returned
// as a copy.
Token ScriptCompiler::take() {
    Token t = peek();
    if (t.kind != TokenKind::End)
        ++at_;
    return t;
}

// Keywords match in any case, but word must be given in upper case.
bool ScriptCompiler::isWord(const Token& t, const char* word) const {
    return t.kind == TokenKind::Identifier && upper(t.text) == word;
}

bool ScriptCompiler::acceptWord(const char* word) {
    if (!isWord(peek(), word))
        return false;
    take();
    return true;
}

bool ScriptCompiler::acceptPunct(char c) {
    if (peek().kind != TokenKind::Punct || peek().text[0] != c)
        return false;
    take();
    return true;
}

void ScriptCompiler::expectPunct(char c) {
    if (!acceptPunct(c))
        fail(peek(), std::string("expected '") + c + "'");
}

void ScriptCompiler::expectBegin() {
    if (!acceptWord("BEGIN") && !acceptPunct('{'))
        fail(peek(), "expected BEGIN");
}

// Not a plain test: it consumes the END or brace when it finds one. It fails at the end of input,
// so the loops built on it stop with an error when END is missing.
bool ScriptCompiler::atEnd() {
    if (peek().kind == TokenKind::End)
        fail(peek(), "missing END");
    return acceptWord("END") || acceptPunct('}');
}

ScriptCompiler::Value ScriptCompiler::unary() {
    // The reference stays valid while at_ moves, since parsing does not change tokens_ itself.
    const Token& t = peek();
    if (t.kind == TokenKind::Number) {
        Token n = take();
        return {n.number, n.isLong};
    }
    if (acceptPunct('-')) {
        Value v = unary();
        // Negation works on the full 64 bits, so -1 stays negative and number() can compare it
        // with a negative lower limit.
        return {-v.number, v.isLong};
    }
    if (acceptPunct('~') || acceptWord("NOT")) {
        Value v = unary();
        // The complement is taken in 32 bits and then widened, so ~0 is 4294967295 and not -1.
        return {static_cast<int64_t>(~static_cast<uint32_t>(v.number)), v.isLong};
    }
    if (acceptPunct('(')) {
        Value v = expression();
        expectPunct(')');
        return v;
    }
    if (t.kind == TokenKind::Identifier) {
        Token id = take();
        // A script's own definition wins over the built-in constant of that name. Named values are
        // not long, so in a version VALUE each takes two bytes.
        if (auto d = defines_.find(id.text); d != defines_.end())
            return {d->second, false};
        if (auto b = builtins().find(id.text); b != builtins().end())
            return {b->second, false};
        fail(id, "unknown identifier " + id.text);
    }
    fail(t, t.kind == TokenKind::End ? "unexpected end of file, expected a number" : "expected a number");
}

// All operators have the same rank and apply from left to right: 2 | 2 + 2 gives 4 here, where C
// gives 6. Parentheses force another grouping. Whatever is no operator, such as a comma, ends the
// expression and stays unread.
ScriptCompiler::Value ScriptCompiler::expression() {
    Value v = unary();
    for (;;) {
        if (acceptPunct('|')) {
            Value r = unary();
            // | and & work on 32 bits, while + and - keep 64. isLong spreads from either side, and
            // versionBlock() uses it to choose the width of a value.
            v = {static_cast<int64_t>(static_cast<uint32_t>(v.number) | static_cast<uint32_t>(r.number)),
                 v.isLong || r.isLong};
        } else if (acceptPunct('&')) {
            Value r = unary();
            v = {static_cast<int64_t>(static_cast<uint32_t>(v.number) & static_cast<uint32_t>(r.number)),
                 v.isLong || r.isLong};
        } else if (acceptPunct('+')) {
            Value r = unary();
            v = {v.number + r.number, v.isLong || r.isLong};
        } else if (peek().kind == TokenKind::Punct && peek().text[0] == '-') {
            take();
            Value r = unary();
            v = {v.number - r.number, v.isLong || r.isLong};
        } else {
            return v;
        }
    }
}

// The callers narrow the result to 16 or 32 bits, so the range given here is what keeps those
// casts from losing digits.
int64_t ScriptCompiler::number(int64_t min, int64_t max, const char* what) {
    // Taken before the expression is read, so a range error points at its first token and not
    // behind it.
    const Token& at = peek();
    int64_t v = expression().number;
    if (v < min || v > max)
        fail(at, std::string(what) + " " + std::to_string(v) + " is out of range " + std::to_string(min) +
                     ".." + std::to_string(max));
    return v;
}

// Reads at least one literal. Because neighbours are joined, two separate strings need a comma or
// another token between them.
std::u16string ScriptCompiler::string() {
    if (peek().kind != TokenKind::String)
        fail(peek(), "expected a string literal");
    std::u16string s = take().str;
    while (peek().kind == TokenKind::String)
        s += take().str;  // adjacent literals join
    return s;
}

// A number, or an identifier that defines_ knows, becomes a numeric id and is read as an
// expression; other identifiers and quoted strings become names.
ResId ScriptCompiler::resourceName() {
    const Token& t = peek();
    if (t.kind == TokenKind::Number || (t.kind == TokenKind::Identifier && defines_.count(t.text)))
        return ResId::number(static_cast<uint16_t>(number(0, 0xFFFF, "resource id")));
    if (t.kind == TokenKind::Identifier)
        return ResId::name(utf8ToUtf16(take().text, t.pos));
    if (t.kind == TokenKind::String)
        return ResId::name(take().str);
    fail(t, "expected a resource name or number");
}

void ScriptCompiler::skipMemoryOptions() {
    static const char* kOptions[] = {"PRELOAD",     "LOADONCALL", "FIXED", "MOVEABLE",
                                     "DISCARDABLE", "PURE",       "IMPURE"};
    // Goes round until a pass matches nothing, so the options may come in any order and be
    // repeated. They are read and dropped.
    for (bool more = true; more;) {
        more = false;
        for (const char* o : kOptions)
            if (acceptWord(o))
                more = true;
    }
}

// The way into the tree for every resource, always under the current language_. Callers that need
// another language must therefore set it before the call.
void ScriptCompiler::add(const ResId& type, const ResId& name, std::vector<uint8_t> data, const Token& at) {
    if (!tree_.add(type, name, language_, std::move(data)))
        fail(at, "duplicate resource: type " + type.describe() + ", name " + name.describe());
}

void ScriptCompiler::statement() {
    // These two are tested first because they begin with their keyword; the other statements begin
    // with a resource name.
    if (isWord(peek(), "LANGUAGE"))
        return languageStatement();
    if (isWord(peek(), "STRINGTABLE"))
        return stringTable();
    // A copy of the statement's first token, kept so that a duplicate or oversized resource is
    // reported where it starts.
    Token at = peek();
    ResId name = resourceName();
    Token type = take();
    if (type.kind == TokenKind::End)
        fail(type, "expected a resource type after " + name.describe());
    std::string kind = type.kind == TokenKind::Identifier ? upper(type.text) : "";
    if (kind == "DIALOG")
        return dialog(name, at);
    // Named here so that they stop with a clear message. Otherwise they would fall through to the
    // user-defined types below and be stored under their keyword as a type name.
    if (kind == "DIALOGEX" || kind == "MENU" || kind == "ACCELERATORS" || kind == "CURSOR")
        fail(type, kind + " resources are not supported");
    if (kind == "VERSIONINFO")
        return versionInfo(name, at);
    if (kind == "MESSAGETABLE")
        return messageTable(name, at);
    if (kind == "ICON" || kind == "BITMAP" || kind == "RCDATA")
        return fileResource(ResId::number(kind == "ICON"     ? kRtIcon
                                          : kind == "BITMAP" ? kRtBitmap
                                                             : kRtRcData),
                            name, at, kind);
    if (type.kind == TokenKind::Number) {
        if (type.number < 1 || type.number > 0xFFFF)
            fail(type, "resource type out of range");
        // The empty kind means no conversion: the file's bytes are stored as they are, even when
        // the number is that of an icon or a bitmap.
        return fileResource(ResId::number(static_cast<uint16_t>(type.number)), name, at, "");
    }
    if (type.kind == TokenKind::Identifier)
        return fileResource(ResId::name(utf8ToUtf16(type.text, type.pos)), name, at, "");
    if (type.kind == TokenKind::String)
        return fileResource(ResId::name(type.str), name, at, "");
    fail(type, "expected a resource type");
}

void ScriptCompiler::languageStatement() {
    take();
    auto primary = number(0, 0x3FF, "primary language");
    expectPunct(',');
    auto sub = number(0, 0x3F, "sub-language");
    // The primary language fills the low 10 bits and the sub-language the high 6: German (7) with
    // sub-language 1 gives 0x0407. At the top level the value holds until the next LANGUAGE
    // statement.
    language_ = static_cast<uint16_t>((sub << 10) | primary);
}

// Only collects the strings; the resources are made by finishStringTables(). A LANGUAGE among the
// options applies to this table alone, which is why language_ is saved.
void ScriptCompiler::stringTable() {
    take();
    uint16_t saved = language_;
    for (;;) {
        skipMemoryOptions();
        if (isWord(peek(), "LANGUAGE")) {
            languageStatement();
        } else if (acceptWord("CHARACTERISTICS") || acceptWord("VERSION")) {
            expression();
        } else {
            break;
        }
    }
    expectBegin();
    while (!atEnd()) {
        Token at = peek();
        auto id = static_cast<uint16_t>(number(0, 0xFFFF, "string id"));
        acceptPunct(',');
        std::u16string text = string();
        // The length of each string is stored as a 16-bit count, so 65535 units is the most a
        // block can hold for it.
        if (text.size() > 0xFFFF)
            fail(at, "string too long");
        // Duplicates need this separate set because a slot that holds an empty string looks the
        // same as one never filled.
        if (!stringIds_.insert({language_, id}).second)
            fail(at, "duplicate string id " + std::to_string(id));
        // String 100 goes to block (100 >> 4) + 1 = 7, slot 100 & 15 = 4; block 7 covers ids 96 to
        // 111. Slots not filled stay empty strings.
        stringBlocks_[{language_, static_cast<uint16_t>((id >> 4) + 1)}][id & 15] = std::move(text);
    }
    language_ = saved;
}

// Writes one resource per language and block. language_ is switched for each because add() takes
// it from there, and errors are reported at the End token.
void ScriptCompiler::finishStringTables() {
    uint16_t saved = language_;
    for (const auto& [key, strings] : stringBlocks_) {
        language_ = key.first;
        add(ResId::number(kRtString), ResId::number(key.second), encodeStringBlock(strings), peek());
    }
    language_ = saved;
}

void ScriptCompiler::messageTable(const ResId& name, const Token& at) {
    skipMemoryOptions();
    // A string right after the keyword names a ready-made file, stored unconverted; otherwise the
    // messages are listed in the script.
    if (peek().kind == TokenKind::String)
        return fileResource(ResId::number(kRtMessageTable), name, at, "MESSAGETABLE");
    expectBegin();
    // The map sorts the ids, so encodeMessageTable() meets consecutive ones side by side whatever
    // their order in the script.
    std::map<uint32_t, std::u16string> messages;
    while (!atEnd()) {
        Token idAt = peek();
        auto id = static_cast<uint32_t>(number(0, 0xFFFFFFFFll, "message id"));
        acceptPunct(',');
        if (!messages.emplace(id, string()).second)
            fail(idAt, "duplicate message id " + std::to_string(id));
    }
    add(ResId::number(kRtMessageTable), name, encodeMessageTable(messages), at);
}

// Reads position and size, then the options in any order, then the controls. The binary form is
// built only once all of it is known.
void ScriptCompiler::dialog(const ResId& name, const Token& at) {
    skipMemoryOptions();
    Dialog d;
    d.x = static_cast<int16_t>(number(-32768, 32767, "x"));
    expectPunct(',');
    d.y = static_cast<int16_t>(number(-32768, 32767, "y"));
    expectPunct(',');
    d.cx = static_cast<int16_t>(number(0, 32767, "width"));
    expectPunct(',');
    d.cy = static_cast<int16_t>(number(0, 32767, "height"));
    bool haveStyle = false;
    bool haveCaption = false;
    uint16_t saved = language_;
    for (;;) {
        if (acceptWord("STYLE")) {
            // Assigns rather than adds, so a repeated STYLE replaces the earlier one.
            d.style = static_cast<uint32_t>(expression().number);
            haveStyle = true;
        } else if (acceptWord("EXSTYLE")) {
            d.exStyle = static_cast<uint32_t>(expression().number);
        } else if (acceptWord("CAPTION")) {
            d.caption = string();
            haveCaption = true;
        } else if (acceptWord("FONT")) {
            auto size = static_cast<uint16_t>(number(1, 0xFFFF, "font size"));
            expectPunct(',');
            d.font = std::make_pair(size, string());
        } else if (isWord(peek(), "LANGUAGE")) {
            languageStatement();
        } else if (acceptWord("CHARACTERISTICS") || acceptWord("VERSION")) {
            expression();
        } else if (isWord(peek(), "MENU") || isWord(peek(), "CLASS")) {
            fail(peek(), "dialog " + upper(peek().text) + " is not supported");
        } else {
            break;
        }
    }
    if (!haveStyle)
        d.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    // The implied flags are added after the loop, since a STYLE following CAPTION or FONT would
    // wipe them out. Without STYLE, but with caption and font, the result is 0x80C80040. An empty
    // caption still counts as given.
    if (haveCaption)
        d.style |= WS_CAPTION;
    if (d.font)
        d.style |= DS_SETFONT;
    expectBegin();
    while (!atEnd())
        d.items.push_back(control(take()));
    // The dialog header keeps the number of controls in 16 bits.
    if (d.items.size() > 0xFFFF)
        fail(at, "too many controls");
    add(ResId::number(kRtDialog), name, encodeDialog(d), at);
    // Restored only after add(), so that a LANGUAGE among the options applies to this dialog and
    // to nothing after it.
    language_ = saved;
}

// Parses one control whose keyword is already consumed. The order of operands is fixed: text where
// the shape has one, id, class and style for CONTROL, then position, size and styles.
DialogItem ScriptCompiler::control(const Token& keyword) {
    const ControlKind* kind = nullptr;
    for (const auto& k : kControls)
        if (isWord(keyword, k.keyword))
            kind = &k;
    if (!kind)
        fail(keyword, "unknown dialog control " + keyword.text);
    DialogItem item;
    item.windowClass = kind->windowClass;
    item.style = kind->style | WS_CHILD | WS_VISIBLE;
    auto coord = [&](const char* what) { return static_cast<int16_t>(number(-32768, 32767, what)); };
    auto textOrOrdinal = [&]() -> std::variant<uint16_t, std::u16string> {
        if (peek().kind == TokenKind::String)
            return string();
        return static_cast<uint16_t>(number(0, 0xFFFF, "resource id"));
    };
    // The extended style can be given only after a style, as both are told apart by position.
    // Without a first comma the second test fails on the same token.
    auto optionalStyles = [&] {
        if (acceptPunct(','))
            item.style |= static_cast<uint32_t>(expression().number);
        if (acceptPunct(','))
            item.exStyle = static_cast<uint32_t>(expression().number);
    };
    if (kind->shape == ControlKind::Text || kind->shape == ControlKind::Icon ||
        kind->shape == ControlKind::Generic) {
        item.text = kind->shape == ControlKind::Text ? std::variant<uint16_t, std::u16string>(string())
                                                     : textOrOrdinal();
        expectPunct(',');
    } else {
        item.text = std::u16string();
    }
    // -1 is allowed for IDC_STATIC and is stored as 0xFFFF.
    item.id = static_cast<uint16_t>(number(-1, 0xFFFF, "control id"));
    expectPunct(',');
    if (kind->shape == ControlKind::Generic) {
        if (peek().kind == TokenKind::String) {
            Token at = peek();
            std::u16string cls = string();
            std::string name = upper(narrow(cls));
            // The name is kept as written and replaced only when it matches a system class in any
            // case: \"Button\" becomes atom 0x80, while an unknown class stays a string.
            item.windowClass = cls;
            for (const auto& [atomName, atom] : kClassAtoms)
                if (name == atomName)
                    item.windowClass = atom;
        } else {
            item.windowClass = static_cast<uint16_t>(number(0, 0xFFFF, "class atom"));
        }
        expectPunct(',');
        // Replaces the style instead of adding to it, but the control always remains a visible
        // child window.
        item.style = WS_CHILD | WS_VISIBLE | static_cast<uint32_t>(expression().number);
        expectPunct(',');
    }
    item.x = coord("x");
    expectPunct(',');
    item.y = coord("y");
    if (kind->shape == ControlKind::Icon) {
        // The size of an icon may be left out and is then 0 by 0. Styles can follow only when the
        // size is there.
        if (acceptPunct(',')) {
            item.cx = coord("width");
            expectPunct(',');
            item.cy = coord("height");
            optionalStyles();
        }
        return item;
    }
    expectPunct(',');
    item.cx = coord("width");
    expectPunct(',');
    item.cy = coord("height");
    if (kind->shape == ControlKind::Generic) {
        // CONTROL has given its style before the position, so only the extended style can follow
        // here.
        if (acceptPunct(','))
            item.exStyle = static_cast<uint32_t>(expression().number);
    } else {
        optionalStyles();
    }
    return item;
}

void ScriptCompiler::versionInfo(const ResId& name, const Token& at) {
    FixedVersion fixed;
    // Reads one to four 16-bit parts and packs them in pairs; missing parts are 0. 5,1,2600,0
    // gives ms 0x00050001 and ls 0x0A280000, and 1,2 alone gives 0x00010002 and 0.
    auto quad = [&](uint32_t& ms, uint32_t& ls) {
        uint32_t parts[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            if (i > 0 && !acceptPunct(','))
                break;
            parts[i] = static_cast<uint32_t>(number(0, 0xFFFF, "version part"));
        }
        ms = (parts[0] << 16) | parts[1];
        ls = (parts[2] << 16) | parts[3];
    };
    for (;;) {
        if (acceptWord("FILEVERSION"))
            quad(fixed.fileMS, fixed.fileLS);
        else if (acceptWord("PRODUCTVERSION"))
            quad(fixed.productMS, fixed.productLS);
        else if (acceptWord("FILEFLAGSMASK"))
            fixed.flagsMask = static_cast<uint32_t>(expression().number);
        else if (acceptWord("FILEFLAGS"))
            fixed.flags = static_cast<uint32_t>(expression().number);
        else if (acceptWord("FILEOS"))
            fixed.os = static_cast<uint32_t>(expression().number);
        else if (acceptWord("FILETYPE"))
            fixed.type = static_cast<uint32_t>(expression().number);
        else if (acceptWord("FILESUBTYPE"))
            fixed.subtype = static_cast<uint32_t>(expression().number);
        else
            break;
    }
    expectBegin();
    std::vector<VersionNode> blocks;
    while (!atEnd()) {
        if (!isWord(peek(), "BLOCK"))
            fail(peek(), "expected BLOCK");
        blocks.push_back(versionBlock());
    }
    auto bytes = encodeVersion(fixed, blocks);
    // A version block stores its own length in 16 bits. The total is known only after encoding, so
    // it is checked here.
    if (bytes.size() > 0xFFFF)
        fail(at, "version block larger than 65535 bytes");
    add(ResId::number(kRtVersion), name, std::move(bytes), at);
}

// Parses one BLOCK or VALUE and calls itself for nested ones. The caller must have checked that
// one of the two keywords is next, because anything other than VALUE is consumed as BLOCK.
VersionNode ScriptCompiler::versionBlock() {
    VersionNode node;
    if (acceptWord("VALUE")) {
        node.key = string();
        node.hasValue = true;
        // isText starts out true, so it cannot tell an undecided value from text. This flag lets
        // the first item settle the kind, and later items must agree with it.
        bool first = true;
        while (acceptPunct(',')) {
            if (peek().kind == TokenKind::String) {
                if (!first && !node.isText)
                    fail(peek(), "a value mixes text and numbers");
                // Strings separated by commas are run together with nothing between them.
                node.text += string();
            } else {
                if (!first && node.isText)
                    fail(peek(), "a value mixes text and numbers");
                node.isText = false;
                Value v = expression();
                auto n = static_cast<uint32_t>(v.number);
                // Low byte first, in two bytes or in four with an L suffix: 0x0409, 1200 becomes
                // 09 04 B0 04.
                for (int i = 0; i < (v.isLong ? 4 : 2); ++i)
                    node.binary.push_back(static_cast<uint8_t>(n >> (8 * i)));
            }
            first = false;
        }
        // Both limits keep the value below 64 KiB: 0x7FFF units of text are 65534 bytes.
        if (node.binary.size() > 0xFFFF || node.text.size() > 0x7FFF)
            fail(peek(), "value too long");
        return node;
    }
    take();  // BLOCK
    node.key = string();
    expectBegin();
    while (!atEnd()) {
        if (!isWord(peek(), "BLOCK") && !isWord(peek(), "VALUE"))
            fail(peek(), "expected BLOCK or VALUE");
        node.children.push_back(versionBlock());
    }
    return node;
}

// Loads a file for a resource. The kind selects a conversion: ICON splits the file into several
// resources, BITMAP rewrites the bytes, and other kinds leave them unchanged. For ICON the type
// argument is not used.
void ScriptCompiler::fileResource(const ResId& type, const ResId& name, const Token& at,
                                  const std::string& kind) {
    skipMemoryOptions();
    if (peek().kind != TokenKind::String)
        fail(peek(), "expected a file name in quotes");
    Token fileTok = peek();
    std::string fileName;
    for (char16_t c : string()) {
        // The name is narrowed to char unit by unit, which is exact only for ASCII.
        if (c >= 0x80)
            fail(fileTok, "file names must be ASCII");
        fileName.push_back(static_cast<char>(c));
    }
    std::string path = findFile(fileName, fileTok.pos);
    auto bytes = readFile(path, fileTok.pos);
    std::string ext = lowerExtension(path);
    if (kind == "ICON") {
        // The art readers get the path because their text has lines of its own to report; errors
        // in a binary file are placed at the file name in the script.
        auto images = ext == ".art" ? readArtIcons(std::string(bytes.begin(), bytes.end()), path)
                                    : readIcoFile(bytes, fileTok.pos);
        // The group is encoded before the images' bytes move into the tree.
        std::vector<uint16_t> ids;
        for (size_t i = 0; i < images.size(); ++i) {
            // Skips ids that the script has already used for raw icon resources in this language.
            // With nextIconId_ at 1 and id 2 taken, three images get 1, 3 and 4. The increment
            // keeps ids apart within a group, as its images are not in the tree yet.
            while (tree_.contains(ResId::number(kRtIcon), ResId::number(nextIconId_), language_))
                ++nextIconId_;
            ids.push_back(nextIconId_++);
        }
        // The script's name goes to the group, while each image is stored under its own number,
        // which the group refers to.
        add(ResId::number(kRtGroupIcon), name, encodeIconGroup(images, ids), at);
        for (size_t i = 0; i < images.size(); ++i)
            add(ResId::number(kRtIcon), ResId::number(ids[i]), std::move(images[i].dib), at);
        return;
    }
    if (kind == "BITMAP")
        bytes = ext == ".art" ? readArtBitmap(std::string(bytes.begin(), bytes.end()), path)
                              : readBmpFile(bytes, fileTok.pos);
    add(type, name, std::move(bytes), at);
}

}  // namespace vtrc
