// Downloads stored as a batch: nothing is in place before Finish, every file
// is after it in the order added, a failure keeps the files before it and
// drops those after, and an abandoned batch leaves the old files as they
// were, with no temporary file behind in any case.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <afx.h>

#include "StarterTestFiles.h"
#include "StoreBatch.h"
#include "support/TestRoot.h"

namespace fs = std::filesystem;

namespace {

using starter_test::Bytes;
using starter_test::Names;
using starter_test::ReadAll;
using starter_test::WriteAll;

// Each test gets its own ScopedRoot with an empty work directory, queues files in a CStoreBatch
// through Add, and ends the batch with Finish, Abandon or its destructor. The outcome is then read
// from the disk: ReadAll shows whether a file holds its old or new bytes, and Names lists the
// whole directory. The batch's temporary files lie in that same directory, so comparing the full
// listing also reveals a leftover one.
class StoreBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = root_.Path() + "/work";
        fs::create_directories(dir_);
    }
    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
    // Adds name with bytes "new <name>".
    void Add(CStoreBatch& batch, const std::string& name) {
        CByteArray data;
        CString strError;
        // A failed ASSERT returns from this helper only; the calling test records the failure and
        // runs on.
        ASSERT_TRUE(batch.Add(PathOf(name).c_str(), name.c_str(), Bytes(data, "new " + name), strError))
            << (LPCSTR)strError;
    }

    vt::test::ScopedRoot root_;
    std::string dir_;
};

TEST_F(StoreBatchTest, FilesAreInPlaceOnlyAfterFinish) {
    // Only B.DLL exists beforehand, so one batch covers both replacing a file and creating new
    // ones.
    WriteAll(PathOf("B.DLL"), "old B.DLL");
    CStoreBatch batch;
    Add(batch, "A.DLL");
    Add(batch, "B.DLL");
    Add(batch, "C.EXE");
    EXPECT_TRUE(batch.Holds(PathOf("B.DLL").c_str()));
    EXPECT_TRUE(batch.Holds(PathOf("c.exe").c_str())) << "names compare without case";
    EXPECT_FALSE(batch.Holds(PathOf("D.DLL").c_str()));
    // Before Finish: the old file untouched, the new ones not there.
    EXPECT_EQ(ReadAll(PathOf("B.DLL")), "old B.DLL");
    EXPECT_FALSE(fs::exists(PathOf("A.DLL")));
    EXPECT_EQ(Names(dir_).size(), 4u) << "three temporary files and the old one";

    CString strEntry;
    CString strError;
    ASSERT_TRUE(batch.Finish(strEntry, strError)) << (LPCSTR)strError;
    EXPECT_TRUE(batch.IsEmpty());
    EXPECT_FALSE(batch.Holds(PathOf("B.DLL").c_str()));
    for (const char* name : {"A.DLL", "B.DLL", "C.EXE"})
        EXPECT_EQ(ReadAll(PathOf(name)), std::string("new ") + name);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"A.DLL", "B.DLL", "C.EXE"}));
    CString strAgainEntry;
    EXPECT_TRUE(batch.Finish(strAgainEntry, strError)) << "an empty batch finishes at once";
}

