// The file steps of an update run, on files of a fresh platform root: the
// version comparison, the current-file test, releasing and deleting, the
// store step, destination directories, registration, entry names and the
// checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <afx.h>
#include <windows.h>

#include "FileSteps.h"
#include "Sha256.h"
#include "StarterTestFiles.h"
#include "support/TestRoot.h"

namespace fs = std::filesystem;

namespace {

// The built modules are read in place; a test that loads, registers or deletes one works on a
// Copy, so the build's own files stay as they are for the other tests.
const std::string kRegRecorder = std::string(VT_TEST_BIN_DIR) + "/REGREC.DLL";
const std::string kPlacebo = std::string(VT_BIN_DIR) + "/tv09inet.dll";
const std::string kStarter = std::string(VT_BIN_DIR) + "/VTSTARTER.OCX";

using starter_test::Bytes;
using starter_test::Names;
using starter_test::ReadAll;
using starter_test::WriteAll;

using starter_test::Sha256Hex;

// Runs fn on a thread and waits at most timeoutMs for it. When fn is still
// blocked then, unblock() is called (it must make fn return) and the result
// is false.
template <class Fn, class Unblock>
bool EndsWithin(Fn fn, Unblock unblock, int timeoutMs) {
    // Atomic because the worker sets it while this thread polls it.
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        fn();
        ended = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken before unblock() runs: a call that returns because it was released still counts as
    // late.
    bool inTime = ended;
    if (!inTime)
        unblock();
    // The join is needed on both paths. fn works on the caller's locals by reference, and
    // destroying a thread that is still joinable ends the program. If unblock() does not free fn,
    // this line waits for good.
    worker.join();
    return inTime;
}

// Each test gets a root of its own with an empty directory dir_ in it. Checks that list dir_ with
// Names rely on that: whatever a test did not put there itself came from the code under test.
class FileStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<vt::test::ScopedRoot>();
        dir_ = root_->Path() + "/work";
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Environment variables belong to the process, not to the root. Left set, they would make
        // modules loaded by a later test log to a path of this one.
        unsetenv("VT_TEST_LOAD_LOG");
        unsetenv("VT_TEST_REGISTER_LOG");
        root_.reset();
    }
    std::string Copy(const std::string& from, const std::string& name) {
        std::string to = dir_ + "/" + name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }

    // Held by pointer so that the root begins in SetUp and ends in TearDown, after the variables
    // are cleared.
    std::unique_ptr<vt::test::ScopedRoot> root_;
    std::string dir_;
};

// The comparison is for equality, with parts left out counting as 0: against 2,1,0,0 the text
// "2,1" fits, while "2" means 2,0,0,0 and does not, although it is lower. A file that is no module
// fails even for 0,0,0,0, so having no version is not the same as version zero.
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
        // The short names of the table become paths here; a name that is none of the four, such as
        // "missing", ends at a file that does not exist.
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
    // Each half packs two parts of 16 bits: 0x00010000 is 1,0 and 0x00000002 is 0,2, together the
    // 1,0,0,2 that the case table above expects of the same file.
    EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(info.dwFileVersionLS, 0x00000002u);
    std::string text = dir_ + "/PLAIN.TXT";
    WriteAll(text, "no version here");
    EXPECT_FALSE(CFileSteps::GetFixedFileInfo(&info, text.c_str()));
}

TEST_F(FileStepsTest, IsFileCurrent_Cases) {
    std::string path = Copy(kRegRecorder, "REGREC.DLL");
    int size = static_cast<int>(fs::file_size(path));
    const std::string digest = Sha256Hex(ReadAll(path));
    // The same size and version with one byte changed near the end, past
    // the headers the version is read from.
    std::string altered = ReadAll(path);
    altered[altered.size() - 3] ^= 0x01;
    const std::string alteredPath = dir_ + "/ALTERED.DLL";
    WriteAll(alteredPath, altered);
    // A link to a current file is never current itself.
    const std::string link = dir_ + "/LINK.DLL";
    fs::create_symlink(path, link);
    struct Case {
        const char* name;
        std::string path;
        int size;
        const char* version;
        std::string sha256;
        BOOL expected;
    };
    // Size and version must both be given and fit; a size of 0 or an empty version is no wildcard.
    // The digest is optional, but a text that is not a digest fails instead of being passed over.
    // The altered file shows the difference: without a digest it counts as current, with one it
    // does not.
    const Case kCases[] = {
        {"size and version match", path, size, "2,1,0,0", "", TRUE},
        {"missing file", dir_ + "/NONE.DLL", size, "2,1,0,0", "", FALSE},
        {"no size given", path, 0, "2,1,0,0", "", FALSE},
        {"size differs", path, size + 1, "2,1,0,0", "", FALSE},
        {"no version given", path, size, "", "", FALSE},
        {"version differs", path, size, "2,1,0,1", "", FALSE},
        {"digest matches", path, size, "2,1,0,0", digest, TRUE},
        {"one byte changed, digest given", alteredPath, size, "2,1,0,0", digest, FALSE},
        {"one byte changed, no digest given", alteredPath, size, "2,1,0,0", "", TRUE},
        {"digest is not one", path, size, "2,1,0,0", "XYZ", FALSE},
        {"a link to a current file", link, size, "2,1,0,0", "", FALSE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CFileSteps::IsFileCurrent(c.path.c_str(), c.size, c.version, c.sha256.c_str()), c.expected);
    }
}

