/*
 * Exercises CFile on real files in a temporary directory that is made anew for each test and named
 * as the platform root by VT_ROOT. Path builds host paths into it, while drive-letter paths have
 * to be mapped there by CFile. Several tests check the outcome on disk with std::filesystem or
 * stat as well, independently of what CFile reports. Failures arrive as CFileException pointers,
 * which each handler deletes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "afx/File.h"
#include "base/WinError.h"

namespace {

namespace fs = std::filesystem;

// A fresh platform root per test, also used as a scratch directory through
// host paths.
class CFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vt-afx-file-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so pattern must be writable and holds the
        // real name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("VT_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VT_ROOT");
        // With an error code, a failed clean-up does not throw out of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string Path(const std::string& name) const { return (root_ / name).string(); }

    fs::path root_;
};

TEST_F(CFileTest, CreateWriteReadLength) {
    const std::string path = Path("data.bin");
    {
        CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
        // The NUL in the middle counts as data, so all 7 bytes must be written.
        file.Write("abc\0def", 7);
        EXPECT_EQ(file.GetLength(), 7u);
        file.Close();
        EXPECT_EQ(file.m_hFile, CFile::hFileNull);
    }
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary));
    EXPECT_EQ(file.GetLength(), 7u);
    char buffer[16] = {};
    // Asking for 16 bytes with 7 left is a short read, not an error; the next read, at the end,
    // returns 0.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer, 7), std::string("abc\0def", 7));
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.Seek(2, CFile::begin), 2);
    EXPECT_EQ(file.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(file.GetFileName(), "data.bin");
    file.Close();

    // SetLength needs write access; it cuts or zero-extends.
    CFile resized(path.c_str(), CFile::modeReadWrite);
    resized.SetLength(2);
    EXPECT_EQ(resized.GetLength(), 2u);
    resized.SetLength(4);
    // The read gets all 4 bytes from offset 0, so neither SetLength call may leave the position at
    // the new end.
    EXPECT_EQ(resized.Read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), std::string("ab\0\0", 4));
    resized.Close();

    // modeCreate truncates; modeNoTruncate keeps.
    CFile(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite).Close();
    // The 4 bytes left by the resize above survive; the next open, without modeNoTruncate, drops
    // them.
    EXPECT_EQ(fs::file_size(path), 4u);
    CFile(path.c_str(), CFile::modeCreate | CFile::modeWrite).Close();
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(CFileTest, OpenFailures_ReportCauseAndWindowsError) {
    fs::create_directory(root_ / "dir");
    struct Case {
        std::string name;
        UINT flags;
        int cause;
        LONG osError;
    };
    // A missing last component is "file not found", while a missing directory or an empty name is
    // a bad path. Opening a directory as a file is refused as access denied.
    const Case kCases[] = {
        {Path("missing.txt"), CFile::modeRead, CFileException::fileNotFound, ERROR_FILE_NOT_FOUND},
        {Path("nodir/x.txt"), CFile::modeCreate | CFile::modeWrite, CFileException::badPath,
         ERROR_PATH_NOT_FOUND},
        {Path("dir"), CFile::modeRead, CFileException::accessDenied, ERROR_ACCESS_DENIED},
        {"", CFile::modeRead, CFileException::badPath, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CFile file;
        // A new object for each case, so numbers from the case before cannot make this one pass.
        CFileException error;
        EXPECT_FALSE(file.Open(c.name.c_str(), c.flags, &error));
        EXPECT_EQ(error.m_cause, c.cause);
        EXPECT_EQ(error.m_lOsError, c.osError);
        EXPECT_EQ(file.m_hFile, CFile::hFileNull);
        EXPECT_FALSE(file.Open(c.name.c_str(), c.flags));  // no exception without pError either

        // The throwing constructor carries the same numbers.
        try {
            CFile thrown(c.name.c_str(), c.flags);
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run.
            ADD_FAILURE() << "no exception";
        } catch (CFileException* e) {
            EXPECT_EQ(e->m_cause, c.cause);
            EXPECT_EQ(e->m_lOsError, c.osError);
            // The exception carries the name as the caller gave it.
            EXPECT_STREQ(e->m_strFileName, c.name.c_str());
            e->Delete();
        }
    }
}

TEST_F(CFileTest, ReadOnlyFile_RefusesWrite) {
    const std::string path = Path("ro.txt");
    // The temporary stream closes at the end of this statement, so the byte is on disk before
    // CFile opens the file.
    std::ofstream(path) << "x";
    CFile file(path.c_str(), CFile::modeRead);
    try {
        // The test has just written this file itself, so the refusal has to come from the modeRead
        // open.
        file.Write("y", 1);
        ADD_FAILURE() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_lOsError, ERROR_ACCESS_DENIED);
        EXPECT_EQ(e->m_cause, CFileException::accessDenied);
        e->Delete();
    }
}

// Opening a FIFO for reading returns at once instead of waiting for a
// writer; with none, reading it finds the end at once.
TEST_F(CFileTest, Fifo_OpenDoesNotWaitForAWriter) {
    const std::string path = Path("PIPE.DLL");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening on another thread turns a blocked open into a timeout that the test can report. The
    // task returns -1 if the open fails, otherwise the number of bytes read.
    auto opened = std::async(std::launch::async, [&path] {
        CFile file;
        if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone))
            return -1;
        char buffer[16];
        return static_cast<int>(file.Read(buffer, sizeof buffer));
    });
    // The future from std::async waits for its task when destroyed, so returning with the open
    // still blocked would hang the test.
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked open go before failing.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "CFile::Open waited for a writer";
        opened.wait();
        if (writer >= 0)
            ::close(writer);
        return;
    }
    // 0 shows both that the open succeeded and that the read met the end at once.
    EXPECT_EQ(opened.get(), 0);
}

TEST_F(CFileTest, ExecutableNamesGetExecuteBits) {
    struct Case {
        const char* name;
        bool executable;
    };
    // Letter case does not matter, a DLL gets no execute bit, and "exe" without a dot is a name,
    // not an extension.
    const Case kCases[] = {
        {"SETUP.EXE", true}, {"run.cmd", true}, {"a.Bat", true}, {"TOOLS.DLL", false}, {"exe", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        CFile(path.c_str(), CFile::modeCreate | CFile::modeWrite).Close();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Only the owner's bit is tested.
        EXPECT_EQ((info.st_mode & S_IXUSR) != 0, c.executable);
    }
}

TEST_F(CFileTest, DriveLetterPathsLiveUnderTheRoot) {
    fs::create_directories(root_ / "drive_c" / "APP");
    // C:\APP\NOTE.TXT has to end up as drive_c/APP/NOTE.TXT under the root.
    CFile file("C:\\APP\\NOTE.TXT", CFile::modeCreate | CFile::modeWrite);
    file.Write("hi", 2);
    file.Close();
    EXPECT_EQ(fs::file_size(root_ / "drive_c" / "APP" / "NOTE.TXT"), 2u);
    // The lower-case drive letter and forward slashes must lead to the same file.
    CFile::Remove("c:/APP/NOTE.TXT");
    EXPECT_FALSE(fs::exists(root_ / "drive_c" / "APP" / "NOTE.TXT"));
}

TEST_F(CFileTest, Remove_FailuresThrow) {
    fs::create_directory(root_ / "dir");
    struct Case {
        std::string name;
        LONG osError;
    };
    // The last case is an empty directory, which the C library's remove would delete;
    // CFile::Remove must refuse it.
    const Case kCases[] = {
        {Path("missing"), ERROR_FILE_NOT_FOUND},
        {Path("nodir/missing"), ERROR_PATH_NOT_FOUND},
        {Path("dir"), ERROR_ACCESS_DENIED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            CFile::Remove(c.name.c_str());
            ADD_FAILURE() << "no exception";
        } catch (CFileException* e) {
            EXPECT_EQ(e->m_lOsError, c.osError);
            e->Delete();
        }
    }
    // The refused removal must also have left the directory in place.
    EXPECT_TRUE(fs::exists(root_ / "dir"));
}

}  // namespace
