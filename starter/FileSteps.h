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
    // TRUE when the file exists with nExpectedSize bytes and pszVersion; a
    // size of 0 or an empty version means the file is never current.
    static BOOL IsFileCurrent(LPCSTR pszPath, int nExpectedSize, LPCSTR pszVersion);
    // Releases the module at pszPath if this process has it loaded (never
    // loads it), then deletes the file. TRUE when the file no longer exists.
    static BOOL ReleaseAndDelete(LPCSTR pszPath);
    // Writes the bytes to a new file beside pszPath, then releases and
    // deletes the old file and moves the new one into place, so pszPath
    // holds the old file or the whole new one. On failure returns FALSE with
    // the system's text of the failure in rstrError; the temporary file is
    // removed.
    static BOOL StoreFile(LPCSTR pszPath, const CByteArray& data, CString& rstrError);
    // The directory a "DESTDIR" value names, ending in a backslash: "10" the
    // Windows directory, "11" the system directory (or the Windows directory
    // when no file can be created there), else pszWritableDir.
    static CString ResolveDestDir(LPCSTR pszDestDir, LPCSTR pszWritableDir);
    // Loads the module and calls its DllRegisterServer. TRUE on S_OK.
    static BOOL RegisterModule(LPCSTR pszPath);
    // TRUE for a plain file name: not empty, no slash, backslash, drive
    // letter or control character, and not "." or "..".
    static BOOL IsPlainFileName(LPCSTR pszName);
    // The name of the temporary file StoreFile writes for pszPath; it keeps
    // the final name's extension so an executable is created executable.
    static CString TemporaryPathFor(LPCSTR pszPath);
};
