// CFileSteps: the steps of an update run that touch files and modules but no
// network: whether a stored file is current, its version, releasing and
// deleting an old file, storing a download in one piece, resolving a
// destination directory, registering a module, and checking an entry name.
// CVtstarterCtrl calls them; they hold no state.
//
// Threads: any, but the control calls them on its own thread only.
#pragma once

#include <afx.h>
#include <winver.h>

class CFileSteps {
public:
    // The fixed version record of a module file; FALSE when it has none.
    static BOOL GetFixedFileInfo(VS_FIXEDFILEINFO* pInfo, LPCSTR pszPath);
    // TRUE when the file's version equals pszVersion ("%d,%d,%d,%d", most
    // significant part first). Numbers the text does not give compare as 0.
    static BOOL CheckFileVersion(LPCSTR pszPath, LPCSTR pszVersion);
    // TRUE when a regular file (not a link, FIFO or other special file)
    // exists with nExpectedSize bytes and pszVersion, and, when pszSha256 is
    // given, with that digest; a size of 0 or an empty version means the
    // file is never current. Never blocks on a special file.
    static BOOL IsFileCurrent(LPCSTR pszPath, int nExpectedSize, LPCSTR pszVersion, LPCSTR pszSha256 = NULL);
    // Releases the module at pszPath if this process has it loaded and it
    // is free to go (see ReleaseModule), then deletes the file. TRUE when the
    // file no longer exists.
    static BOOL ReleaseAndDelete(LPCSTR pszPath);
    // Releases the module at pszPath when this process has it loaded (never
    // loads it), so that a later load takes the file now at that path. A
    // module still in use stays: this module itself, and any module whose
    // DllCanUnloadNow is missing or does not answer S_OK (an object of it
    // exists, as the request control's while the starter hosts it). TRUE
    // when the module was released.
    static BOOL ReleaseModule(LPCSTR pszPath);
    // Writes the bytes to a temporary file of this call's own in the same
    // directory (created exclusively, never through a link), makes them
    // durable, and renames it over pszPath in one step: the old file is
    // never removed first, so pszPath holds the old file or the whole new one
    // at any moment. A link, FIFO or read-only file at pszPath is replaced,
    // never followed or opened. On failure returns FALSE with the system's
    // text of the failure in rstrError; the temporary file is removed.
    static BOOL StoreFile(LPCSTR pszPath, const CByteArray& data, CString& rstrError);
    // StoreFile in steps, so the disk can write one file while the run goes
    // on with the next. BeginStore writes the bytes to a new temporary file
    // (as StoreFile does) and starts their write-out without waiting; the
    // temporary file stays open in rStore. FlushStore makes it durable and
    // closes it. PlaceStore renames a flushed file over the final name; with
    // bWriteThrough the rename is durable too, else the caller flushes the
    // folder later (FlushFolderOf). FinishStore is FlushStore then
    // PlaceStore. AbandonStore removes the temporary file of a begun or
    // flushed store. Each returns FALSE with the system's text in rstrError
    // and the temporary file removed.
    struct CStoreInProgress {
        CString strPath;
        CString strTemp;
        HANDLE hFile = INVALID_HANDLE_VALUE;
    };
    static BOOL BeginStore(LPCSTR pszPath, const CByteArray& data, CStoreInProgress& rStore,
                           CString& rstrError);
    static BOOL FlushStore(CStoreInProgress& rStore, CString& rstrError);
    // FlushStore for nStores stores at once (the file system makes them
    // durable together rather than one by one). Every store is closed; on
    // failure FALSE comes back with the index of the first store in the
    // given order that failed in rnFailed and its text in rstrError, and
    // that store's temporary file removed as FlushStore would.
    static BOOL FlushStores(CStoreInProgress* const* ppStores, INT_PTR nStores, INT_PTR& rnFailed,
                            CString& rstrError);
    static BOOL PlaceStore(CStoreInProgress& rStore, BOOL bWriteThrough, CString& rstrError);
    static BOOL FinishStore(CStoreInProgress& rStore, BOOL bWriteThrough, CString& rstrError);
    static void AbandonStore(CStoreInProgress& rStore);
    // Makes the renames into the folder holding pszPath durable. FALSE with
    // the system's text in rstrError when the folder cannot be flushed.
    static BOOL FlushFolderOf(LPCSTR pszPath, CString& rstrError);
    // Removes the temporary files in pszDir (a directory path, with or
    // without a trailing separator) that belong to processes no longer
    // running; those of running processes, this one included, stay. One
    // pass over the directory.
    static void RemoveStaleTemporaries(LPCSTR pszDir);
    // The directory a "DESTDIR" value names, ending in a backslash: "10" the
    // Windows directory, "11" the system directory (or the Windows directory
    // when no file can be created there), else pszWritableDir.
    static CString ResolveDestDir(LPCSTR pszDestDir, LPCSTR pszWritableDir);
    // Loads the module and calls its DllRegisterServer. TRUE on S_OK.
    static BOOL RegisterModule(LPCSTR pszPath);
    // TRUE for a plain file name: not empty, at most kMaxNameLength
    // characters, no slash, backslash, colon or control character, and not
    // "." or "..".
    static BOOL IsPlainFileName(LPCSTR pszName);
    // The longest file name the system stores.
    static const int kMaxNameLength = 255;
    // A new temporary file name for a file to be stored at pszPath, in the
    // same directory: unique to this process and call, with a colon that no
    // plain file name holds, so it never names a listed file; it keeps the
    // final name's extension so an executable is created executable.
    static CString TemporaryPathFor(LPCSTR pszPath);
    // TRUE when pszName is a temporary name TemporaryPathFor makes.
    static BOOL IsTemporaryName(LPCSTR pszName);
};
