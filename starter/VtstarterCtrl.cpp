#include "VtstarterCtrl.h"

#include <stdio.h>
#include <string.h>

#include <shellapi.h>

#include "BootRelease.h"
#include "BootUrl.h"
#include "BstrText.h"
#include "FileSteps.h"
#include "PullwireIds.h"
#include "Sha256.h"
#include "StarterErrors.h"
#include "VtstarterIds.h"
#include "VtstarterRes.h"
#include "vtplatform.h"

IMPLEMENT_DYNCREATE(CVtstarterCtrl, COleControl)

BEGIN_MESSAGE_MAP(CVtstarterCtrl, COleControl)
ON_WM_SIZE()
ON_WM_CREATE()
ON_WM_TIMER()
ON_OLEVERB(AFX_IDS_VERB_PROPERTIES, OnProperties)
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CVtstarterCtrl, COleControl)
DISP_FUNCTION_ID(CVtstarterCtrl, "UpdateFiles", dispidUpdateFiles, UpdateFiles, VT_BOOL, VTS_PBSTR VTS_PBSTR)
DISP_FUNCTION_ID(CVtstarterCtrl, "Rollback", dispidRollback, Rollback, VT_I4, VTS_PBSTR VTS_PBSTR)
DISP_STOCKFUNC_ABOUTBOX()
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CVtstarterCtrl, COleControl)
EVENT_CUSTOM_ID("Done", eventidStarterDone, FireDone, VTS_PBSTR VTS_I4)
EVENT_CUSTOM_ID("Step", eventidStarterStep, FireStep, VTS_I4 VTS_PBSTR VTS_PBSTR VTS_I4)
END_EVENT_MAP()

BEGIN_EVENTSINK_MAP(CVtstarterCtrl, COleControl)
ON_EVENT(CVtstarterCtrl, VTSTARTER_CHILD_ID, eventidDone, OnChildDone,
         VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_I4)
ON_EVENT(CVtstarterCtrl, VTSTARTER_CHILD_ID, eventidProgress, OnChildProgress, VTS_I4 VTS_I4 VTS_I4)
END_EVENTSINK_MAP()

IMPLEMENT_OLECREATE_EX(CVtstarterCtrl, VTSTARTER_PROGID, 0x3C2F8E54, 0x9A47, 0x4B6D, 0x8E, 0x13, 0x52, 0xA9,
                       0x0C, 0x7D, 0x44, 0xB1)
IMPLEMENT_OLETYPELIB(CVtstarterCtrl, LIBID_VTSTARTERLib, 1, 0)
IMPLEMENT_OLECTLTYPE(CVtstarterCtrl, IDS_VTSTARTER, VTSTARTER_MISCSTATUS)

namespace {

// The timer of a run that waits for its destination directories, and how
// often it asks for them.
const UINT_PTR kDirectoryWaitTimer = 1;
const UINT kDirectoryWaitMs = 100;

}  // namespace

BOOL CVtstarterCtrl::CVtstarterCtrlFactory::UpdateRegistry(BOOL bRegister) {
    // Apartment threading is registered because the run's state lives in plain members without a
    // lock.
    if (bRegister)
        return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_VTSTARTER,
                                          IDB_VTSTARTER, afxRegApartmentThreading, VTSTARTER_MISCSTATUS,
                                          LIBID_VTSTARTERLib, 1, 0);
    return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
}

CVtstarterCtrl::CVtstarterCtrl()
    : m_nState(kStateNone),
      m_pBootInf(NULL),
      m_nExpectedSize(0),
      m_bRetried(FALSE),
      m_pending(10),
      m_bBootVerified(FALSE),
      m_lBootFileLimit(VTSTARTER_BOOT_FILE_LIMIT),
      m_hDirectoryLock(NULL),
      m_bWhole(FALSE) {
    InitializeIIDs(&DIID__DVtstarter, &DIID__DVtstarterEvents);
    AfxEnableControlContainer();
}

CVtstarterCtrl::~CVtstarterCtrl() {
    // A run ended by the control's end keeps what it has checked already.
    CString strEntry;
    CString strError;
    m_stores.Finish(strEntry, strError);
    // A whole release is committed whole or not at all.
    CWholeRelease::Abandon(m_staged);
    ReleaseDestinations();
    delete m_pBootInf;
}

void CVtstarterCtrl::DoPropExchange(CPropExchange* pPX) {
    // MAKELONG takes the low word first, so this is minor 0 and major 1: version 1.0, stored as
    // 0x00010000.
    ExchangeVersion(pPX, MAKELONG(0, 1));
    COleControl::DoPropExchange(pPX);
}

void CVtstarterCtrl::OnResetState() {
    COleControl::OnResetState();
}

// Nothing is painted here, as OnSize stretches the child window over the whole client area.
void CVtstarterCtrl::OnDraw(CDC*, const CRect&, const CRect&) {}

void CVtstarterCtrl::AboutBox() {
    CDialog dlgAbout(IDD_ABOUTBOX_VTSTARTER);
    dlgAbout.DoModal();
}

// ---- the child request control ----

int CVtstarterCtrl::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (COleControl::OnCreate(lpCreateStruct) == -1)
        return -1;
    // The id must be the one the event sink map names, or the child's Done and Progress events
    // would never reach this class. The default rectangle is only a start; OnSize gives the real
    // size.
    if (!m_child.Create(NULL, "Http", WS_CHILD | WS_VISIBLE, CFrameWnd::rectDefault, this,
                        VTSTARTER_CHILD_ID))
        return -1;
    // Returning -1 above makes the window's creation fail, while 0 lets it go on.
    return 0;
}

void CVtstarterCtrl::OnSize(UINT nType, int cx, int cy) {
    COleControl::OnSize(nType, cx, cy);
    // The first WM_SIZE can come before OnCreate has made the child, so the handle is tested.
    if (m_child.GetSafeHwnd() != NULL)
        m_child.SetWindowPos(&wndTop, 0, 0, cx, cy, 0);
}

