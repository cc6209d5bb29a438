// The kernel file and process services: opening without following links or
// waiting on FIFOs, attributes of the name itself, one-step replacing
// renames, deleting, directory listing and process identity.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/TestRoot.h"
#include "vtplatform.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected text also
// proves that the file exists. Links are followed.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates or truncates, and reports no failure. It writes through a link, so hand it only names
// that are meant to be regular files.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Permission bits of the file a link leads to, since stat follows links. 0 stands for a failed
// stat as well as for a mode without permissions.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Gives each test a fresh directory holding one name of each kind: regular, read-only, folder,
// link, dangling link and FIFO. The tables in the tests refer to these names, so a change here can
// alter what a row proves.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = root_.Path() + "/files";
        fs::create_directories(dir_);
        // A read-only file outside that links in the directory point to.
        outside_ = root_.Path() + "/outside.txt";
        // The content has to go in before the chmod: an ordinary user cannot open a 0444 file for
        // writing, and WriteAll would not report it.
        WriteAll(outside_, "outside");
        chmod(outside_.c_str(), 0444);
        WriteAll(File("plain.txt"), "plain");
        WriteAll(File("readonly.txt"), "ro");
        chmod(File("readonly.txt").c_str(), 0444);
        fs::create_directory(File("sub"));
        fs::create_symlink(outside_, File("link.txt"));
        // The target is never created, so the name exists while following it fails. That separates
        // calls that look at the name from calls that look through it.
        fs::create_symlink(root_.Path() + "/nowhere", File("dangling.txt"));
        // Nobody opens the other end, so a call that opened this FIFO in blocking mode would hang
        // the test instead of failing it.
        mkfifo(File("fifo.txt").c_str(), 0644);
    }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    // Checks the file behind link.txt. A call that wrote, replaced or changed the mode through the
    // link would show up here as different bytes or a mode other than 0444.
    void ExpectOutsideUntouched() const {
        EXPECT_EQ(ReadAll(outside_), "outside");
        EXPECT_EQ(ModeOf(outside_), 0444u);
    }

    vt::test::ScopedRoot root_;
    std::string dir_;
    std::string outside_;
};

