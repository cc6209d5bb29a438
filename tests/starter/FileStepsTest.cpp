// The file steps of an update run, on files of a fresh platform root: the
// version comparison, the current-file test, releasing and deleting, the
// store step, destination directories, registration, entry names and the
// checksum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <afx.h>
#include <windows.h>

#include "FileSteps.h"
#include "Sha256.h"
#include "StarterTestFiles.h"
#include "support/TestRoot.h"

namespace fs = std::filesystem;

namespace {

const std::string kRegRecorder = std::string(VT_TEST_BIN_DIR) + "/REGREC.DLL";
const std::string kPlacebo = std::string(VT_BIN_DIR) + "/tv09inet.dll";
const std::string kStarter = std::string(VT_BIN_DIR) + "/VTSTARTER.OCX";

using starter_test::ReadAll;
using starter_test::WriteAll;

CByteArray& Bytes(CByteArray& array, const std::string& bytes) {
    array.SetSize(static_cast<INT_PTR>(bytes.size()));
    if (!bytes.empty())
        memcpy(array.GetData(), bytes.data(), bytes.size());
    return array;
}

class FileStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<vt::test::ScopedRoot>();
        dir_ = root_->Path() + "/work";
        fs::create_directories(dir_);
    }
    void TearDown() override {
        unsetenv("VT_TEST_LOAD_LOG");
        unsetenv("VT_TEST_REGISTER_LOG");
        root_.reset();
    }
    std::string Copy(const std::string& from, const std::string& name) {
        std::string to = dir_ + "/" + name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }

    std::unique_ptr<vt::test::ScopedRoot> root_;
    std::string dir_;
};

TEST_F(FileStepsTest, CheckFileVersion_Cases) {
    struct Case {
        const char* file;  // "regrec", "placebo", "starter", "text", "missing"
        const char* version;
        BOOL expected;
    };
    const Case kCases[] = {
        {"regrec", "2,1,0,0", TRUE},   {"regrec", "2, 1, 0, 0", TRUE}, {"regrec", "2,1", TRUE},
        {"regrec", "2,1,0", TRUE},     {"regrec", "2", FALSE},         {"regrec", "3,1,0,0", FALSE},
        {"regrec", "2,1,0,7", FALSE},  {"regrec", "", FALSE},          {"regrec", "X", FALSE},
        {"placebo", "0,0,0,0", TRUE},  {"placebo", "0", TRUE},         {"placebo", "1,0,0,0", FALSE},
        {"starter", "1,0,0,2", TRUE},  {"starter", "1,0,0,3", FALSE},  {"text", "0,0,0,0", FALSE},
        {"missing", "0,0,0,0", FALSE},
    };
    std::string text = dir_ + "/PLAIN.TXT";
    WriteAll(text, "not a module");
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.version);
        std::string file = c.file;
        std::string path = file == "regrec"    ? kRegRecorder
                           : file == "placebo" ? kPlacebo
                           : file == "starter" ? kStarter
                           : file == "text"    ? text
                                               : dir_ + "/ABSENT.DLL";
        EXPECT_EQ(CFileSteps::CheckFileVersion(path.c_str(), c.version), c.expected);
    }
}

TEST_F(FileStepsTest, GetFixedFileInfo_ReadsTheFixedRecord) {
    VS_FIXEDFILEINFO info;
    ASSERT_TRUE(CFileSteps::GetFixedFileInfo(&info, kStarter.c_str()));
    EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(info.dwFileVersionLS, 0x00000002u);
    std::string text = dir_ + "/PLAIN.TXT";
    WriteAll(text, "no version here");
    EXPECT_FALSE(CFileSteps::GetFixedFileInfo(&info, text.c_str()));
}

TEST_F(FileStepsTest, IsFileCurrent_Cases) {
    std::string path = Copy(kRegRecorder, "REGREC.DLL");
    int size = static_cast<int>(fs::file_size(path));
    struct Case {
        const char* name;
        std::string path;
        int size;
        const char* version;
        BOOL expected;
    };
    const Case kCases[] = {
        {"size and version match", path, size, "2,1,0,0", TRUE},
        {"missing file", dir_ + "/NONE.DLL", size, "2,1,0,0", FALSE},
        {"no size given", path, 0, "2,1,0,0", FALSE},
        {"size differs", path, size + 1, "2,1,0,0", FALSE},
        {"no version given", path, size, "", FALSE},
        {"version differs", path, size, "2,1,0,1", FALSE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CFileSteps::IsFileCurrent(c.path.c_str(), c.size, c.version), c.expected);
    }
}