// Starts a request and returns whether it was started; the response comes later through
// OnChildDone. On FALSE, strError and lError say why. Callers set the state first, so that the
// completion finds the right handler.
BOOL CVtstarterCtrl::SendGet(LPCSTR pszUrl, CString& strError, LONG& lError) {
    BSTR bstrUrl = StringToBstr(pszUrl);
    BSTR bstrHeaders = NULL;
    BSTR bstrData = NULL;
    BSTR bstrError = NULL;
    BOOL bResult = FALSE;
    try {
        // All strings go by address, so the child can set bstrError. They stay owned by this
        // method and are freed below on each path, the caught exception included.
        bResult =
            m_child.SendRequest(VTSTARTER_CONTEXT, &bstrUrl, &bstrHeaders, &bstrData, &bstrError, &lError);
    } catch (CException* e) {
        // The child is unreachable; told like any failed start.
        e->Delete();
        // A caller passes lError as 0, and 0 means success in Done, so a thrown failure must get
        // some other code.
        if (lError == 0)
            lError = static_cast<LONG>(E_FAIL);
    }
    SysFreeString(bstrUrl);
    if (!bResult)
        strError = BstrToString(bstrError);
    SysFreeString(bstrError);
    SysFreeString(bstrData);
    SysFreeString(bstrHeaders);
    return bResult;
}

void CVtstarterCtrl::OnChildDone(LONG, BSTR* pbstrHeaders, BSTR* pbstrData, BSTR* pbstrError, LONG lError) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (lError != 0) {
        ReportFailure(BstrToString(pbstrError != NULL ? *pbstrError : NULL), lError);
        return;
    }
    m_strResponseHeaders = BstrToString(pbstrHeaders != NULL ? *pbstrHeaders : NULL);
    BstrToBytes(pbstrData != NULL ? *pbstrData : NULL, m_data);
    // The bound holds also for an answer that no progress report showed.
    if (!CheckBootDownloadSize(m_data.GetSize(), FALSE))
        return;
    switch (m_nState) {
        case kStateBootFile:
            OnBootInfArrived();
            break;
        case kStateFile:
            OnFileArrived();
            break;
        case kStateBootSignature:
            OnBootSignatureArrived();
            break;
        default:
            break;
    }
}

void CVtstarterCtrl::OnChildProgress(LONG, LONG lBytes, LONG) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // A boot file or signature that passes its bound is stopped at once,
    // whatever the server announced, so no answer makes the run hold more
    // than the bound and what one report brings.
    if (!CheckBootDownloadSize(lBytes, TRUE))
        return;
    // A long download does not hold the files before it back from their
    // place past the batch's time.
    if (m_nState == kStateFile && m_stores.IsFull()) {
        CString strEntry;
        CString strSystemError;
        if (!FinishBatch(strEntry, strSystemError)) {
            try {
                m_child.CancelRequest(VTSTARTER_CONTEXT);
            } catch (CException* e) {
                e->Delete();
            }
            ReportStoreFailure(strEntry, strSystemError);
            return;
        }
    }
    // A download that passes its listed size can only end in 309: it is
    // stopped at once, so a server cannot make the run hold more than the
    // size and what one report brings.
    if (m_nState != kStateFile || m_nExpectedSize <= 0 || lBytes <= m_nExpectedSize)
        return;
    try {
        m_child.CancelRequest(VTSTARTER_CONTEXT);
    } catch (CException* e) {
        e->Delete();
    }
    ReportOwnFailure(VTSTARTER_E_SIZE_MISMATCH);
}

// ---- the update run ----

BOOL CVtstarterCtrl::UpdateFiles(BSTR* pbstrWriteableDir, BSTR* pbstrInfUrl) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_strWritableDir = BstrToString(pbstrWriteableDir != NULL ? *pbstrWriteableDir : NULL);
    if (m_strWritableDir.IsEmpty())
        return FALSE;
    // Without a window there is no child to run the requests: refuse the
    // call, so the caller is not left waiting for a Done that never comes.
    if (m_child.GetSafeHwnd() == NULL)
        return FALSE;
    if (m_strWritableDir[m_strWritableDir.GetLength() - 1] != '\\')
        m_strWritableDir += '\\';
    // A fragment names a place inside a document: no request carries it.
    m_strInfUrl = CBootUrl::WithoutFragment(BstrToString(pbstrInfUrl != NULL ? *pbstrInfUrl : NULL));
    StartBootInfDownload();
    return TRUE;
}

void CVtstarterCtrl::SetState(State nState) {
    m_nState = nState;
}

void CVtstarterCtrl::StartBootInfDownload() {
    StopDirectoryWait();
    SetState(kStateBootFile);
    m_cleanedDirs.RemoveAll();
    LONG lLimit = 0;
    if (!GetAmbientProperty(dispidAmbientBootFileLimit, VT_I4, &lLimit) || lLimit <= 0)
        lLimit = VTSTARTER_BOOT_FILE_LIMIT;
    m_lBootFileLimit = lLimit;
    CString strError;
    LONG lError = 0;
    if (!SendGet(m_strInfUrl, strError, lError))
        ReportFailure(strError, lError);
}

BOOL CVtstarterCtrl::IsSuccessResponse(CString& rstrStatusLine) const {
    // The socket transport hands over a response whose header block it did
    // not find (a status line that came alone, a block longer than its first
    // read) as data with no headers: that data is the server's header lines
    // and body, never the file.
    if (m_strResponseHeaders.IsEmpty()) {
        rstrStatusLine = "the server's answer had no status line";
        return FALSE;
    }
    int nEnd = m_strResponseHeaders.Find('\n');
    CString strLine = nEnd < 0 ? m_strResponseHeaders : m_strResponseHeaders.Left(nEnd);
    // Cutting at the line feed leaves the carriage return, which would otherwise end up in the
    // error text.
    strLine.TrimRight();
    int nCode = 0;
    char szVersion[16] = "";
    // "HTTP/1.1 200 OK" gives version "1.1" and code 200, a success. "HTTP/1.1 404 Not Found"
    // parses too, but its code is out of range, and a line with no number after the version yields
    // fewer than two fields; both are handed back as the status line.
    if (sscanf(strLine, "HTTP/%15s %d", szVersion, &nCode) == 2 && nCode >= 200 && nCode <= 299)
        return TRUE;
    rstrStatusLine = strLine;
    return FALSE;
}

