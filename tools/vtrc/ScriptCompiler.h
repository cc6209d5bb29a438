// Parses a resource script and compiles its statements into a ResourceTree.
//
// Statements: LANGUAGE; STRINGTABLE; <name> DIALOG; <name> ICON/BITMAP/TYPELIB/
// RCDATA/<type> "file"; <name> MESSAGETABLE BEGIN <id>, "text" ... END;
// <name> VERSIONINFO. The preprocessor part: #define of numbers, #undef,
// #include of headers (only their preprocessor lines are read), and
// conditional sections (#if, #ifdef, #ifndef, #elif, #else, #endif, with
// defined, !, &&, || and parentheses); #pragma and the like are ignored.
// Every error carries the file and line it was found at.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Formats.h"
#include "ResourceTree.h"
#include "lexer/Lexer.h"

namespace vtrc {

using vt::lex::Lexer;
using vt::lex::Token;
using vt::lex::TokenKind;
using vt::lex::utf8ToUtf16;

class ScriptCompiler {
public:
    // Files named by the script are looked up beside it, then in searchDirs.
    explicit ScriptCompiler(std::vector<std::string> searchDirs);

    void compileFile(const std::string& path);
    ResourceTree& tree() { return tree_; }
    // Every file read: the script, its headers and the files it names.
    const std::vector<std::string>& dependencies() const { return deps_; }

private:
    struct Value {
        int64_t number = 0;
        bool isLong = false;
    };

    struct Conditional {
        bool active;  // this section is read
        bool taken;   // some branch of this #if was read
        bool seenElse;
        SourcePos pos;
    };

    void directive(const std::string& text, const SourcePos& pos);
    void conditional(const std::string& word, const std::string& rest, const SourcePos& pos);
    bool evaluateCondition(const std::string& text, const SourcePos& pos) const;
    bool isActive() const;
    void checkBalanced(size_t depth, const std::string& file) const;
    void readHeader(const std::string& path, const SourcePos& from, int depth);
    std::string findFile(const std::string& name, const SourcePos& pos) const;
    bool canFind(const std::string& name) const;
    std::vector<uint8_t> readFile(const std::string& path, const SourcePos& pos);

    const Token& peek(size_t ahead = 0) const;
    Token take();
    bool isWord(const Token& t, const char* word) const;
    bool acceptWord(const char* word);
    bool acceptPunct(char c);
    void expectPunct(char c);
    void expectBegin();
    bool atEnd();  // consumes END or '}' when present
    [[noreturn]] void fail(const Token& at, const std::string& message) const;

    Value expression();
    Value unary();
    int64_t number(int64_t min, int64_t max, const char* what);
    std::u16string string();
    ResId resourceName();
    void skipMemoryOptions();

    void statement();
    void languageStatement();
    void stringTable();
    void messageTable(const ResId& name, const Token& at);
    void dialog(const ResId& name, const Token& at);
    DialogItem control(const Token& keyword);
    void versionInfo(const ResId& name, const Token& at);
    VersionNode versionBlock();
    void fileResource(const ResId& type, const ResId& name, const Token& at, const std::string& kind);
    void add(const ResId& type, const ResId& name, std::vector<uint8_t> data, const Token& at);
    void finishStringTables();

    std::vector<std::string> searchDirs_;
    std::string scriptDir_;
    std::vector<Token> tokens_;
    size_t at_ = 0;
    std::map<std::string, int64_t> defines_;
    std::set<std::string> definedNames_;  // also those without a numeric value
    std::vector<Conditional> conditionals_;
    int includeDepth_ = 0;
    std::vector<std::string> deps_;
    std::set<std::string> depSet_;
    uint16_t language_ = 0x409;
    uint16_t nextIconId_ = 1;
    std::map<std::pair<uint16_t, uint16_t>, std::array<std::u16string, 16>> stringBlocks_;
    std::set<std::pair<uint16_t, uint16_t>> stringIds_;
    ResourceTree tree_;
};

}  // namespace vtrc