TEST_F(StoreBatchTest, FailureKeepsTheFilesBeforeItAndDropsTheRest) {
    // The failing name is a folder, which no file replaces; it fails first,
    // in the middle and last.
    const std::vector<std::string> kNames = {"A.DLL", "B.DLL", "C.DLL"};
    // With failing = 1, A.DLL must end up new, B.DLL stays a folder and C.DLL keeps "old".
    for (int failing = 0; failing < static_cast<int>(kNames.size()); ++failing) {
        SCOPED_TRACE(kNames[failing]);
        // The round before leaves files and a folder under these same names, so each round starts
        // from an empty directory.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The child keeps the folder from being empty, so a plain directory removal cannot clear
        // it out of the way.
        fs::create_directories(PathOf(kNames[failing]) + "/inside");
        // Every name after the failing one holds an old file that must stay.
        for (size_t i = failing + 1; i < kNames.size(); ++i)
            WriteAll(PathOf(kNames[i]), "old");
        CStoreBatch batch;
        for (const std::string& name : kNames)
            Add(batch, name);
        CString strEntry;
        CString strError;
        EXPECT_FALSE(batch.Finish(strEntry, strError));
        // Finish reports the entry name, the second argument of Add, not the full path.
        EXPECT_EQ(std::string(strEntry), kNames[failing]);
        EXPECT_FALSE(strError.IsEmpty());
        EXPECT_TRUE(batch.IsEmpty());
        for (int i = 0; i < static_cast<int>(kNames.size()); ++i) {
            if (i < failing) {
                EXPECT_EQ(ReadAll(PathOf(kNames[i])), "new " + kNames[i]);
            } else if (i > failing) {
                EXPECT_EQ(ReadAll(PathOf(kNames[i])), "old");
            }
        }
        EXPECT_TRUE(fs::is_directory(PathOf(kNames[failing])));
        // In every round each name exists as a new file, a folder or an old file. Names sorts its
        // result and kNames is already in sorted order, so the two lists can be compared directly.
        EXPECT_EQ(Names(dir_), kNames) << "a temporary file was left";
    }
}

TEST_F(StoreBatchTest, AbandonedOrEndedBatchLeavesTheOldFiles) {
    WriteAll(PathOf("A.DLL"), "old A.DLL");
    {
        CStoreBatch batch;
        Add(batch, "A.DLL");
        Add(batch, "B.DLL");
        batch.Abandon();
        EXPECT_TRUE(batch.IsEmpty());
        EXPECT_EQ(Names(dir_), std::vector<std::string>{"A.DLL"});
        // The batch takes files again after Abandon. This one is left pending so that the
        // destructor at the closing brace has a temporary file to remove.
        Add(batch, "B.DLL");
    }
    EXPECT_EQ(ReadAll(PathOf("A.DLL")), "old A.DLL");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"A.DLL"}) << "the batch's end removes its files";
}

TEST_F(StoreBatchTest, AddFailsCleanlyAndFullnessIsBounded) {
    CStoreBatch batch;
    CByteArray data;
    CString strError;
    // The parent directory does not exist, so the failure shows in Add itself, before any Finish,
    // and the refused file is not counted in the batch.
    EXPECT_FALSE(batch.Add((dir_ + "/NO/SUCH/A.DLL").c_str(), "A.DLL", Bytes(data, "x"), strError));
    EXPECT_FALSE(strError.IsEmpty());
    EXPECT_TRUE(batch.IsEmpty());
    for (int i = 0; i < CStoreBatch::kMaxFiles; ++i) {
        // Checked before each Add, so the batch must not be full while holding 0 to kMaxFiles - 1
        // files. Waiting time fills a batch too, so the loop relies on finishing within
        // kMaxWaitMs.
        EXPECT_FALSE(batch.IsFull());
        Add(batch, "F" + std::to_string(i));
    }
    EXPECT_TRUE(batch.IsFull());
    CString strEntry;
    ASSERT_TRUE(batch.Finish(strEntry, strError)) << (LPCSTR)strError;
    EXPECT_EQ(Names(dir_).size(), static_cast<size_t>(CStoreBatch::kMaxFiles));
}

TEST_F(StoreBatchTest, AFileWaitsNoLongerThanTheBound) {
    CStoreBatch batch;
    EXPECT_FALSE(batch.IsFull()) << "an empty batch is never full";
    Add(batch, "A.DLL");
    EXPECT_FALSE(batch.IsFull());
    std::this_thread::sleep_for(std::chrono::milliseconds(CStoreBatch::kMaxWaitMs + 100));
    // B.DLL has only just arrived, so a wait measured from the newest file would leave the batch
    // not full.
    Add(batch, "B.DLL");
    EXPECT_TRUE(batch.IsFull()) << "the first file has waited its time";
    CString strEntry;
    CString strError;
    ASSERT_TRUE(batch.Finish(strEntry, strError)) << (LPCSTR)strError;
    // The sleep alone already exceeded the bound, so a start time kept across Finish would make
    // the batch full here.
    Add(batch, "C.DLL");
    EXPECT_FALSE(batch.IsFull()) << "the time counts again from the next first file";
}

}  // namespace