// Opening a FIFO for reading waits until a writer opens it, so a check that opens the path before
// looking at its type would hang an update. The test gives the call 3 seconds, then opens the FIFO
// for reading and writing, which releases the reader.
TEST_F(FileStepsTest, IsFileCurrent_FifoNeverBlocks) {
    const std::string fifo = dir_ + "/PIPE.DLL";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Starts as TRUE so that the FALSE expected below has to come from the call.
    BOOL current = TRUE;
    // A blocked open of the FIFO for reading is released by a writer.
    bool inTime = EndsWithin([&] { current = CFileSteps::IsFileCurrent(fifo.c_str(), 13, "1,0,0,0"); },
                             [&] { close(open(fifo.c_str(), O_RDWR)); }, 3000);
    EXPECT_TRUE(inTime) << "IsFileCurrent waited on a FIFO";
    EXPECT_FALSE(current);
}

// REGREC.DLL writes to the file named in VT_TEST_LOAD_LOG when it is loaded, so a log that does
// not exist shows that the file was deleted without running its code.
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
    // The second load returns the same handle and raises the module's reference count to 2. One
    // FreeLibrary would leave it loaded, so the release has to go on until the handle lookup below
    // finds nothing.
    HMODULE h2 = LoadLibraryA(path.c_str());
    ASSERT_NE(h1, nullptr);
    ASSERT_EQ(h1, h2);
    EXPECT_TRUE(CFileSteps::ReleaseAndDelete(path.c_str()));
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileStepsTest, ReleaseModule_KeepsModulesThatMayBeInUse) {
    // The placebo has no DllCanUnloadNow to say it is free, so it is kept
    // loaded; REGREC.DLL says it is (the test above).
    std::string path = Copy(kPlacebo, "TV09INET.DLL");
    HMODULE h = LoadLibraryA(path.c_str());
    ASSERT_NE(h, nullptr);
    // FALSE here means that the module was kept; after the FreeLibrary below the same FALSE means
    // that there was nothing to release. A caller cannot tell the two apart by the result.
    EXPECT_FALSE(CFileSteps::ReleaseModule(path.c_str()));
    EXPECT_EQ(GetModuleHandleA(path.c_str()), h);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_FALSE(CFileSteps::ReleaseModule(path.c_str())) << "not loaded: nothing to release";
}

TEST_F(FileStepsTest, ReleaseAndDelete_LinkIsRemovedItsTargetKept) {
    const std::string outside = root_->Path() + "/OUTSIDE.TXT";
    WriteAll(outside, "kept");
    // The read-only mode is there to be checked afterwards: chmod follows links, so clearing the
    // read-only state through the link before deleting would change the mode of the target.
    chmod(outside.c_str(), 0444);
    const std::string link = dir_ + "/LINK.TXT";
    fs::create_symlink(outside, link);
    EXPECT_TRUE(CFileSteps::ReleaseAndDelete(link.c_str()));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(outside), "kept");
    struct stat st {};
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// The second call finds no file and still returns TRUE: what counts is that the name is free
// afterwards, so callers need not test for the file first.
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
    // The old contents are longer than the new in the second row, so writing over them without
    // cutting the file would leave a tail. The third row shows that the length comes from the
    // array and not from a NUL.
    const Case kCases[] = {
        {"new file", nullptr, "fresh bytes"},
        {"replaces an old file", "old contents that are longer", "new"},
        {"bytes with NUL and high values", "x", std::string("a\0b\xff\x81", 5)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_ + "/DATA.BIN";
        // Each row starts without the file; removing one that is not there is no error.
        fs::remove(path);
        if (c.old != nullptr)
            WriteAll(path, c.old);
        CByteArray data;
        CString strError;
        ASSERT_TRUE(CFileSteps::StoreFile(path.c_str(), Bytes(data, c.bytes), strError)) << (LPCSTR)strError;
        EXPECT_EQ(ReadAll(path), c.bytes);
        EXPECT_EQ(Names(dir_), std::vector<std::string>{"DATA.BIN"}) << "a temporary file was left";
    }
}