// The status is looked at before the size, so an error answer with an empty body is reported by
// its status and not as an empty file.
BOOL CVtstarterCtrl::CheckResponse(LONG lEmptyError) {
    CString strStatus;
    if (!IsSuccessResponse(strStatus)) {
        ReportOwnFailure(VTSTARTER_E_HTTP_STATUS, strStatus);
        return FALSE;
    }
    if (m_data.GetSize() == 0) {
        ReportOwnFailure(lEmptyError);
        return FALSE;
    }
    return TRUE;
}

BOOL CVtstarterCtrl::CheckEntries(CMapStringToString* pAddCode) {
    POSITION pos = pAddCode->GetStartPosition();
    while (pos != NULL) {
        CString strName;
        CString strSection;
        pAddCode->GetNextAssoc(pos, strName, strSection);
        if (!CFileSteps::IsPlainFileName(strName)) {
            ReportOwnFailure(VTSTARTER_E_FILE_NAME);
            return FALSE;
        }
        void* pSection = NULL;
        if (!m_pBootInf->Lookup(strSection, pSection) || pSection == NULL) {
            ReportOwnFailure(VTSTARTER_E_MISSING_SECTION);
            return FALSE;
        }
        // A digest that is there must be one: an empty or garbled value
        // never reads as "no digest".
        CString strSha256;
        if (static_cast<CMapStringToString*>(pSection)->Lookup("SHA256", strSha256) &&
            !IsSha256Text(strSha256)) {
            ReportOwnFailure(VTSTARTER_E_SHA256_VALUE, strName);
            return FALSE;
        }
    }
    return TRUE;
}

void CVtstarterCtrl::OnBootInfArrived() {
    if (!CheckResponse(VTSTARTER_E_READ_BOOT_FILE))
        return;
    FireStep(VTSTARTER_STEP_BOOT_FILE, m_strInfUrl, "", static_cast<LONG>(m_data.GetSize()));
    m_bBootVerified = FALSE;
    if (StartBootSignatureDownload())
        return;
    ReadBootInf();
}

BOOL CVtstarterCtrl::StartBootSignatureDownload() {
    // A container's keys for this control replace the root's, so a page
    // host can pin a publisher for its runs without touching the settings.
    CString strPinned;
    GetAmbientProperty(dispidAmbientBootKeys, VT_BSTR, &strPinned);
    m_bootSignature.LoadKeys(strPinned);
    if (!m_bootSignature.IsRequired())
        m_bootSignature.LoadRootKeys();
    if (!m_bootSignature.IsRequired()) {
        FireStep(VTSTARTER_STEP_SIGNATURE_UNCHECKED, m_strInfUrl, "");
        return FALSE;
    }
    m_bootData.Copy(m_data);
    SetState(kStateBootSignature);
    CString strError;
    LONG lError = 0;
    if (!SendGet(CBootUrl::SignatureUrl(m_strInfUrl, VTSTARTER_SIGNATURE_SUFFIX), strError, lError))
        ReportFailure(strError, lError);
    return TRUE;
}

void CVtstarterCtrl::OnBootSignatureArrived() {
    // The signature is checked over the boot file's bytes as they came,
    // before anything of them is read; a server without a signature
    // (any status but 2xx) fails the same way as a wrong one.
    CString strStatus;
    if (!IsSuccessResponse(strStatus)) {
        m_bootData.RemoveAll();
        ReportOwnFailure(VTSTARTER_E_BOOT_SIGNATURE, strStatus);
        return;
    }
    CString strKey;
    if (!m_bootSignature.Verifies(m_bootData.GetData(), m_bootData.GetSize(), m_data.GetData(),
                                  m_data.GetSize(), &strKey)) {
        m_bootData.RemoveAll();
        ReportOwnFailure(VTSTARTER_E_BOOT_SIGNATURE);
        return;
    }
    FireStep(VTSTARTER_STEP_SIGNATURE_VERIFIED, strKey, m_strInfUrl + VTSTARTER_SIGNATURE_SUFFIX);
    m_data.Copy(m_bootData);
    m_bootData.RemoveAll();
    m_bBootVerified = TRUE;
    SetState(kStateBootFile);
    ReadBootInf();
}

namespace {

// A value of the boot file as a failure's text shows it: its start only.
CString Shown(const CString& strValue) {
    return strValue.GetLength() <= 40 ? strValue : strValue.Left(40) + "...";
}

}  // namespace

