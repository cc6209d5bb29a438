// The resource compiler's answers to bad input: an error with file and line,
// a non-zero exit, and no output file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 when the pipe could not be opened or the process did not exit
// normally. A crash can therefore not pass for the compiler's own codes 1 and 2.
struct VtrcRun {
    int status;
    std::string output;
};

// The command goes through the shell, which merges standard error into the pipe so that messages
// end up in output. The arguments are not quoted, so they must be free of spaces and shell
// characters, as the mkdtemp paths are.
VtrcRun RunCompiler(const std::string& args) {
    std::string command = std::string(VT_VTRC) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    VtrcRun run{-1, {}};
    if (!pipe)
        return run;
    std::array<char, 512> chunk;
    size_t n;
    // Reads until the end of the stream before pclose, so the compiler can write all its messages
    // without being stopped by a full or closed pipe.
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        run.output.append(chunk.data(), n);
    int status = pclose(pipe);
    // pclose returns a wait status and not the exit code, which has to be extracted after checking
    // that the process exited.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class Vtrc : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vt-vtrc-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the compiler starts.
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
    // Uses the same two names for every script. A case that wrongly produced out.res would leave
    // it there for the following ones, so the first report is the one to look at.
    VtrcRun Compile(const std::string& script) {
        Write("bad.rc", script);
        return RunCompiler("-o " + dir_ + "/out.res " + dir_ + "/bad.rc");
    }
    std::string dir_;
};

// A file name longer than any the system accepts (NAME_MAX is 255).
#define LONG_NAME                                                                                            \
    "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn" \
    "nnn"                                                                                                    \
    "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn" \
    "nnn"                                                                                                    \
    "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn" \
    "nnn.h"

TEST_F(Vtrc, BadInputIsReportedWithFileAndLine) {
    struct Case {
        const char* script;
        const char* message;  // expected after "bad.rc:"
    };
    const Case kCases[] = {
        {"STRINGTABLE\nBEGIN\n  1 \"one\"\n  1 \"again\"\nEND\n", "4: error: duplicate string id 1"},
        {"STRINGTABLE\nBEGIN\n  1 \"unterminated\nEND\n", "3: error: unterminated string literal"},
        {"STRINGTABLE\nBEGIN\n  70000 \"x\"\nEND\n", "3: error: string id 70000 is out of range"},
        {"STRINGTABLE\nBEGIN\n  1 \"x\"\n", "4: error: missing END"},
        {"\n1 ICON \"nosuch.ico\"\n", "2: error: file not found: nosuch.ico"},
        // Names the system refuses as too long are files not found too.
        {"\n\n#include \"" LONG_NAME "\"\n", "3: error: file not found: " LONG_NAME},
        {"1 ICON \"" LONG_NAME "\"\n", "1: error: file not found: " LONG_NAME},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  SLIDER \"x\", 1, 0, 0, 1, 1\nEND\n",
         "3: error: unknown dialog control SLIDER"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", IDC_NOPE, 0, 0, 1, 1\nEND\n",
         "3: error: unknown identifier IDC_NOPE"},
        {"1 VERSIONINFO\nBEGIN\n  VALUE \"x\", 1\nEND\n", "3: error: expected BLOCK"},
        {"1 VERSIONINFO\nBEGIN\n BLOCK \"a\"\n BEGIN\n  VALUE \"x\", \"t\", 1\n END\nEND\n",
         "5: error: a value mixes text and numbers"},
        {"1 MESSAGETABLE\nBEGIN\n  5, \"a\"\n  5, \"b\"\nEND\n", "4: error: duplicate message id 5"},
        {"1 RCDATA \"bad.rc\"\n1 RCDATA \"bad.rc\"\n", "2: error: duplicate resource: type 10, name 1"},
        {"1 DIALOGEX 0, 0, 1, 1\n", "1: error: DIALOGEX resources are not supported"},
        {"/* never closed\n", "1: error: unterminated comment"},
        {"1 ICON \"art.art\"\n", "art.art:3: error: row has 3 pixels, expected 2"},
        {"1 BITMAP \"hole.art\"\n", "hole.art:1: error: a bitmap has no transparent pixels"},
        {"LANGUAGE 9\n", "2: error: expected ','"},
        {"\n#endif\n", "2: error: #endif without #if"},
        {"#if 1\nSTRINGTABLE BEGIN 1 \"x\" END\n", "1: error: #if without #endif"},
        {"#if A == 1\n#endif\n", "1: error: unsupported #if expression"},
    };
    Write("art.art", "image 2 2\n00\n000\n");
    Write("hole.art", "image 2 1\n0.\n");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.script);
        VtrcRun run = Compile(c.script);
        // Exactly 1, the code for bad input; wrong command lines give 2.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // Errors inside an art file name that file instead of the script, so the script's name is
        // not required for them.
        if (std::string(c.message).find(".art:") == std::string::npos) {
            EXPECT_NE(run.output.find("bad.rc:"), std::string::npos) << run.output;
        }
        EXPECT_FALSE(fs::exists(dir_ + "/out.res"));
    }
}