TEST_F(FileStepsTest, FlushStores_NamesTheFirstFailureAndClosesEveryStore) {
    // Three stores flushed together; the second has lost its file. It is
    // the one named, its temporary file goes, and the others stay open for
    // nothing: each is closed and can still be put in place.
    const char* kNames[] = {"A.BIN", "B.BIN", "C.BIN"};
    CFileSteps::CStoreInProgress stores[3];
    CFileSteps::CStoreInProgress* pointers[3];
    for (int i = 0; i < 3; ++i) {
        CByteArray data;
        CString strError;
        const std::string path = dir_ + "/" + kNames[i];
        ASSERT_TRUE(CFileSteps::BeginStore(path.c_str(), Bytes(data, kNames[i]), stores[i], strError));
        pointers[i] = &stores[i];
    }
    EXPECT_TRUE(CloseHandle(stores[1].hFile));
    stores[1].hFile = INVALID_HANDLE_VALUE;
    INT_PTR nFailed = 7;
    CString strError;
    EXPECT_FALSE(CFileSteps::FlushStores(pointers, 3, nFailed, strError));
    EXPECT_EQ(nFailed, 1);
    EXPECT_FALSE(strError.IsEmpty());
    EXPECT_TRUE(stores[1].strTemp.IsEmpty()) << "the failed store is abandoned";
    for (int i : {0, 2}) {
        EXPECT_EQ(stores[i].hFile, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CFileSteps::PlaceStore(stores[i], FALSE, strError)) << (LPCSTR)strError;
        EXPECT_EQ(ReadAll(dir_ + "/" + kNames[i]), kNames[i]);
    }
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"A.BIN", "C.BIN"})) << "a temporary file was left";

    EXPECT_TRUE(CFileSteps::FlushStores(pointers, 0, nFailed, strError)) << "no stores";
    EXPECT_EQ(nFailed, -1);
}

TEST_F(FileStepsTest, StoreFile_WindowsPathAndExecutableName) {
    fs::create_directories(root_->Path() + "/drive_c/APP");
    CByteArray data;
    CString strError;
    ASSERT_TRUE(CFileSteps::StoreFile("C:\\APP\\TOOL.EXE", Bytes(data, "#!/bin/sh\n"), strError))
        << (LPCSTR)strError;
    std::string host = root_->Path() + "/drive_c/APP/TOOL.EXE";
    EXPECT_EQ(ReadAll(host), "#!/bin/sh\n");
    // Even for root, access() grants X_OK on a regular file only if some execute bit is set, so
    // this holds whichever user runs the tests.
    EXPECT_EQ(access(host.c_str(), X_OK), 0) << "an .EXE is stored executable";
}

// Two failures at different stages: first the directory is not there, and StoreFile does not
// create it; then the bytes can be written but not moved to the final name.
TEST_F(FileStepsTest, StoreFile_FailureKeepsTheOldFileAndTellsWhy) {
    std::string missingDir = dir_ + "/NO/SUCH/DIR/FILE.DLL";
    CByteArray data;
    CString strError;
    EXPECT_FALSE(CFileSteps::StoreFile(missingDir.c_str(), Bytes(data, "bytes"), strError));
    EXPECT_FALSE(strError.IsEmpty());

    // The final name is a directory that cannot be replaced: the move
    // fails, the temporary file is removed and the error is told.
    std::string blocked = dir_ + "/BLOCKED.DLL";
    // The entry inside keeps the directory from being empty, so it cannot simply be removed to
    // make room for the file.
    fs::create_directories(blocked + "/inside");
    // Emptied so that the check below sees the message of the second failure, not the one left by
    // the first.
    strError.Empty();
    EXPECT_FALSE(CFileSteps::StoreFile(blocked.c_str(), data, strError));
    EXPECT_FALSE(strError.IsEmpty());
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"BLOCKED.DLL"}) << "a temporary file was left";
}