BOOL CVtstarterCtrl::CheckRelease() {
    CBootRelease release;
    CString strValue;
    switch (release.Read(*m_pBootInf, strValue)) {
        case CBootRelease::kBadSerial:
            ReportOwnFailure(VTSTARTER_E_BOOT_FILE_FORMAT,
                             "SERIAL=" + Shown(strValue) +
                                 " in [RELEASE] is no release number (at most 18 decimal digits)");
            return FALSE;
        case CBootRelease::kBadExpiry:
            ReportOwnFailure(
                VTSTARTER_E_BOOT_FILE_FORMAT,
                "EXPIRES=" + Shown(strValue) + " in [RELEASE] is no UTC time YYYY-MM-DDTHH:MM:SSZ");
            return FALSE;
        case CBootRelease::kReadFine:
            break;
    }
    if (release.m_bHasExpiry && CBootRelease::IsExpired(release.m_nExpiry, CBootRelease::Now())) {
        ReportOwnFailure(VTSTARTER_E_BOOT_EXPIRED,
                         "EXPIRES=" + CBootRelease::FormatExpiry(release.m_nExpiry));
        return FALSE;
    }
    // A release lower than one taken before is an old boot file served
    // again; an equal one is the same release run again. A higher one is
    // remembered at once, before anything it lists is fetched, so a run
    // that is made to fail halfway cannot open the way back to older ones.
    BOOL bKnown = FALSE;
    ULONGLONG nHighest = 0;
    CString strWhy;
    LONG lResult = CBootRelease::LoadHighest(m_strInfUrl, bKnown, nHighest);
    if (lResult != ERROR_SUCCESS) {
        strWhy.Format("the releases taken before cannot be read (error %d)", static_cast<int>(lResult));
        ReportOwnFailure(VTSTARTER_E_BOOT_RELEASE, strWhy);
        return FALSE;
    }
    if (bKnown && release.m_nSerial < nHighest) {
        strWhy.Format("release %llu is older than release %llu taken before",
                      static_cast<unsigned long long>(release.m_nSerial),
                      static_cast<unsigned long long>(nHighest));
        ReportOwnFailure(VTSTARTER_E_BOOT_RELEASE, strWhy);
        return FALSE;
    }
    if (bKnown ? release.m_nSerial == nHighest : !release.m_bHasSerial)
        return TRUE;
    lResult = CBootRelease::RememberHighest(m_strInfUrl, release.m_nSerial);
    if (lResult != ERROR_SUCCESS) {
        strWhy.Format("release %llu cannot be remembered (error %d)",
                      static_cast<unsigned long long>(release.m_nSerial), static_cast<int>(lResult));
        ReportOwnFailure(VTSTARTER_E_BOOT_RELEASE, strWhy);
        return FALSE;
    }
    return TRUE;
}

void CVtstarterCtrl::ReadBootInf() {
    // The text ends at the first NUL byte, if any.
    const char* pBytes = reinterpret_cast<const char*>(m_data.GetData());
    const void* pNul = memchr(pBytes, '\0', static_cast<size_t>(m_data.GetSize()));
    int nLength = pNul != NULL ? static_cast<int>(static_cast<const char*>(pNul) - pBytes)
                               : static_cast<int>(m_data.GetSize());
    CString strText(pBytes, nLength);
    strText.MakeUpper();
    delete m_pBootInf;
    m_pBootInf = NULL;
    m_pBootInf = new CBootInf(strText);
    // The release rules hold for signed boot files only: in any other,
    // whoever is on the way may write the section.
    if (m_bBootVerified && !CheckRelease())
        return;
    m_bWhole = FALSE;
    m_strSerial = "";
    m_toRegister.RemoveAll();
    void* pRelease = NULL;
    if (m_pBootInf->Lookup("RELEASE", pRelease) && pRelease != NULL) {
        CString strWhole;
        CMapStringToString* pSection = static_cast<CMapStringToString*>(pRelease);
        m_bWhole = pSection->Lookup("WHOLE", strWhole) && strWhole == "1";
        pSection->Lookup("SERIAL", m_strSerial);
    }
    void* pAddCode = NULL;
    if (!m_pBootInf->Lookup("ADD.CODE", pAddCode) || pAddCode == NULL) {
        ReportOwnFailure(VTSTARTER_E_BOOT_FILE_FORMAT);
        return;
    }
    CMapStringToString* pEntries = static_cast<CMapStringToString*>(pAddCode);
    if (!CheckEntries(pEntries))
        return;
    m_pending.RemoveAll();
    POSITION pos = pEntries->GetStartPosition();
    while (pos != NULL) {
        CString strName;
        CString strSection;
        pEntries->GetNextAssoc(pos, strName, strSection);
        m_pending.SetAt(strName, strSection);
    }
    TakeUpEntries();
}

// ---- turns with other runs of the same directories ----

void CVtstarterCtrl::TakeUpEntries() {
    CMapStringToPtr dirs;
    CollectDestinations(dirs);
    CString strBusy;
    if (TryLockDestinations(dirs, strBusy)) {
        BeginEntries();
        return;
    }
    SetState(kStateDirectoryWait);
    m_child.SetProgress(0, 100, "Waiting for another update of " + strBusy);
    SetTimer(kDirectoryWaitTimer, kDirectoryWaitMs, NULL);
}

void CVtstarterCtrl::OnTimer(UINT_PTR nIDEvent) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (nIDEvent != kDirectoryWaitTimer) {
        COleControl::OnTimer(nIDEvent);
        return;
    }
    if (m_nState != kStateDirectoryWait) {
        KillTimer(kDirectoryWaitTimer);
        return;
    }
    CMapStringToPtr dirs;
    CollectDestinations(dirs);
    CString strBusy;
    if (!TryLockDestinations(dirs, strBusy))
        return;
    KillTimer(kDirectoryWaitTimer);
    m_child.SetProgress(0, 100, "");
    BeginEntries();
}

void CVtstarterCtrl::BeginEntries() {
    // Only a run that holds the writable directory finishes what a killed
    // commit left there (a whole-release run always does).
    void* pValue = NULL;
    if (m_lockedDirs.Lookup(m_strWritableDir, pValue)) {
        CMapStringToString again;
        CString strError;
        BOOL bRecovered = CWholeRelease::Recover(m_strWritableDir, again, strError);
        RegisterAgain(again);
        if (!bRecovered) {
            ReportOwnFailure(VTSTARTER_E_STORE, strError);
            return;
        }
    }
    ProcessNextEntry();
}

void CVtstarterCtrl::RegisterAgain(const CMapStringToString& rPaths) {
    for (POSITION pos = rPaths.GetStartPosition(); pos != NULL;) {
        CString strPath;
        CString strName;
        rPaths.GetNextAssoc(pos, strPath, strName);
        BOOL bRegistered = CFileSteps::RegisterModule(strPath);
        FireStep(VTSTARTER_STEP_REGISTERED, strName, strPath, bRegistered ? 1 : 0);
    }
}