TEST_F(FileStepsTest, ReleaseAndDelete_NeverLoadsTheFile) {
    std::string path = Copy(kRegRecorder, "REGREC.DLL");
    std::string log = dir_ + "/load.log";
    setenv("VT_TEST_LOAD_LOG", log.c_str(), 1);
    EXPECT_TRUE(CFileSteps::ReleaseAndDelete(path.c_str()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(log)) << "the module was loaded: " << ReadAll(log);
}

TEST_F(FileStepsTest, ReleaseAndDelete_ReleasesALoadedModule) {
    std::string path = Copy(kRegRecorder, "REGREC.DLL");
    // Loading runs the module's initialiser, which the load log shows: the
    // log of the test above would have seen a load.
    std::string log = dir_ + "/load.log";
    setenv("VT_TEST_LOAD_LOG", log.c_str(), 1);
    HMODULE h1 = LoadLibraryA(path.c_str());
    EXPECT_EQ(ReadAll(log), "loaded\n");
    HMODULE h2 = LoadLibraryA(path.c_str());
    ASSERT_NE(h1, nullptr);
    ASSERT_EQ(h1, h2);
    EXPECT_TRUE(CFileSteps::ReleaseAndDelete(path.c_str()));
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileStepsTest, ReleaseAndDelete_ReadOnlyAndAbsentFiles) {
    std::string path = dir_ + "/RO.TXT";
    WriteAll(path, "old");
    chmod(path.c_str(), 0444);
    EXPECT_TRUE(CFileSteps::ReleaseAndDelete(path.c_str()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(CFileSteps::ReleaseAndDelete(path.c_str()));
}

TEST_F(FileStepsTest, StoreFile_WritesNewAndReplacesOld) {
    struct Case {
        const char* name;
        const char* old;  // nullptr: no old file
        std::string bytes;
    };
    const Case kCases[] = {
        {"new file", nullptr, "fresh bytes"},
        {"replaces an old file", "old contents that are longer", "new"},
        {"bytes with NUL and high values", "x", std::string("a\0b\xff\x81", 5)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_ + "/DATA.BIN";
        fs::remove(path);
        if (c.old != nullptr)
            WriteAll(path, c.old);
        CByteArray data;
        CString strError;
        ASSERT_TRUE(CFileSteps::StoreFile(path.c_str(), Bytes(data, c.bytes), strError)) << (LPCSTR)strError;
        EXPECT_EQ(ReadAll(path), c.bytes);
        EXPECT_FALSE(fs::exists(std::string(CFileSteps::TemporaryPathFor(path.c_str()))));
    }
}

TEST_F(FileStepsTest, StoreFile_WindowsPathAndExecutableName) {
    fs::create_directories(root_->Path() + "/drive_c/APP");
    CByteArray data;
    CString strError;
    ASSERT_TRUE(CFileSteps::StoreFile("C:\\APP\\TOOL.EXE", Bytes(data, "#!/bin/sh\n"), strError))
        << (LPCSTR)strError;
    std::string host = root_->Path() + "/drive_c/APP/TOOL.EXE";
    EXPECT_EQ(ReadAll(host), "#!/bin/sh\n");
    EXPECT_EQ(access(host.c_str(), X_OK), 0) << "an .EXE is stored executable";
}

TEST_F(FileStepsTest, StoreFile_FailureKeepsTheOldFileAndTellsWhy) {
    std::string missingDir = dir_ + "/NO/SUCH/DIR/FILE.DLL";
    CByteArray data;
    CString strError;
    EXPECT_FALSE(CFileSteps::StoreFile(missingDir.c_str(), Bytes(data, "bytes"), strError));
    EXPECT_FALSE(strError.IsEmpty());

    // The final name is a directory that cannot be replaced: the move
    // fails, the temporary file is removed and the error is told.
    std::string blocked = dir_ + "/BLOCKED.DLL";
    fs::create_directories(blocked + "/inside");
    strError.Empty();
    EXPECT_FALSE(CFileSteps::StoreFile(blocked.c_str(), data, strError));
    EXPECT_FALSE(strError.IsEmpty());
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_FALSE(fs::exists(std::string(CFileSteps::TemporaryPathFor(blocked.c_str()))));
}

TEST_F(FileStepsTest, ResolveDestDir_Cases) {
    char szWindows[MAX_PATH] = "";
    char szSystem[MAX_PATH] = "";
    GetWindowsDirectoryA(szWindows, MAX_PATH);
    GetSystemDirectoryA(szSystem, MAX_PATH);
    struct Case {
        const char* destDir;
        std::string expected;
    };
    const Case kCases[] = {
        {"10", std::string(szWindows) + "\\"},
        {"11", std::string(szSystem) + "\\"},
        {"", "D:\\WRITE\\"},
        {"12", "D:\\WRITE\\"},
        {" 10", "D:\\WRITE\\"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.destDir);
        EXPECT_EQ(std::string(CFileSteps::ResolveDestDir(c.destDir, "D:\\WRITE")), c.expected);
    }
    // The probe file of "11" is removed again.
    for (const auto& entry : fs::directory_iterator(root_->SystemDir()))
        EXPECT_NE(entry.path().filename().string().substr(0, 1), "_") << entry.path();
}

TEST_F(FileStepsTest, ResolveDestDir_SystemDirectoryRefusingFilesFallsBack) {
    char szWindows[MAX_PATH] = "";
    GetWindowsDirectoryA(szWindows, MAX_PATH);
    // Root may write anywhere, so the system directory is made unusable by
    // putting a plain file in its place.
    std::string system = root_->SystemDir();
    std::string saved = system + ".saved";
    fs::rename(system, saved);
    WriteAll(system, "not a directory");
    CString strDir = CFileSteps::ResolveDestDir("11", "D:\\WRITE");
    fs::remove(system);
    fs::rename(saved, system);
    EXPECT_EQ(std::string(strDir), std::string(szWindows) + "\\");
}

TEST_F(FileStepsTest, RegisterModule_Cases) {
    std::string log = dir_ + "/register.log";
    setenv("VT_TEST_REGISTER_LOG", log.c_str(), 1);
    std::string text = dir_ + "/PLAIN.DLL";
    WriteAll(text, "not a module");
    struct Case {
        std::string path;
        BOOL expected;
        bool logged;
    };
    const Case kCases[] = {
        {Copy(kRegRecorder, "REGREC.DLL"), TRUE, true},
        {Copy(kPlacebo, "TV09INET.DLL"), TRUE, false},
        {text, FALSE, false},
        {dir_ + "/ABSENT.DLL", FALSE, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        fs::remove(log);
        EXPECT_EQ(CFileSteps::RegisterModule(c.path.c_str()), c.expected);
        EXPECT_EQ(fs::exists(log), c.logged);
        if (c.logged) {
            EXPECT_EQ(ReadAll(log), "registered\n");
        }
    }
}

TEST(FileSteps, IsPlainFileName_Cases) {
    struct Case {
        const char* name;
        BOOL expected;
    };
    const Case kCases[] = {
        {"VIEWER.EXE", TRUE}, {"A", TRUE},           {"..A", TRUE},
        {"A..B.DLL", TRUE},   {"", FALSE},           {".", FALSE},
        {"..", FALSE},        {"SUB\\A.DLL", FALSE}, {"SUB/A.DLL", FALSE},
        {"C:A.DLL", FALSE},   {"C:\\A.DLL", FALSE},  {"..\\..\\X", FALSE},
        {"/ETC/X", FALSE},    {"A\tB", FALSE},       {"\\\\SERVER\\X", FALSE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CFileSteps::IsPlainFileName(c.name), c.expected);
    }
    EXPECT_FALSE(CFileSteps::IsPlainFileName(nullptr));
}

TEST(Sha256, Match_Cases) {
    const std::string kAbc = "abc";
    struct Case {
        const char* name;
        const char* hex;
        BOOL isDigest;
        BOOL matches;
    };
    const Case kCases[] = {
        {"lower case", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", TRUE, TRUE},
        {"upper case", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", TRUE, TRUE},
        {"last digit differs", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ae", TRUE,
         FALSE},
        {"63 digits", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a", FALSE, FALSE},
        {"65 digits", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad0", FALSE, FALSE},
        {"not hexadecimal", "xa7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", FALSE, FALSE},
        {"empty", "", FALSE, FALSE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSha256Text(c.hex), c.isDigest);
        EXPECT_EQ(MatchesSha256(reinterpret_cast<const BYTE*>(kAbc.data()), 3, c.hex), c.matches);
    }
    // The digest of no bytes.
    EXPECT_TRUE(
        MatchesSha256(nullptr, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

}  // namespace