TEST_F(FileStepsTest, StoreFile_SpecialFilesAtTheNameAreReplacedNeverFollowed) {
    // Files outside the directory that links point to, read-only: neither
    // their bytes nor their modes may change.
    const std::string outside = root_->Path() + "/OUTSIDE.TXT";
    WriteAll(outside, "outside");
    chmod(outside.c_str(), 0444);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // Each maker puts a different obstacle at the same path. Opening that path for writing would
    // go through the first link, create the target of the second and wait on the FIFO; moving a
    // finished temporary file over the name does none of this.
    const Case kCases[] = {
        {"link to a read-only file outside", [&](const std::string& p) { fs::create_symlink(outside, p); }},
        {"dangling link", [&](const std::string& p) { fs::create_symlink(root_->Path() + "/NOWHERE", p); }},
        {"FIFO", [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"read-only file",
         [&](const std::string& p) {
             WriteAll(p, "old");
             chmod(p.c_str(), 0444);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/TARGET.DLL";
        // Removes what the row before left; a link is removed itself, not its target.
        fs::remove(path);
        c.make(path);
        CByteArray data;
        CString strError;
        BOOL stored = FALSE;
        bool inTime =
            EndsWithin([&] { stored = CFileSteps::StoreFile(path.c_str(), Bytes(data, "new"), strError); },
                       [&] { close(open(path.c_str(), O_RDWR | O_NONBLOCK)); }, 3000);
        EXPECT_TRUE(inTime) << "StoreFile waited on the file at the name";
        EXPECT_TRUE(stored) << (LPCSTR)strError;
        // symlink_status looks at the name itself. With status a link to a regular file would pass
        // as one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(ReadAll(path), "new");
        EXPECT_EQ(ReadAll(outside), "outside");
        struct stat st {};
        ASSERT_EQ(stat(outside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_EQ(Names(dir_), std::vector<std::string>{"TARGET.DLL"});
    }
}

TEST_F(FileStepsTest, StoreFile_PassesOverATakenTemporaryName) {
    // A link placed at the temporary name the next store would pick.
    const std::string path = dir_ + "/DATA.DLL";
    const std::string last = std::string(CFileSteps::TemporaryPathFor(path.c_str()));
    // The number follows the last colon. If last ends in ":4.DLL", stoul reads 4 and stops at the
    // dot, and next ends in ":5.DLL". This relies on the counter going up by one with each call;
    // after a change to the name's form, the link would stand at a name that no store tries.
    const size_t numberAt = last.rfind(':') + 1;
    const std::string next =
        last.substr(0, numberAt) + std::to_string(std::stoul(last.substr(numberAt)) + 1) + ".DLL";
    const std::string outside = root_->Path() + "/OUTSIDE.TXT";
    WriteAll(outside, "outside");
    fs::create_symlink(outside, next);
    CByteArray data;
    CString strError;
    ASSERT_TRUE(CFileSteps::StoreFile(path.c_str(), Bytes(data, "new"), strError)) << (LPCSTR)strError;
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(ReadAll(outside), "outside");
    // The link was not made by this store, so it must be left in place as well as not written
    // through.
    EXPECT_TRUE(fs::is_symlink(next));
}

// The colon in a temporary name is what keeps it apart from listed names, since IsPlainFileName
// refuses colons. The extension is carried over from the final name.
TEST_F(FileStepsTest, TemporaryPathFor_UniqueAndNeverAListedName) {
    const std::string a = std::string(CFileSteps::TemporaryPathFor("C:\\APP\\VIEWER.EXE"));
    const std::string b = std::string(CFileSteps::TemporaryPathFor("C:\\APP\\VIEWER.EXE"));
    EXPECT_NE(a, b);
    for (const std::string& path : {a, b}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(path.substr(0, 7), "C:\\APP\\");
        const std::string name = path.substr(7);
        EXPECT_TRUE(CFileSteps::IsTemporaryName(name.c_str()));
        EXPECT_FALSE(CFileSteps::IsPlainFileName(name.c_str())) << "a listed name could collide";
        EXPECT_EQ(name.substr(name.size() - 4), ".EXE");
        EXPECT_LT(name.size(), 64u);
    }
    // The name's length does not depend on the final name's.
    const std::string longName(CFileSteps::kMaxNameLength, 'N');
    const std::string longTemp = std::string(CFileSteps::TemporaryPathFor(("D:\\" + longName).c_str()));
    // 3 is the length of "D:\", so the name itself stays below 64 characters even when the final
    // name has the greatest length allowed.
    EXPECT_LT(longTemp.size(), 3u + 64u);
    EXPECT_FALSE(CFileSteps::IsTemporaryName("VIEWER.EXE"));
    // The prefix alone is not enough: without process, start and number the name is not taken for
    // a temporary one, and the cleanup below leaves such a file alone.
    EXPECT_FALSE(CFileSteps::IsTemporaryName(":VTNEW:JUNK"));
}

TEST_F(FileStepsTest, RemoveStaleTemporaries_OnlyThoseOfEndedProcesses) {
    // A process that has ended (reaped) and this running one.
    pid_t child = fork();
    // _exit leaves at once, without running the exit handlers and flushing the buffers that the
    // child copied from the test program.
    if (child == 0)
        _exit(0);
    // Checked before waitpid: a failed fork gives -1, and waitpid(-1) would wait for any child.
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child keeps its process id as a zombie and could still look
    // like a running process.
    waitpid(child, nullptr, 0);
    const std::string own =
        fs::path(std::string(CFileSteps::TemporaryPathFor((dir_ + "/A.DLL").c_str()))).filename().string();
    // own is ":VTNEW:<pid>:<start>:<n>.DLL"; the same with other processes.
    const size_t startAt = own.find(':', 7) + 1;
    // ":VTNEW:" has 7 characters, so the search from index 7 skips the process id and finds the
    // colon after it. With the id 1234 that colon is at 11 and the 16 characters of the start time
    // begin at 12.
    const std::string start = own.substr(startAt, 16);
    struct Case {
        std::string name;
        bool kept;
    };
    // A file goes when its process is gone or when the running process of that id started at
    // another time. In doubt it is kept, as with start 0: deleting it could take the file from a
    // store still under way.
    const Case kCases[] = {
        {own, true},
        {":VTNEW:" + std::to_string(child) + ":" + start + ":1.DLL", false},
        // This process's id with another start time: an earlier process
        // that had the same id.
        {":VTNEW:" + std::to_string(getpid()) + ":0000000000000001:1.DLL", false},
        // A running process whose start its maker could not tell.
        {":VTNEW:" + std::to_string(getpid()) + ":0:2.DLL", true},
        {":VTNEW:JUNK", true},
        {"A.DLL", true},
    };
    for (const Case& c : kCases)
        WriteAll(dir_ + "/" + c.name, "x");
    // One call over the whole set, so the rows are written first and checked in a loop of their
    // own.
    CFileSteps::RemoveStaleTemporaries(dir_.c_str());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(dir_ + "/" + c.name), c.kept);
    }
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
    // The code is compared as it stands: " 10" with its blank is not "10" and gets the write
    // directory like an unknown code. The result ends in a backslash, so a file name can be
    // appended directly.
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
    // Moved aside instead of deleted, so its contents can be put back. With a plain file at that
    // path, creating a file below it fails for root too.
    fs::rename(system, saved);
    WriteAll(system, "not a directory");
    CString strDir = CFileSteps::ResolveDestDir("11", "D:\\WRITE");
    // The directory is restored before the result is checked, so the root is whole again however
    // the check ends.
    fs::remove(system);
    fs::rename(saved, system);
    // The fallback is the Windows directory, not the write directory that unknown codes get.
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
        // Without this, the log of an earlier row would make a later one look registered.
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
    // Separators, colons, control characters and the names "." and ".." are refused, as they could
    // lead out of the destination directory. Dots as such are no reason: "..A" and "A..B.DLL" are
    // ordinary names.
    const Case kCases[] = {
        {"VIEWER.EXE", TRUE},
        {"A", TRUE},
        {"..A", TRUE},
        {"A..B.DLL", TRUE},
        {"", FALSE},
        {".", FALSE},
        {"..", FALSE},
        {"SUB\\A.DLL", FALSE},
        {"SUB/A.DLL", FALSE},
        {"C:A.DLL", FALSE},
        {"C:\\A.DLL", FALSE},
        {"..\\..\\X", FALSE},
        {"/ETC/X", FALSE},
        {"A\tB", FALSE},
        {"\\\\SERVER\\X", FALSE},
        {":VTNEW:1:0:1.DLL", FALSE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CFileSteps::IsPlainFileName(c.name), c.expected);
    }
    EXPECT_FALSE(CFileSteps::IsPlainFileName(nullptr));
    // The longest name the system stores, and one more.
    EXPECT_TRUE(CFileSteps::IsPlainFileName(std::string(255, 'N').c_str()));
    // One character past the limit; the name must be refused here, not cut to 255.
    EXPECT_FALSE(CFileSteps::IsPlainFileName(std::string(256, 'N').c_str()));
}

TEST(Sha256, Match_Cases) {
    const std::string kAbc = "abc";
    struct Case {
        const char* name;
        const char* hex;
        BOOL isDigest;
        BOOL matches;
    };
    // The two results are separate: IsSha256Text judges the form, 64 hexadecimal digits in either
    // case, and MatchesSha256 the contents too. The row with the last digit changed is a digest
    // but no match; the row beginning with "x" has 64 characters and fails for that one alone.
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