// The rows share one fixture without a reset between them. This works because the rows that
// succeed only read, and the refused ones must leave their file as it was.
TEST_F(Files, CreateFileA_Cases) {
    struct Case {
        const char* name;
        DWORD access;
        DWORD disposition;
        DWORD flags;
        DWORD error;  // 0: opens
    };
    // With FILE_FLAG_OPEN_REPARSE_POINT a link is refused instead of followed: reading link.txt
    // gives ERROR_CANT_ACCESS_FILE with it and opens the outside file without it. Without the
    // flag, writing is still denied, by the target's 0444 mode.
    const DWORD kNoFollow = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    const Case kCases[] = {
        {"plain.txt", GENERIC_READ, OPEN_EXISTING, kNoFollow, 0},
        {"missing.txt", GENERIC_READ, OPEN_EXISTING, kNoFollow, ERROR_FILE_NOT_FOUND},
        {"plain.txt", GENERIC_WRITE, CREATE_NEW, kNoFollow, ERROR_FILE_EXISTS},
        {"link.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, ERROR_FILE_EXISTS},
        {"dangling.txt", GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, ERROR_FILE_EXISTS},
        {"link.txt", GENERIC_READ, OPEN_EXISTING, kNoFollow, ERROR_CANT_ACCESS_FILE},
        {"link.txt", GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0},
        {"link.txt", GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED},
        {"readonly.txt", GENERIC_WRITE, OPEN_EXISTING, kNoFollow, ERROR_ACCESS_DENIED},
        {"fifo.txt", GENERIC_READ, OPEN_EXISTING, kNoFollow, ERROR_ACCESS_DENIED},
        {"fifo.txt", GENERIC_WRITE, CREATE_ALWAYS, kNoFollow, ERROR_ACCESS_DENIED},
        {"sub", GENERIC_READ, OPEN_EXISTING, kNoFollow, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " disposition " + std::to_string(c.disposition));
        HANDLE h = CreateFileA(File(c.name).c_str(), c.access, 0, nullptr, c.disposition, c.flags, nullptr);
        if (c.error == 0) {
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
            EXPECT_TRUE(CloseHandle(h));
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    ExpectOutsideUntouched();
    // CREATE_ALWAYS was refused on this name, and it must not have put a regular file in the
    // FIFO's place first.
    EXPECT_TRUE(fs::is_fifo(File("fifo.txt")));
}

TEST_F(Files, CreateFileA_WriteFlushReadBack) {
    // The .exe ending matters: it is what makes the new file executable, which the access check
    // below relies on.
    const std::string path = File("new.exe");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The explicit length keeps the embedded NUL and what follows it; built from the literal
    // alone, the string would end after "a" and hold 1 byte instead of 4.
    const std::string bytes("a\0b\xff", 4);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, 4u);
    EXPECT_TRUE(FlushFileBuffers(h));
    // Starts nonzero so that the 0 expected below can only come from the call storing the high
    // half.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 4u);
    EXPECT_EQ(high, 0u);
    char buffer[8];
    DWORD read = 9;
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &read, nullptr)) << "opened for writing only";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadAll(path), bytes);
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << "an executable name is created executable";
    EXPECT_FALSE(CloseHandle(h)) << "closed already";
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, BeginFlushThenFlushAndFolderFlush) {
    const std::string path = File("batch.bin");
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 1 MiB, so that the first VtBeginFlush has a real amount of data to start on.
    const std::string bytes(1 << 20, 'b');
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_TRUE(VtBeginFlush(h));
    EXPECT_TRUE(VtBeginFlush(h)) << "a second start finds less or nothing to do";
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadAll(path), bytes);
    EXPECT_FALSE(VtBeginFlush(h)) << "closed already";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(VtBeginFlush(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    struct Case {
        std::string path;
        BOOL ok;
        DWORD error;
    };
    // Only the folder part has to exist: sub/not-there-yet succeeds although no such file is
    // there, while a missing parent gives ERROR_PATH_NOT_FOUND.
    const Case kCases[] = {
        {path, TRUE, 0},
        {File("sub") + "/not-there-yet", TRUE, 0},
        {File("no/such/dir/name"), FALSE, ERROR_PATH_NOT_FOUND},
        {"", FALSE, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        // Cleared for each row, or the error left by one failing row could satisfy the check of
        // the next.
        SetLastError(0);
        EXPECT_EQ(VtFlushFolderOf(c.path.c_str()), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_FALSE(VtFlushFolderOf(nullptr));
}

TEST_F(Files, FlushFilesFlushesEachAndNamesTheFirstFailure) {
    // Forty files flushed together; a handle that is no open file among
    // them is reported in its own slot and as the call's error, and the
    // files around it are flushed all the same.
    const int kFiles = 40;
    std::vector<HANDLE> handles;
    for (int i = 0; i < kFiles; ++i) {
        HANDLE h = CreateFileA(File("f" + std::to_string(i)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, "data", 4, &written, nullptr));
        EXPECT_TRUE(VtBeginFlush(h));
        handles.push_back(h);
    }
    // 99 is neither success nor the error expected below, so a slot the call did not fill is
    // noticed.
    std::vector<DWORD> errors(kFiles, 99);
    EXPECT_TRUE(VtFlushFiles(handles.data(), kFiles, errors.data()));
    EXPECT_EQ(errors, std::vector<DWORD>(kFiles, 0));

    HANDLE saved = handles[17];
    // Two kinds of value that are no open file, with real files before, between and after them. A
    // call that stopped at the first bad one would leave 99 in the slots from 18 on.
    handles[17] = INVALID_HANDLE_VALUE;
    handles[30] = nullptr;
    errors.assign(kFiles, 99);
    SetLastError(0);
    EXPECT_FALSE(VtFlushFiles(handles.data(), kFiles, errors.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(errors[i], i == 17 || i == 30 ? static_cast<DWORD>(ERROR_INVALID_HANDLE) : 0u) << i;
    handles[17] = saved;
    for (HANDLE h : handles) {
        if (h != nullptr) {
            EXPECT_TRUE(CloseHandle(h));
        }
    }

    // A null array is fine for a count of 0, but with a count of 3 it is a bad parameter.
    EXPECT_TRUE(VtFlushFiles(nullptr, 0, nullptr)) << "nothing to flush";
    EXPECT_FALSE(VtFlushFiles(nullptr, 3, errors.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, GetFileAttributesA_OfTheNameItself) {
    struct Case {
        const char* name;
        DWORD attributes;
    };
    // Compared for equality, so extra bits fail too: a read-only file reports READONLY without
    // NORMAL, and link.txt reports itself as a link and nothing of its read-only target.
    const Case kCases[] = {
        {"plain.txt", FILE_ATTRIBUTE_NORMAL},
        {"readonly.txt", FILE_ATTRIBUTE_READONLY},
        {"sub", FILE_ATTRIBUTE_DIRECTORY},
        {"link.txt", FILE_ATTRIBUTE_REPARSE_POINT},
        {"dangling.txt", FILE_ATTRIBUTE_REPARSE_POINT},
        {"fifo.txt", FILE_ATTRIBUTE_DEVICE},
        {"missing.txt", INVALID_FILE_ATTRIBUTES},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetFileAttributesA(File(c.name).c_str()), c.attributes);
    }
}

TEST_F(Files, MoveFileExA_ReplacesInOneStep) {
    struct Case {
        const char* target;
        DWORD flags;
        DWORD error;  // 0: moved
    };
    // Row order matters: the later plain.txt row needs the file to exist, and fresh.txt must not
    // exist before its own row. A bare rename() would replace readonly.txt, as it looks at the
    // directory's permissions and not the target's, so that row holds the platform to a check of
    // its own.
    const Case kCases[] = {
        {"plain.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, 0},
        {"link.txt", MOVEFILE_REPLACE_EXISTING, 0},
        {"dangling.txt", MOVEFILE_REPLACE_EXISTING, 0},
        {"fifo.txt", MOVEFILE_REPLACE_EXISTING, 0},
        {"fresh.txt", 0, 0},
        {"plain.txt", 0, ERROR_ALREADY_EXISTS},
        {"readonly.txt", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
        {"sub", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target);
        const std::string from = File("moving.tmp");
        // Made anew for each row, because a successful move takes the source away.
        WriteAll(from, "moved");
        if (c.error == 0 && std::string(c.target) == "plain.txt")
            WriteAll(File("plain.txt"), "plain");
        BOOL moved = MoveFileExA(from.c_str(), File(c.target).c_str(), c.flags);
        if (c.error == 0) {
            EXPECT_TRUE(moved) << GetLastError();
            // symlink_status does not follow links, so this fails if link.txt or dangling.txt is
            // still a link, that is, if the move wrote through it instead of replacing the name.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(File(c.target))));
            EXPECT_EQ(ReadAll(File(c.target)), "moved");
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_FALSE(moved);
            EXPECT_EQ(GetLastError(), c.error);
            // A refused move must leave the source complete under its old name.
            EXPECT_EQ(ReadAll(from), "moved");
        }
    }
    EXPECT_EQ(ReadAll(File("readonly.txt")), "ro");
    ExpectOutsideUntouched();
}

TEST_F(Files, DeleteFileA_RemovesTheNameNeverTheTarget) {
    struct Case {
        const char* name;
        DWORD error;  // 0: deleted
    };
    // unlink() alone would remove readonly.txt, since it ignores the file's own mode, so
    // ERROR_ACCESS_DENIED there has to come from a separate check. The folder sub is empty, so it
    // is refused for being a folder and not for its contents.
    const Case kCases[] = {
        {"plain.txt", 0},
        {"link.txt", 0},
        {"fifo.txt", 0},
        {"missing.txt", ERROR_FILE_NOT_FOUND},
        {"readonly.txt", ERROR_ACCESS_DENIED},
        {"sub", ERROR_ACCESS_DENIED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BOOL deleted = DeleteFileA(File(c.name).c_str());
        EXPECT_EQ(deleted, c.error == 0 ? TRUE : FALSE);
        if (c.error == 0) {
            // Looks at the name without following it, so a link left behind counts as existing
            // wherever it points.
            EXPECT_FALSE(fs::exists(fs::symlink_status(File(c.name))));
        } else {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    ExpectOutsideUntouched();
}

TEST_F(Files, FindFirstFileA_MatchesTheLastPart) {
    WriteAll(File("Notes.TXT"), "n");
    WriteAll(File("a1.dat"), "a");
    WriteAll(File("a22.dat"), "a");
    struct Case {
        const char* pattern;
        std::set<std::string> names;
    };
    // Matching ignores case in both directions: *.txt finds Notes.TXT and a?.DAT finds a1.dat. The
    // ? stands for exactly one character, so a22.dat, with two between the a and the dot, stays
    // out.
    const Case kCases[] = {
        {"*.txt", {"Notes.TXT", "plain.txt", "readonly.txt", "link.txt", "dangling.txt", "fifo.txt"}},
        {"a?.DAT", {"a1.dat"}},
        {"a*", {"a1.dat", "a22.dat"}},
        {"s*", {"sub"}},
        {"none*", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pattern);
        // A set, because the order in which a directory lists its names is not fixed.
        std::set<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA((dir_ + "\\" + c.pattern).c_str(), &data);
        // No match gives no handle, so there is nothing to walk or close.
        if (c.names.empty()) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            continue;
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // FindFirstFileA has already filled data with the first match; a loop that began with
        // FindNextFileA would lose it.
        do {
            names.insert(data.cFileName);
            if (std::string(data.cFileName) == "link.txt") {
                EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
            }
            if (std::string(data.cFileName) == "sub") {
                EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
            }
        } while (FindNextFileA(h, &data));
        // Read before FindClose, which could change the last error. It tells a finished listing
        // from one that broke off.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        EXPECT_EQ(names, c.names);
    }
    WIN32_FIND_DATAA data;
    // A missing folder is told apart from a folder without matches, which gave
    // ERROR_FILE_NOT_FOUND above.
    EXPECT_EQ(FindFirstFileA((dir_ + "/nodir/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Processes, OpenProcessAndItsStartTime) {
    FILETIME own1 = {0, 0};
    FILETIME own2 = {0, 0};
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &own1, nullptr, nullptr, nullptr));
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(GetProcessTimes(h, &own2, nullptr, nullptr, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(own1.dwHighDateTime, own2.dwHighDateTime);
    EXPECT_EQ(own1.dwLowDateTime, own2.dwLowDateTime);
    // A FILETIME counts 100 ns units from 1601, and one step of the high half is 2^32 of them,
    // about 429 seconds. Any present-day start therefore has a nonzero high half, and 0 would mean
    // the time was not filled in.
    EXPECT_NE(own1.dwHighDateTime, 0u);

    // A child started later has a later start; once it has ended (and also
    // before it is reaped) it cannot be opened.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t child = fork();
    if (child == 0) {
        char c;
        // The child must drop its own copy of the write end, or its read would never see end of
        // file and it would wait forever.
        close(gate[1]);
        (void)read(gate[0], &c, 1);
        // _exit skips the exit handlers and buffered output the child inherited from the test
        // program.
        _exit(0);
    }
    close(gate[0]);
    HANDLE hChild = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
    ASSERT_NE(hChild, nullptr);
    FILETIME started = {0, 0};
    ASSERT_TRUE(GetProcessTimes(hChild, &started, nullptr, nullptr, nullptr));
    EXPECT_TRUE(CloseHandle(hChild));
    // Joins the halves so that times compare as one number: high 1 with low 0 is later than high 0
    // with low 0xFFFFFFFF, which comparing the low halves would get wrong.
    const auto ticks = [](const FILETIME& ft) {
        return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    // Equal is allowed, since both starts may fall into the same step of the clock.
    EXPECT_GE(ticks(started), ticks(own1));
    // Nothing is ever written to the pipe: closing the last write end ends the child's read, and
    // the child exits.
    close(gate[1]);
    // Tells whether the child can be opened, closing the handle at once so that repeated polling
    // does not pile up handles.
    const auto runs = [&] {
        HANDLE hOpen = OpenProcess(0, FALSE, static_cast<DWORD>(child));
        if (hOpen != nullptr)
            CloseHandle(hOpen);
        return hOpen != nullptr;
    };
    // Ended, not reaped: a zombie does not run.
    for (int i = 0; i < 200 && runs(); ++i)
        usleep(10000);
    EXPECT_FALSE(runs());
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(runs());
    // This is the error of the failed OpenProcess inside the last runs(), which skips CloseHandle
    // when it has no handle.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