void CVtstarterCtrl::CollectDestinations(CMapStringToPtr& rDirs) {
    POSITION pos = m_pending.GetStartPosition();
    while (pos != NULL) {
        CString strName;
        CString strSectionName;
        m_pending.GetNextAssoc(pos, strName, strSectionName);
        void* pSection = NULL;
        if (!m_pBootInf->Lookup(strSectionName, pSection) || pSection == NULL)
            continue;
        CString strDestDir;
        static_cast<CMapStringToString*>(pSection)->Lookup("DESTDIR", strDestDir);
        rDirs.SetAt(CFileSteps::ResolveDestDir(strDestDir, m_strWritableDir), NULL);
    }
    // The release record of a whole release lives in the writable directory.
    if (m_bWhole)
        rDirs.SetAt(m_strWritableDir, NULL);
}

BOOL CVtstarterCtrl::TryLockDestinations(CMapStringToPtr& rDirs, CString& rstrBusy) {
    // Held already: a restart of this run, or another UpdateFiles of this
    // control while its lock is held, goes on under it.
    BOOL bHeld = m_hDirectoryLock != NULL;
    POSITION pos = rDirs.GetStartPosition();
    while (bHeld && pos != NULL) {
        CString strDir;
        void* pValue = NULL;
        rDirs.GetNextAssoc(pos, strDir, pValue);
        bHeld = m_lockedDirs.Lookup(strDir, pValue);
    }
    if (bHeld)
        return TRUE;
    ReleaseDestinations();
    for (;;) {
        int nDirs = static_cast<int>(rDirs.GetCount());
        if (nDirs == 0)
            return TRUE;
        CString* pDirs = new CString[nDirs];
        LPCSTR* ppszDirs = new LPCSTR[nDirs];
        int i = 0;
        for (pos = rDirs.GetStartPosition(); pos != NULL; ++i) {
            void* pValue = NULL;
            rDirs.GetNextAssoc(pos, pDirs[i], pValue);
            ppszDirs[i] = pDirs[i];
        }
        HANDLE hLock = NULL;
        int nBusy = -1;
        BOOL bLocked = VtTryLockDirectories(ppszDirs, nDirs, &hLock, &nBusy);
        DWORD dwError = bLocked ? 0 : GetLastError();
        CString strFailed = nBusy >= 0 && nBusy < nDirs ? pDirs[nBusy] : CString();
        delete[] ppszDirs;
        delete[] pDirs;
        if (bLocked) {
            m_hDirectoryLock = hLock;
            m_lockedDirs.RemoveAll();
            for (pos = rDirs.GetStartPosition(); pos != NULL;) {
                CString strDir;
                void* pValue = NULL;
                rDirs.GetNextAssoc(pos, strDir, pValue);
                m_lockedDirs.SetAt(strDir, NULL);
            }
            return TRUE;
        }
        if (dwError == ERROR_LOCK_VIOLATION) {
            rstrBusy = strFailed;
            return FALSE;
        }
        // A directory that cannot be opened (or a failure that names none)
        // is left out; the rest still take their turns.
        if (strFailed.IsEmpty())
            return TRUE;
        rDirs.RemoveKey(strFailed);
    }
}

void CVtstarterCtrl::StopDirectoryWait() {
    if (m_nState == kStateDirectoryWait && GetSafeHwnd() != NULL)
        KillTimer(kDirectoryWaitTimer);
}

void CVtstarterCtrl::ReleaseDestinations() {
    if (m_hDirectoryLock == NULL)
        return;
    VtUnlockDirectories(m_hDirectoryLock);
    m_hDirectoryLock = NULL;
    m_lockedDirs.RemoveAll();
}

// ---- bounds on the boot file's downloads ----

LONG CVtstarterCtrl::BootDownloadLimit() const {
    switch (m_nState) {
        case kStateBootFile:
            return m_lBootFileLimit;
        case kStateBootSignature:
            return VTSTARTER_SIGNATURE_FILE_LIMIT;
        default:
            return 0;
    }
}

BOOL CVtstarterCtrl::CheckBootDownloadSize(INT_PTR nBytes, BOOL bCancel) {
    LONG lLimit = BootDownloadLimit();
    if (lLimit <= 0 || nBytes <= lLimit)
        return TRUE;
    // Cancelled before the report: a restart sends its own request under
    // the same context.
    if (bCancel) {
        try {
            m_child.CancelRequest(VTSTARTER_CONTEXT);
        } catch (CException* e) {
            e->Delete();
        }
    }
    // The boot file kept while its signature came is no longer needed.
    m_bootData.RemoveAll();
    char szDetail[64];
    sprintf(szDetail, "more than %ld bytes", static_cast<long>(lLimit));
    ReportOwnFailure(
        m_nState == kStateBootSignature ? VTSTARTER_E_SIGNATURE_SIZE : VTSTARTER_E_BOOT_FILE_SIZE, szDetail);
    return FALSE;
}

