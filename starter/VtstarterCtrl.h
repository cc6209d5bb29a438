// CVtstarterCtrl: the starter control. UpdateFiles runs one update: the boot
// INF is fetched through the hosted request control (with its signature,
// which must verify before the boot INF is read, when publisher keys are
// trusted: CBootSignature), then each file its "ADD.CODE" section lists is
// taken up in turn (kept when current, else downloaded, checked, stored and
// registered, while the run holds the lock of its destination directories),
// the launch file is opened, and Done reports the outcome. The run is a
// state machine driven by the child's Done event; the first failure of a
// control whose child has WinInet switches the child's transport and starts
// over, once per control.
//
// Threads: apartment; everything, the child's events included, runs on the
// thread that created the control. OnChildDone runs inside the child's
// firing of Done and may start the next request from there.
#pragma once

#include <afxctl.h>

#include "BootInf.h"
#include "BootSignature.h"
#include "Pullwire.h"
#include "StoreBatch.h"
#include "WholeRelease.h"

class CVtstarterCtrl : public COleControl {
    DECLARE_DYNCREATE(CVtstarterCtrl)
    DECLARE_OLECREATE_EX(CVtstarterCtrl)
    DECLARE_OLETYPELIB(CVtstarterCtrl)
    DECLARE_OLECTLTYPE(CVtstarterCtrl)

public:
    CVtstarterCtrl();
    ~CVtstarterCtrl() override;

    void DoPropExchange(CPropExchange* pPX) override;
    void OnResetState() override;
    void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override;
    void AboutBox() override;

protected:
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg BOOL UpdateFiles(BSTR* pbstrWriteableDir, BSTR* pbstrInfUrl);
    // Puts back the release that the last whole-release run of the
    // directory replaced (CWholeRelease::Rollback), holding the directory's
    // lock, and registers its files again. 0 with the release the directory
    // now holds in pbstrText; else 323 or 324 (322 when a registration
    // failed) with the error's text. Never waits: a directory another run
    // holds is 324.
    afx_msg LONG Rollback(BSTR* pbstrDir, BSTR* pbstrText);
    afx_msg void OnChildDone(LONG lContext, BSTR* pbstrHeaders, BSTR* pbstrData, BSTR* pbstrError,
                             LONG lError);
    afx_msg void OnChildProgress(LONG lContext, LONG lBytes, LONG lTotal);
    afx_msg void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
    DECLARE_EVENTSINK_MAP()

    // Which download the next completion answers. A run enters
    // kStateBootFile when it fetches the boot INF, kStateBootSignature while
    // it fetches the boot INF's signature (only when boot files must be
    // signed; back to kStateBootFile once it verifies) and kStateFile for
    // each listed file; the state is never set back to kStateNone. In
    // kStateDirectoryWait no download runs: the run waits for its turn at
    // its destination directories (TakeUpEntries).
    enum State {
        kStateNone = 0,
        kStateBootFile = 1,
        kStateFile = 2,
        kStateBootSignature = 3,
        kStateDirectoryWait = 4
    };
    // The one place the state changes.
    void SetState(State nState);

    // The steps of a run, in the order they happen.
    void StartBootInfDownload();
    void OnBootInfArrived();
    // When boot files must be signed: keeps the boot file's bytes and
    // fetches its signature, returning TRUE (the run goes on in
    // OnBootSignatureArrived). FALSE when no signature is needed.
    BOOL StartBootSignatureDownload();
    void OnBootSignatureArrived();
    void ReadBootInf();
    // Takes up the entries of m_pending once this control holds the lock
    // of every destination directory they name (VtTryLockDirectories), so
    // runs of other controls and processes that store into one of them take
    // turns. Until then the run waits, polling on a timer of the control's
    // window (the thread's loop keeps running) with a line in the child's
    // display saying so. The lock is kept until the run's Done, across a
    // restart after a transport switch too.
    void TakeUpEntries();
    // For a boot file whose signature verified: TRUE when its [RELEASE]
    // section is well formed, not expired and not older than the release
    // taken before from its URL (CBootRelease), which it then raises; else
    // reports 305, 318 or 317 and returns FALSE.
    BOOL CheckRelease();
    // The first entry's turn, once the directories are locked: an
    // interrupted commit or rollback of the writable directory is finished
    // first (CWholeRelease::Recover), then ProcessNextEntry.
    void BeginEntries();
    void ProcessNextEntry();
    // In a whole-release run: writes the checked download to a staged copy
    // beside its final name and checks its FILEVERSION there; FALSE after
    // reporting the failure.
    BOOL StageFile();
    // In a whole-release run, at its end: commits the staged files, then
    // registers what asks for it; a failure of either puts the previous
    // release back before it is reported (FALSE).
    BOOL CommitWholeRelease();
    // Registers each path again (after the previous release came back).
    // rPaths maps each path to its file name.
    void RegisterAgain(const CMapStringToString& rPaths);
    void OnFileArrived();
    void FinishRun();
    void ReportFailure(LPCSTR pszError, LONG lError);
    // ReportFailure with the control's own text for lError, followed by
    // pszDetail when one is given.
    void ReportOwnFailure(LONG lError, LPCSTR pszDetail = NULL);
    void FireDone(LPCSTR pszError, LONG lError);
    // Fires the Step extension event (VTSTARTER_STEP_* in VtstarterIds.h).
    void FireStep(LONG lStep, LPCSTR pszName, LPCSTR pszDetail, LONG lValue = 0);
    // The boot file keys the last download was checked against, for its
    // VTSTARTER_STEP_CHECKED.
    CString CheckedKeys() const;
    // m_stores.Finish, with a VTSTARTER_STEP_STORED for each file it put in
    // place.
    BOOL FinishBatch(CString& rstrEntry, CString& rstrError);
    // Puts the files waiting in m_stores in place; on a failure reports it
    // (ReportStoreFailure) and returns FALSE.
    BOOL FinishStores();
    // Reports 311 for the entry pszEntry with the system's text.
    void ReportStoreFailure(LPCSTR pszEntry, LPCSTR pszSystemError);