// Reads a compiled output and tells whether it holds text (as UTF-16).
bool HoldsText(const std::string& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string wide;
    // A zero byte after each character gives little-endian UTF-16, so "if" becomes 69 00 66 00.
    // This holds for ASCII text only.
    for (char c : text)
        wide += std::string{c, '\0'};
    return bytes.find(wide) != std::string::npos;
}

TEST_F(Vtrc, ConditionalSectionsKeepOnlyTheActiveBranch) {
    // FEATURE is defined and OTHER is not, so PICK becomes 2. The script includes this header
    // twice, and the guard has to drop the whole second copy, nested conditionals included.
    Write("cfg.h",
          "#ifndef CFG_H\n#define CFG_H\n#define FEATURE 1\n"
          "#if FEATURE && !defined(OTHER)\n#define PICK 2\n#else\n#define PICK 3\n#endif\n#endif\n");
    // PICK serves both as a condition and as the string id 2. The branch under #ifdef OTHER holds
    // text that is no valid syntax, so skipped lines must not reach the parser. In the last group
    // the inner #if 1 must stay inactive inside #if 0, and its #endif must not close the outer
    // one.
    Write("cond.rc",
          "#include \"cfg.h\"\n#include \"cfg.h\"\n"
          "STRINGTABLE\nBEGIN\n"
          "#if PICK\n  PICK \"kept-if\"\n#else\n  PICK \"dropped-else\"\n#endif\n"
          "#ifdef OTHER\n  7 \"dropped-ifdef\" this would not even parse\n"
          "#elif defined FEATURE\n  8 \"kept-elif\"\n#else\n  9 \"dropped-second-else\"\n#endif\n"
          "#if 0\n#if 1\n  10 \"dropped-nested\"\n#endif\n#endif\n"
          "END\n");
    auto run = RunCompiler("-o " + dir_ + "/out.res " + dir_ + "/cond.rc");
    // Must stop the test on failure: with no output file, the checks for dropped strings would all
    // pass.
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* kept : {"kept-if", "kept-elif"})
        EXPECT_TRUE(HoldsText(dir_ + "/out.res", kept)) << kept;
    for (const char* dropped : {"dropped-else", "dropped-ifdef", "dropped-second-else", "dropped-nested"})
        EXPECT_FALSE(HoldsText(dir_ + "/out.res", dropped)) << dropped;
}

TEST_F(Vtrc, CommandLineAndDepfile) {
    // No arguments, and then an option without its value: both are usage errors with exit code 2.
    EXPECT_EQ(RunCompiler("").status, 2);
    EXPECT_EQ(RunCompiler("-o").status, 2);
    Write("ids.h", "#define IDS_ONE 1\n");
    Write("data.bin", "payload");
    Write("good.rc", "#include \"ids.h\"\nSTRINGTABLE BEGIN IDS_ONE \"one\" END\n1 RCDATA \"data.bin\"\n");
    // The -d option asks for a dependency file next to the normal output.
    VtrcRun run = RunCompiler("-o " + dir_ + "/out.res -d " + dir_ + "/out.d " + dir_ + "/good.rc");
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream dep(dir_ + "/out.d");
    std::string text((std::istreambuf_iterator<char>(dep)), std::istreambuf_iterator<char>());
    // The output has to appear as a make target, with its colon, and the file must list the
    // script, the included header and the data file. If one were left out, a build would not
    // notice a change to it.
    for (const char* name : {"out.res:", "good.rc", "ids.h", "data.bin"})
        EXPECT_NE(text.find(name), std::string::npos) << name << " missing from\n" << text;
    EXPECT_GT(fs::file_size(dir_ + "/out.res"), 0u);
}

}  // namespace