void CVtstarterCtrl::ProcessNextEntry() {
    POSITION pos = m_pending.GetStartPosition();
    while (pos != NULL) {
        CString strSectionName;
        m_pending.GetNextAssoc(pos, m_strEntryName, strSectionName);
        void* pSectionPtr = NULL;
        if (!m_pBootInf->Lookup(strSectionName, pSectionPtr) || pSectionPtr == NULL) {
            ReportOwnFailure(VTSTARTER_E_MISSING_SECTION);
            return;
        }
        CMapStringToString* pSection = static_cast<CMapStringToString*>(pSectionPtr);
        m_strFileUrl = "";
        m_strFileVersion = "";
        CString strDestDir;
        pSection->Lookup("FILE", m_strFileUrl);
        pSection->Lookup("FILEVERSION", m_strFileVersion);
        pSection->Lookup("DESTDIR", strDestDir);
        m_strDestDir = CFileSteps::ResolveDestDir(strDestDir, m_strWritableDir);
        m_strLaunchPath = "";
        CString strRun;
        if (pSection->Lookup("RUN", strRun) && strRun == "1")
            m_strLaunchPath = m_strDestDir + m_strEntryName;
        m_strRegisterServer = "";
        pSection->Lookup("REGISTERSERVER", m_strRegisterServer);
        m_nExpectedSize = 0;
        CString strSize;
        if (pSection->Lookup("SIZE", strSize) && !strSize.IsEmpty())
            sscanf(strSize, "%d", &m_nExpectedSize);
        m_strSha256 = "";
        pSection->Lookup("SHA256", m_strSha256);
        FireStep(VTSTARTER_STEP_ENTRY, m_strEntryName, m_strDestDir + m_strEntryName, m_nExpectedSize);

        // A file of this name still in the batch is put in place before the
        // name is looked at.
        if (m_stores.Holds(m_strDestDir + m_strEntryName) && !FinishStores())
            return;
        if (IsFileCurrent()) {
            FireStep(VTSTARTER_STEP_CURRENT, m_strEntryName, m_strDestDir + m_strEntryName, m_nExpectedSize);
            if (!m_bWhole) {
                RegisterFile();
            } else if (m_strRegisterServer == "1") {
                // Registered with the release's other files, after the commit.
                m_toRegister.SetAt(m_strDestDir + m_strEntryName, m_strEntryName);
            }
            m_pending.RemoveKey(m_strEntryName);
            continue;
        }
        SetState(kStateFile);
        CString strError;
        LONG lError = 0;
        FireStep(VTSTARTER_STEP_REQUEST, m_strEntryName, m_strFileUrl);
        if (SendGet(m_strFileUrl, strError, lError))
            m_pending.RemoveKey(m_strEntryName);
        else
            ReportFailure(strError, lError);
        return;
    }
    FinishRun();
}

void CVtstarterCtrl::FinishRun() {
    if (!FinishStores())
        return;
    if (m_bWhole && !CommitWholeRelease())
        return;
    if (!m_strLaunchPath.IsEmpty()) {
        FireStep(VTSTARTER_STEP_LAUNCH, m_strLaunchPath.Mid(m_strLaunchPath.ReverseFind('\\') + 1),
                 m_strLaunchPath);
        HINSTANCE hResult =
            ShellExecuteA(::GetDesktopWindow(), NULL, m_strLaunchPath, NULL, NULL, SW_SHOWDEFAULT);
        if (reinterpret_cast<INT_PTR>(hResult) <= 32) {
            ReportOwnFailure(VTSTARTER_E_LAUNCH);
            return;
        }
    }
    FireDone(NULL, 0);
}

void CVtstarterCtrl::OnFileArrived() {
    if (!CheckResponse(VTSTARTER_E_READ_FILE))
        return;
    FireStep(VTSTARTER_STEP_DOWNLOADED, m_strEntryName, m_strFileUrl, static_cast<LONG>(m_data.GetSize()));
    if (m_nExpectedSize == 0) {
        int nAt = m_strResponseHeaders.Find("Content-Length:");
        if (nAt >= 0)
            sscanf(static_cast<LPCSTR>(m_strResponseHeaders) + nAt + 15, "%d", &m_nExpectedSize);
    }
    if (m_nExpectedSize != 0 && m_nExpectedSize != m_data.GetSize()) {
        ReportOwnFailure(VTSTARTER_E_SIZE_MISMATCH);
        return;
    }
    if (!m_strSha256.IsEmpty() && !MatchesSha256(m_data.GetData(), m_data.GetSize(), m_strSha256)) {
        ReportOwnFailure(VTSTARTER_E_CHECKSUM);
        return;
    }
    FireStep(VTSTARTER_STEP_CHECKED, m_strEntryName, CheckedKeys(), static_cast<LONG>(m_data.GetSize()));
    void* pSeen = NULL;
    if (!m_cleanedDirs.Lookup(m_strDestDir, pSeen)) {
        CFileSteps::RemoveStaleTemporaries(m_strDestDir);
        m_cleanedDirs.SetAt(m_strDestDir, NULL);
    }
    if (m_bWhole) {
        if (StageFile())
            ProcessNextEntry();
        return;
    }
    CString strPath = m_strDestDir + m_strEntryName;
    CString strSystemError;
    if (m_strRegisterServer == "1" || !m_strFileVersion.IsEmpty()) {
        // A file to register or to check by its version is put in place at
        // once, after the files before it.
        if (!FinishStores())
            return;
        if (!CFileSteps::StoreFile(strPath, m_data, strSystemError)) {
            ReportStoreFailure(m_strEntryName, strSystemError);
            return;
        }
        FireStep(VTSTARTER_STEP_STORED, m_strEntryName, strPath);
        if (!m_strFileVersion.IsEmpty() && !CFileSteps::CheckFileVersion(strPath, m_strFileVersion)) {
            ReportOwnFailure(VTSTARTER_E_VERSION_MISMATCH);
            return;
        }
        if (!m_strFileVersion.IsEmpty())
            FireStep(VTSTARTER_STEP_CHECKED, m_strEntryName, "FILEVERSION");
        RegisterFile();
    } else {
        // Any other is written while the run goes on, and put in place with
        // the batch.
        if (!m_stores.Add(strPath, m_strEntryName, m_data, strSystemError)) {
            ReportStoreFailure(m_strEntryName, strSystemError);
            return;
        }
        if (m_stores.IsFull() && !FinishStores())
            return;
    }
    ProcessNextEntry();
}