    // The destination directories of the entries in m_pending, as keys of
    // rDirs.
    void CollectDestinations(CMapStringToPtr& rDirs);
    // TRUE when this control holds the lock of every directory of rDirs
    // (taken now, or held already); else FALSE with the directory that
    // another run holds in rstrBusy. A directory that cannot be opened
    // takes no turn: its store reports what is wrong with it.
    BOOL TryLockDestinations(CMapStringToPtr& rDirs, CString& rstrBusy);
    // Stops waiting for the destination directories, if the run waits.
    void StopDirectoryWait();
    // Gives up the lock of the destination directories, if held.
    void ReleaseDestinations();
    // The most bytes the download of the current state may have: the boot
    // file's bound or the signature file's; 0 for the listed files, which
    // have their SIZE.
    LONG BootDownloadLimit() const;
    // FALSE after reporting 319 or 320 when nBytes passes the current
    // state's bound; with bCancel the download is cancelled first.
    BOOL CheckBootDownloadSize(INT_PTR nBytes, BOOL bCancel);

    BOOL SendGet(LPCSTR pszUrl, CString& strError, LONG& lError);
    BOOL IsFileCurrent();
    BOOL RegisterFile();
    // TRUE when the last response has a status line and it is a 2xx one;
    // else sets rstrStatusLine to that line, or to a note that the answer
    // had none (a response without a header block).
    BOOL IsSuccessResponse(CString& rstrStatusLine) const;
    // TRUE when the last response is a success with a body; else reports
    // 314 for an error status or lEmptyError for an empty body.
    BOOL CheckResponse(LONG lEmptyError);
    // TRUE when every "ADD.CODE" entry is a plain file name whose section
    // exists; else reports the failure and returns FALSE.
    BOOL CheckEntries(CMapStringToString* pAddCode);

    CPullwire m_child;
    // A State: which download the next completion answers.
    int m_nState;
    CByteArray m_data;
    CString m_strWritableDir;
    CString m_strInfUrl;
    CBootInf* m_pBootInf;
    CString m_strEntryName;
    CString m_strFileUrl;
    CString m_strFileVersion;
    CString m_strDestDir;
    CString m_strRegisterServer;
    CString m_strLaunchPath;
    int m_nExpectedSize;
    // The one transport switch of this control has been made.
    BOOL m_bRetried;
    CString m_strResponseHeaders;
    // "ADD.CODE" entries not yet taken up: file name to section name.
    CMapStringToString m_pending;
    // The entry's "SHA256" value; empty when the boot INF gives none.
    CString m_strSha256;
    // Destination directories whose leftover temporary files this run has
    // removed (keys only), so each is listed once a run.
    CMapStringToPtr m_cleanedDirs;
    // The keys that boot files must be signed with, loaded for each boot file.
    CBootSignature m_bootSignature;
    // The boot file's bytes as received, while its signature is fetched.
    CByteArray m_bootData;
    // The boot file being read has a signature that verified.
    BOOL m_bBootVerified;
    // Downloads checked and being written, not yet in place. They are put
    // in place before a file is registered, checked by version or launched,
    // before any Done, and whenever the batch is full (also by its time,
    // during a download).
    CStoreBatch m_stores;
    // The bound on the boot file of the current run: the container's
    // ambient dispidAmbientBootFileLimit, else VTSTARTER_BOOT_FILE_LIMIT.
    LONG m_lBootFileLimit;
    // The lock of the destination directories (VtTryLockDirectories) held
    // from the first entry looked at to the run's Done; NULL when none.
    HANDLE m_hDirectoryLock;
    // The directories m_hDirectoryLock holds (keys only).
    CMapStringToPtr m_lockedDirs;
    // The boot file asks for a whole release ([RELEASE] WHOLE=1): nothing
    // final changes until every entry has been checked.
    BOOL m_bWhole;
    // The boot file's [RELEASE] SERIAL text, "" when none.
    CString m_strSerial;
    // The staged files of a whole-release run (CWholeRelease::CFile*).
    CPtrList m_staged;
    // The entries of a whole-release run to register after the commit:
    // path to entry name.
    CMapStringToString m_toRegister;
};
