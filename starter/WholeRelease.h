// CWholeRelease: the commit of a whole release and the way back to the one
// before it. A whole-release run stages every file it downloads (checked
// before any final name changes) and then commits them all at once:
//
//   1. the release record of the writable directory is written durably,
//      state COMMIT, listing each file's final path, whether a file was
//      there before and whether it is registered;
//   2. for each file the old file, when there is one, is renamed to its
//      previous-release name beside it, then the staged file is renamed
//      over the final name;
//   3. every folder is flushed and the record is rewritten, state DONE.
//
// The record is the file ":VTRELEASE" of the writable directory; previous
// copies are ":VTOLD:" and the file's own name, beside the final name. Both
// hold a colon, which no listed name may (CFileSteps::IsPlainFileName), so
// they never collide with a listed file, and they are not the store's
// temporary names, which a later run removes.
//
// Putting the previous release back is the same step whether a commit was
// interrupted (record COMMIT, or ROLLBACK for an interrupted rollback) or a
// finished release is rolled back (record DONE): each previous copy is
// renamed over its final name, a file that was new is removed; the step can
// be repeated after a crash at any point and ends in the same place. The
// record then says BACK: the directory holds the previous release and none
// before it is kept, so a second rollback is refused.
//
// Threads: the caller holds the lock of every directory involved.
#pragma once

#include <afx.h>

#include "FileSteps.h"

class CWholeRelease {
public:
    // One file of a commit.
    struct CFile {
        // Where it is installed.
        CString strPath;
        // The entry's name, for errors.
        CString strEntry;
        // The staged copy, written and open; it is made durable by Commit.
        CFileSteps::CStoreInProgress store;
        BOOL bRegister = FALSE;
    };

    // The record's states.
    enum State { kNone = 0, kCommit, kDone, kRollback, kBack };

    // One file of a record.
    struct CRecordFile {
        CString strPath;
        // A file was at the final name before the commit.
        BOOL bExisted = FALSE;
        BOOL bRegistered = FALSE;
    };

    // What a record says.
    struct CRecord {
        CRecord() = default;
        CRecord(const CRecord&) = delete;
        CRecord& operator=(const CRecord&) = delete;
        ~CRecord() { Clear(); }
        void Clear();
        void Add(LPCSTR pszPath, BOOL bExisted, BOOL bRegistered);

        int nState = kNone;
        // The release the directory holds once the record's step is done,
        // and the one before it; "" when not known.
        CString strSerial;
        CString strPrevious;
        // CRecordFile*, in the order of the commit.
        CPtrList files;
    };

    static CString RecordPath(LPCSTR pszDir);
    // The previous release's copy of the file at pszPath.
    static CString PreviousPathFor(LPCSTR pszPath);
    // FALSE when the record exists but cannot be read (rstrError says why);
    // TRUE with nState kNone when there is none.
    static BOOL ReadRecord(LPCSTR pszDir, CRecord& rRecord, CString& rstrError);
    static BOOL WriteRecord(LPCSTR pszDir, const CRecord& record, CString& rstrError);

    // Finishes what a killed commit or rollback began: the previous release
    // is put back. The paths to register again are added to rRegister
    // (path to file name).
    // TRUE when there was nothing to finish too.
    static BOOL Recover(LPCSTR pszDir, CMapStringToString& rRegister, CString& rstrError);

    // Commits the staged files of release pszSerial into place. On a failure
    // the previous files are back (and their paths to register again are in
    // rRegister), rstrEntry names the failing entry and FALSE comes back.
    // The staged files are gone afterwards either way.
    static BOOL Commit(LPCSTR pszDir, LPCSTR pszSerial, CPtrList& files, CMapStringToString& rRegister,
                       CString& rstrEntry, CString& rstrError);

    // Puts the previous release of the directory back after a finished
    // commit. kRollbackNone when none is kept (rstrText says which release
    // the directory holds), also when the commit found none of its files
    // there (going back would only remove them), kRollbackFailed with the failure in rstrText,
    // else kRollbackDone with the release now held in rstrText.
    enum RollbackResult { kRollbackDone = 0, kRollbackNone, kRollbackFailed };
    // With bUndo (a commit whose registration failed) the files the commit
    // added are removed even when nothing was there before.
    static RollbackResult Rollback(LPCSTR pszDir, CMapStringToString& rRegister, CString& rstrText,
                                   BOOL bUndo = FALSE);

    // TRUE when a regular file at pszPath holds exactly these bytes: a
    // download that changes nothing is not staged, so a run that installs
    // nothing new keeps the previous release it has. Never blocks on a
    // special file.
    static BOOL HoldsBytes(LPCSTR pszPath, const CByteArray& data);

    // Removes the staged copies of the files (nothing final changes).
    static void Abandon(CPtrList& files);

    // "release N", or "an unnumbered release".
    static CString DescribeRelease(LPCSTR pszSerial);

private:
    // The previous copies back over their final names, new files removed,
    // folders flushed; then the record says BACK.
    static BOOL PutBack(LPCSTR pszDir, const CRecord& record, CMapStringToString& rRegister,
                        CString& rstrError);
};