BOOL CVtstarterCtrl::StageFile() {
    // A download that changes nothing stays out of the commit, so the
    // previous release kept is not replaced by a copy of this one.
    if (CWholeRelease::HoldsBytes(m_strDestDir + m_strEntryName, m_data)) {
        if (!m_strFileVersion.IsEmpty() &&
            !CFileSteps::CheckFileVersion(m_strDestDir + m_strEntryName, m_strFileVersion)) {
            ReportOwnFailure(VTSTARTER_E_VERSION_MISMATCH);
            return FALSE;
        }
        if (m_strRegisterServer == "1")
            m_toRegister.SetAt(m_strDestDir + m_strEntryName, m_strEntryName);
        return TRUE;
    }
    CWholeRelease::CFile* pFile = new CWholeRelease::CFile;
    pFile->strPath = m_strDestDir + m_strEntryName;
    pFile->strEntry = m_strEntryName;
    pFile->bRegister = m_strRegisterServer == "1";
    CString strSystemError;
    if (!CFileSteps::BeginStore(pFile->strPath, m_data, pFile->store, strSystemError)) {
        delete pFile;
        ReportStoreFailure(m_strEntryName, strSystemError);
        return FALSE;
    }
    m_staged.AddTail(pFile);
    // The version is read from the staged copy, which keeps the final
    // name's extension.
    if (!m_strFileVersion.IsEmpty()) {
        if (!CFileSteps::CheckFileVersion(pFile->store.strTemp, m_strFileVersion)) {
            ReportOwnFailure(VTSTARTER_E_VERSION_MISMATCH);
            return FALSE;
        }
        FireStep(VTSTARTER_STEP_CHECKED, m_strEntryName, "FILEVERSION");
    }
    if (pFile->bRegister)
        m_toRegister.SetAt(pFile->strPath, m_strEntryName);
    return TRUE;
}

BOOL CVtstarterCtrl::CommitWholeRelease() {
    BOOL bCommitted = FALSE;
    if (!m_staged.IsEmpty()) {
        CMapStringToString placed;
        for (POSITION pos = m_staged.GetHeadPosition(); pos != NULL;) {
            const CWholeRelease::CFile* pFile =
                static_cast<const CWholeRelease::CFile*>(m_staged.GetNext(pos));
            placed.SetAt(pFile->strPath, pFile->strEntry);
        }
        CMapStringToString again;
        CString strEntry;
        CString strError;
        BOOL bOk = CWholeRelease::Commit(m_strWritableDir, m_strSerial, m_staged, again, strEntry, strError);
        RegisterAgain(again);
        if (!bOk) {
            m_toRegister.RemoveAll();
            ReportStoreFailure(strEntry, strError);
            return FALSE;
        }
        for (POSITION pos = placed.GetStartPosition(); pos != NULL;) {
            CString strPath;
            CString strName;
            placed.GetNextAssoc(pos, strPath, strName);
            FireStep(VTSTARTER_STEP_STORED, strName, strPath);
        }
        bCommitted = TRUE;
    }
    for (POSITION pos = m_toRegister.GetStartPosition(); pos != NULL;) {
        CString strPath;
        CString strEntry;
        m_toRegister.GetNextAssoc(pos, strPath, strEntry);
        BOOL bRegistered = CFileSteps::RegisterModule(strPath);
        FireStep(VTSTARTER_STEP_REGISTERED, strEntry, strPath, bRegistered ? 1 : 0);
        if (bRegistered)
            continue;
        if (bCommitted) {
            CMapStringToString again;
            CString strText;
            if (CWholeRelease::Rollback(m_strWritableDir, again, strText, TRUE) !=
                CWholeRelease::kRollbackDone)
                strEntry += "; the previous release could not be put back: " + strText;
            RegisterAgain(again);
        }
        m_toRegister.RemoveAll();
        ReportOwnFailure(VTSTARTER_E_REGISTER, strEntry);
        return FALSE;
    }
    m_toRegister.RemoveAll();
    return TRUE;
}

LONG CVtstarterCtrl::Rollback(BSTR* pbstrDir, BSTR* pbstrText) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString strDir = BstrToString(pbstrDir != NULL ? *pbstrDir : NULL);
    LONG lError = 0;
    CString strText;
    if (!strDir.IsEmpty() && strDir[strDir.GetLength() - 1] != '\\')
        strDir += '\\';
    HANDLE hLock = NULL;
    if (strDir.IsEmpty()) {
        lError = VTSTARTER_E_ROLLBACK;
        strText = "no directory given";
    } else if (m_hDirectoryLock != NULL) {
        lError = VTSTARTER_E_ROLLBACK;
        strText = "an update run of this control is under way";
    } else {
        // The directories of the files the record names are held too: a
        // release may have files in the Windows or system directory.
        CWholeRelease::CRecord record;
        CString strUnread;
        CWholeRelease::ReadRecord(strDir, record, strUnread);
        CMapStringToPtr dirs;
        dirs.SetAt(strDir, NULL);
        for (POSITION pos = record.files.GetHeadPosition(); pos != NULL;) {
            const CString& strPath =
                static_cast<CWholeRelease::CRecordFile*>(record.files.GetNext(pos))->strPath;
            dirs.SetAt(strPath.Left(strPath.ReverseFind('\\') + 1), NULL);
        }
        int nDirs = static_cast<int>(dirs.GetCount());
        CString* pDirs = new CString[nDirs];
        LPCSTR* ppszDirs = new LPCSTR[nDirs];
        int i = 0;
        for (POSITION pos = dirs.GetStartPosition(); pos != NULL; ++i) {
            void* pValue = NULL;
            dirs.GetNextAssoc(pos, pDirs[i], pValue);
            ppszDirs[i] = pDirs[i];
        }
        int nBusy = -1;
        if (!VtTryLockDirectories(ppszDirs, nDirs, &hLock, &nBusy)) {
            DWORD dwError = GetLastError();
            CString strBusy = nBusy >= 0 && nBusy < nDirs ? pDirs[nBusy] : strDir;
            hLock = NULL;
            lError = VTSTARTER_E_ROLLBACK;
            strText = dwError == ERROR_LOCK_VIOLATION ? "another update of " + strBusy + " is under way"
                                                      : strBusy + " cannot be opened";
        }
        delete[] ppszDirs;
        delete[] pDirs;
    }
    if (lError == 0) {
        CMapStringToString again;
        CString strResult;
        switch (CWholeRelease::Rollback(strDir, again, strResult)) {
            case CWholeRelease::kRollbackDone:
                strText = strResult;
                break;
            case CWholeRelease::kRollbackNone:
                lError = VTSTARTER_E_NO_PREVIOUS_RELEASE;
                strText = strResult;
                break;
            default:
                lError = VTSTARTER_E_ROLLBACK;
                strText = strResult;
                break;
        }
        for (POSITION pos = again.GetStartPosition(); pos != NULL;) {
            CString strPath;
            CString strName;
            again.GetNextAssoc(pos, strPath, strName);
            if (!CFileSteps::RegisterModule(strPath) && lError == 0) {
                lError = VTSTARTER_E_REGISTER;
                strText = strName + " (" + strResult + " is back)";
            }
        }
        VtUnlockDirectories(hLock);
    }
    if (lError != 0) {
        CString strOwn;
        strOwn.LoadString(static_cast<UINT>(lError));
        strText = strOwn + ": " + strText;
    }
    // As for the request control's out-parameters, the string given in is
    // the caller's to free (a container keeps it and frees both).
    if (pbstrText != NULL)
        *pbstrText = StringToBstr(strText);
    return lError;
}

BOOL CVtstarterCtrl::FinishStores() {
    CString strEntry;
    CString strSystemError;
    if (FinishBatch(strEntry, strSystemError))
        return TRUE;
    ReportStoreFailure(strEntry, strSystemError);
    return FALSE;
}

void CVtstarterCtrl::ReportStoreFailure(LPCSTR pszEntry, LPCSTR pszSystemError) {
    ReportOwnFailure(VTSTARTER_E_STORE, CString(pszEntry) + ": " + pszSystemError);
}

BOOL CVtstarterCtrl::IsFileCurrent() {
    return CFileSteps::IsFileCurrent(m_strDestDir + m_strEntryName, m_nExpectedSize, m_strFileVersion,
                                     m_strSha256);
}

BOOL CVtstarterCtrl::RegisterFile() {
    if (m_strRegisterServer != "1")
        return TRUE;
    BOOL bRegistered = CFileSteps::RegisterModule(m_strDestDir + m_strEntryName);
    FireStep(VTSTARTER_STEP_REGISTERED, m_strEntryName, m_strDestDir + m_strEntryName, bRegistered ? 1 : 0);
    return bRegistered;
}

// The error number doubles as the id of its string resource. A detail follows after a colon, as
// the server's status line does for a failed download.
void CVtstarterCtrl::ReportOwnFailure(LONG lError, LPCSTR pszDetail) {
    CString strText;
    strText.LoadString(static_cast<UINT>(lError));
    if (pszDetail != NULL && pszDetail[0] != '\0')
        strText += CString(": ") + pszDetail;
    ReportFailure(strText, lError);
}

void CVtstarterCtrl::ReportFailure(LPCSTR pszError, LONG lError) {
    // The files taken up before the failure are put in place first; a
    // failure of theirs came first, and is the one reported.
    if (!m_stores.IsEmpty() && !FinishStores())
        return;
    // A whole release that failed before its commit leaves every final name
    // as it was.
    CWholeRelease::Abandon(m_staged);
    m_toRegister.RemoveAll();
    CString strVersion;
    try {
        strVersion = m_child.GetWinInetVersion();
    } catch (CException* e) {
        e->Delete();
    }
    if (!strVersion.IsEmpty() && !m_bRetried) {
        BOOL bSwitched = FALSE;
        BOOL bUseWinsock = FALSE;
        try {
            bUseWinsock = !m_child.GetUseWinsock();
            m_child.SetUseWinsock(bUseWinsock);
            bSwitched = TRUE;
        } catch (CException* e) {
            e->Delete();
        }
        if (bSwitched) {
            m_bRetried = TRUE;
            FireStep(VTSTARTER_STEP_RESTART, bUseWinsock ? "socket" : "WinInet", pszError, lError);
            StartBootInfDownload();
            return;
        }
    }
    FireDone(pszError != NULL ? pszError : "", lError);
}

void CVtstarterCtrl::FireDone(LPCSTR pszError, LONG lError) {
    // The run ends here: its files are in place, and the next run of its
    // directories may begin (also one that this Done's handler starts).
    StopDirectoryWait();
    ReleaseDestinations();
    BSTR bstrError = pszError != NULL && lError != 0 ? StringToBstr(pszError) : NULL;
    FireEvent(eventidStarterDone, EVENT_PARAM(VTS_PBSTR VTS_I4), &bstrError, lError);
    SysFreeString(bstrError);
}

void CVtstarterCtrl::FireStep(LONG lStep, LPCSTR pszName, LPCSTR pszDetail, LONG lValue) {
    BSTR bstrName = StringToBstr(pszName != NULL ? pszName : "");
    BSTR bstrDetail = StringToBstr(pszDetail != NULL ? pszDetail : "");
    FireEvent(eventidStarterStep, EVENT_PARAM(VTS_I4 VTS_PBSTR VTS_PBSTR VTS_I4), lStep, &bstrName,
              &bstrDetail, lValue);
    SysFreeString(bstrDetail);
    SysFreeString(bstrName);
}

CString CVtstarterCtrl::CheckedKeys() const {
    CString strKeys;
    if (m_nExpectedSize != 0)
        strKeys = "SIZE";
    if (!m_strSha256.IsEmpty())
        strKeys += strKeys.IsEmpty() ? "SHA256" : " SHA256";
    return strKeys;
}

BOOL CVtstarterCtrl::FinishBatch(CString& rstrEntry, CString& rstrError) {
    CMapStringToString placed;
    BOOL bOk = m_stores.Finish(rstrEntry, rstrError, &placed);
    for (POSITION pos = placed.GetStartPosition(); pos != NULL;) {
        CString strPath;
        CString strEntry;
        placed.GetNextAssoc(pos, strPath, strEntry);
        FireStep(VTSTARTER_STEP_STORED, strEntry, strPath);
    }
    return bOk;
}
