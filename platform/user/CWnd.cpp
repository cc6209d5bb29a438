/*
 * Ties C++ objects to windows and routes window messages to the attached object. CreateEx lets
 * PreCreateWindow adjust the parameters, looks up the class's own procedure and creates the window
 * for this object. CWndProc then receives the messages, records the current one per thread and
 * calls WindowProc, which tries the message maps before DefWindowProc. Default repeats the
 * recorded message, so it has an effect only while a message is being handled. The link is held on
 * both sides, in m_hWnd and in the Window record, and attaching or detaching must change both.
 */
#include "user/CWnd.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "afx/Exception.h"
#include "afx/String.h"
#include "gdi/CDC.h"
#include "user/WinUserInternal.h"

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

namespace {

// The message each thread is handling in a CWnd, for CWnd::Default.
struct CurrentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
// One record per thread, because a window's messages are handled on its own thread. CWndProc saves
// and restores it around nested messages.
thread_local CurrentMessage t_current;

void RegisterDefaultClass() {
    static std::once_flag once;
    // Threads creating their first window at the same time must not register the class twice;
    // later callers wait until the registration is done.
    std::call_once(once, [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = VT_WNDCLASS_DEFAULT;
        RegisterClassA(&wc);
    });
}

}  // namespace

LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    // Leaked on purpose: the names are handed out for the life of the process.
    static auto* names = new std::set<std::string>;
    static std::mutex mutex;
    char name[96];
    // The arguments themselves form the name, so equal arguments find the same set entry. Style
    // 0x23 gives a name starting with "Afx:23:". With 64-bit pointers written as 0x and 16 digits
    // the name has at most 69 characters, which fits the buffer.
    std::snprintf(name, sizeof name, "Afx:%x:%p:%p:%p", nClassStyle, static_cast<void*>(hCursor),
                  static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));
    // The lock covers registration as well as insertion, so a second thread cannot receive a name
    // whose class is not registered yet.
    std::lock_guard lock(mutex);
    auto [it, added] = names->insert(name);
    if (added) {
        WNDCLASSA wc{};
        wc.style = nClassStyle;
        wc.lpfnWndProc = DefWindowProcA;
        wc.hCursor = hCursor;
        wc.hbrBackground = hbrBackground;
        wc.hIcon = hIcon;
        wc.lpszClassName = it->c_str();
        RegisterClassA(&wc);
    }
    // Set nodes do not move when others are inserted and no entry is erased, so this pointer stays
    // valid.
    return it->c_str();
}

namespace vt::user {

LRESULT CALLBACK CWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = AttachedObject(hwnd);
    // A window without an object, for example after Detach, keeps working through its class's
    // procedure.
    if (wnd == nullptr)
        return CallWindowProcA(ClassProcOf(hwnd), hwnd, message, wParam, lParam);
    // The first messages arrive while CreateEx is still waiting for the handle, so the object
    // learns it here. Handlers for WM_NCCREATE and WM_CREATE could not use m_hWnd otherwise.
    if (wnd->m_hWnd == nullptr)
        wnd->m_hWnd = hwnd;
    // A handler may send another message and re-enter this procedure. If WM_SIZE handling sends
    // WM_SETTEXT, restoring the saved record lets a later Default in the outer handler still
    // repeat WM_SIZE.
    const CurrentMessage saved = t_current;
    t_current = {hwnd, message, wParam, lParam};
    LRESULT result = 0;
    try {
        result = wnd->WindowProc(message, wParam, lParam);
    } catch (CException* e) {
        // A class-library exception ends here, as it would in the class
        // library's window procedure: creation fails, a paint request is
        // completed, any other message returns 0.
        e->Delete();
        // A result of -1 from WM_CREATE makes the creation fail.
        if (message == WM_CREATE)
            result = -1;
        // Without this the area would stay invalid and WM_PAINT would keep coming back.
        if (message == WM_PAINT)
            ValidateRect(hwnd, nullptr);
    }
    t_current = saved;
    // After its last message the object lets go of the window; the handler
    // may have deleted the object already, which detached it.
    if (message == WM_NCDESTROY && AttachedObject(hwnd) == wnd) {
        // Both sides of the link are cleared before PostNcDestroy, which may delete the object.
        // Its destructor then finds no window to destroy, and wnd must not be touched after the
        // call.
        SetAttachedObject(hwnd, nullptr);
        wnd->m_hWnd = nullptr;
        wnd->PostNcDestroy();
    }
    return result;
}

// Deleting a wrapper does not destroy its window: objectOwned is still set, so FromHandlePermanent
// returns null in the destructor and the DestroyWindow call is skipped.
void ReleaseWindowObjects(Window& window) {
    // Only the wrapper made by FromHandle is ours. An attached object of a
    // window removed at thread end is left alone: it may be gone already,
    // and the stale handle it keeps is refused by every call.
    if (window.objectOwned)
        delete window.object;
    window.object = nullptr;
}

}  // namespace vt::user

using namespace vt::user;

// These objects carry a special value in m_hWnd for SetWindowPos to pass on. They are attached to
// no window, so their destructor destroys nothing.
const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

CWnd::CWnd() = default;

CWnd::CWnd(HWND special) : m_hWnd(special) {}

// Only the object attached to the window destroys it. The derived parts are already gone here, so
// virtual calls made while the window is destroyed reach CWnd's versions; a derived class that
// must handle those last messages has to destroy the window in its own destructor.
CWnd::~CWnd() {
    if (m_hWnd == nullptr || !::IsWindow(m_hWnd))
        return;
    if (FromHandlePermanent(m_hWnd) == this) {
        // The handle is copied because CWndProc sets m_hWnd to null during WM_NCDESTROY. The check
        // after the call removes a link that is still there, so the window keeps no pointer to a
        // dead object.
        const HWND hwnd = m_hWnd;
        ::DestroyWindow(hwnd);
        if (AttachedObject(hwnd) == this)
            SetAttachedObject(hwnd, nullptr);
    }
}

CWnd* PASCAL CWnd::FromHandle(HWND hWnd) {
    Window* window = OwnWindow(hWnd);
    if (window == nullptr)
        return nullptr;
    // A window without an owner thread is taken as the desktop. Its wrapper is kept in a static
    // and not in the Window record, so no thread's cleanup deletes it.
    if (!window->owner) {
        // The desktop is shared by all threads: one wrapper, made once.
        static CWnd* desktop = [hWnd] {
            auto* wrapper = new CWnd;
            wrapper->m_hWnd = hWnd;
            return wrapper;
        }();
        return desktop;
    }
    if (window->object == nullptr) {
        auto* wrapper = new CWnd;
        wrapper->m_hWnd = hWnd;
        window->object = wrapper;
        // Marks the wrapper as belonging to the window: ReleaseWindowObjects deletes it, and
        // callers must neither delete it nor keep it beyond the window's life.
        window->objectOwned = true;
    }
    return window->object;
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hWnd) {
    Window* window = OwnWindow(hWnd);
    return (window == nullptr || window->objectOwned) ? nullptr : window->object;
}

BOOL CWnd::Attach(HWND hWndNew) {
    Window* window = OwnWindow(hWndNew);
    if (window == nullptr || m_hWnd != nullptr)
        return FALSE;
    // The wrapper goes while objectOwned is still true, because its destructor relies on that flag
    // to leave the window alone. Pointers obtained earlier from FromHandle for this window become
    // invalid here.
    if (window->objectOwned)
        delete window->object;
    window->object = this;
    window->objectOwned = false;
    m_hWnd = hWndNew;
    return TRUE;
}

HWND CWnd::Detach() {
    const HWND hwnd = m_hWnd;
    // The window's side is cleared only if it points to this object, so a stale handle cannot cut
    // another object's link.
    if (hwnd != nullptr && AttachedObject(hwnd) == this)
        SetAttachedObject(hwnd, nullptr);
    m_hWnd = nullptr;
    return hwnd;
}

BOOL CWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID, CCreateContext*) {
    // WS_CHILD is added whatever the caller passes, and the context argument is ignored. Windows
    // of other kinds go through CreateEx.
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    // A default rectangle keeps CW_USEDEFAULT for position and size.
    const bool byDefault = rect.left == CW_USEDEFAULT;
    const int width = byDefault ? CW_USEDEFAULT : rect.right - rect.left;
    const int height = byDefault ? CW_USEDEFAULT : rect.bottom - rect.top;
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, byDefault ? 0 : rect.top,
                    width, height, pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
    // An object holds one window at a time. A handle whose window no longer exists does not count
    // and is cleared below.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        SetUserError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m_hWnd = nullptr;
    // The members follow the order of CREATESTRUCT, where height comes before width and y before
    // x.
    CREATESTRUCT cs{lpParam,
                    nullptr,
                    nIDorHMenu,
                    hWndParent,
                    nHeight,
                    nWidth,
                    y,
                    x,
                    static_cast<LONG>(dwStyle),
                    lpszWindowName,
                    lpszClassName,
                    dwExStyle};
    if (!PreCreateWindow(cs)) {
        // Objects that delete themselves in PostNcDestroy are released on refusal too, so nothing
        // may touch the object between this call and the return.
        PostNcDestroy();
        return FALSE;
    }
    WNDCLASSA wc;
    // The lookup uses the class PreCreateWindow settled on, and comes before creation because the
    // messages sent during creation may already need m_pfnSuper in DefWindowProc.
    if (GetClassInfoA(nullptr, cs.lpszClass, &wc))
        m_pfnSuper = wc.lpfnWndProc;
    HWND hwnd =
        CreateWindowFor(this, cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x,
                        cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    if (hwnd == nullptr) {
        // CWndProc may have stored the handle during the failed attempt.
        m_hWnd = nullptr;
        return FALSE;
    }
    m_hWnd = hwnd;
    return TRUE;
}

// The class is registered before its name is handed out. An override that leaves the class name
// null must call this version.
BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.lpszClass == nullptr) {
        RegisterDefaultClass();
        cs.lpszClass = VT_WNDCLASS_DEFAULT;
    }
    return TRUE;
}

void CWnd::PostNcDestroy() {}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // The message maps come first. A handler's result arrives through the pointer, and the default
    // handling runs only when OnWndMsg returns FALSE.
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    return DispatchToMessageMap(message, wParam, lParam, pResult);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // For a control this is its class's procedure, which keeps the control's own behaviour behind
    // the message map. Objects that did not get their window through CreateEx have no stored
    // procedure and use the platform default.
    if (m_pfnSuper != nullptr)
        return CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    // Outside a handler there is no current message; nothing is done then.
    if (t_current.hwnd == nullptr || t_current.hwnd != m_hWnd)
        return 0;
    // The recorded parameters are used, so changes a handler made to its own arguments have no
    // effect here.
    return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse,
                        void(CALLBACK* lpfnTimer)(HWND, UINT, UINT_PTR, DWORD)) {
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return ::KillTimer(m_hWnd, nIDEvent);
}

int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}

int CWnd::SetDlgCtrlID(int nID) {
    return static_cast<int>(::SetWindowLongPtrA(m_hWnd, GWL_ID, nID));
}

CWnd* CWnd::GetDlgItem(int nID) const {
    // A control without an attached object gets a temporary wrapper from FromHandle, owned by the
    // window. The same holds for GetParent and GetWindow.
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}

CWnd* CWnd::GetParent() const {
    return FromHandle(::GetParent(m_hWnd));
}

CWnd* CWnd::GetWindow(UINT nCmd) const {
    return FromHandle(::GetWindow(m_hWnd, nCmd));
}

CWnd* PASCAL CWnd::GetDesktopWindow() {
    return FromHandle(::GetDesktopWindow());
}

BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    return ::EnableWindow(m_hWnd, bEnable);
}

DWORD CWnd::GetStyle() const {
    return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const {
    return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE));
}

void CWnd::Invalidate(BOOL bErase) {
    ::InvalidateRect(m_hWnd, nullptr, bErase);
}

void CWnd::InvalidateRect(LPCRECT lpRect, BOOL bErase) {
    ::InvalidateRect(m_hWnd, lpRect, bErase);
}

void CWnd::ValidateRect(LPCRECT lpRect) {
    ::ValidateRect(m_hWnd, lpRect);
}

void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}

BOOL CWnd::RedrawWindow(LPCRECT lpRectUpdate, CRgn*, UINT flags) {
    // The region argument is ignored; only the rectangle limits the area.
    return ::RedrawWindow(m_hWnd, lpRectUpdate, nullptr, flags);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    ::GetClientRect(m_hWnd, lpRect);
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
    ::GetWindowRect(m_hWnd, lpRect);
}

void CWnd::ClientToScreen(LPPOINT lpPoint) const {
    ::ClientToScreen(m_hWnd, lpPoint);
}

// The rectangle is converted as two points, left-top and right-bottom, which works because RECT
// stores its four fields in that order. A null window stands for the screen.
void CWnd::ClientToScreen(LPRECT lpRect) const {
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::ScreenToClient(LPPOINT lpPoint) const {
    ::ScreenToClient(m_hWnd, lpPoint);
}

void CWnd::ScreenToClient(LPRECT lpRect) const {
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2);
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    // A null pointer means the top of the order. The m_hWnd of wndBottom, wndTopMost and the like
    // is passed on unchanged.
    return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : HWND_TOP, x, y, cx, cy, nFlags);
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

void CWnd::MoveWindow(LPCRECT lpRect, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                 lpRect->bottom - lpRect->top, bRepaint);
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    return ::ShowWindow(m_hWnd, nCmdShow);
}

BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    RECT self;
    RECT over;
    if (!::GetWindowRect(m_hWnd, &self))
        return;
    HWND against = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetParent(m_hWnd);
    // The desktop serves as reference when there is no parent or its rectangle cannot be read.
    if (against == nullptr || !::GetWindowRect(against, &over))
        ::GetWindowRect(::GetDesktopWindow(), &over);
    const int w = self.right - self.left;
    const int h = self.bottom - self.top;
    // Half of the spare space goes on each side: a 300 x 200 window over an 800 x 600 area at 0, 0
    // lands at 250, 200. A window larger than the area gets a negative offset.
    POINT at{over.left + (over.right - over.left - w) / 2, over.top + (over.bottom - over.top - h) / 2};
    // The position is in screen coordinates so far, but a child is placed relative to its parent's
    // client area.
    if (HWND parent = (GetStyle() & WS_CHILD) ? ::GetParent(m_hWnd) : nullptr)
        ::ScreenToClient(parent, &at);
    ::SetWindowPos(m_hWnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

CDC* CWnd::GetDC() {
    HDC dc = ::GetDC(m_hWnd);
    return dc ? CDC::FromHandle(dc) : nullptr;
}

int CWnd::ReleaseDC(CDC* pDC) {
    return pDC ? ::ReleaseDC(m_hWnd, pDC->m_hDC) : 0;
}

void CWnd::SetWindowText(LPCSTR lpszString) {
    ::SetWindowTextA(m_hWnd, lpszString);
}

int CWnd::GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
}

void CWnd::GetWindowText(CString& rString) const {
    const int length = ::GetWindowTextLengthA(m_hWnd);
    LPSTR buffer = rString.GetBufferSetLength(length);
    // The count includes the terminator: a text of 5 characters needs 6. ReleaseBuffer then sets
    // the length to what was really copied.
    const int copied = ::GetWindowTextA(m_hWnd, buffer, length + 1);
    rString.ReleaseBuffer(copied);
}

int CWnd::GetWindowTextLength() const {
    return ::GetWindowTextLengthA(m_hWnd);
}

void CWnd::SetDlgItemText(int nID, LPCSTR lpszString) {
    ::SetDlgItemTextA(m_hWnd, nID, lpszString);
}

int CWnd::OnCreate(LPCREATESTRUCT) {
    // The arguments of these handlers are unnamed because Default repeats the recorded message
    // instead. Calling OnPaint from a WM_SIZE handler would therefore run the default handling of
    // WM_SIZE.
    return static_cast<int>(Default());
}

void CWnd::OnDestroy() {
    Default();
}

void CWnd::OnNcDestroy() {
    Default();
}

void CWnd::OnClose() {
    Default();
}

void CWnd::OnSize(UINT, int, int) {
    Default();
}

void CWnd::OnMove(int, int) {
    Default();
}

void CWnd::OnShowWindow(BOOL, UINT) {
    Default();
}

void CWnd::OnTimer(UINT_PTR) {
    Default();
}

void CWnd::OnPaint() {
    Default();
}

BOOL CWnd::OnEraseBkgnd(CDC*) {
    return static_cast<BOOL>(Default());
}

// The map has no entries, so the handlers above run only when a derived class lists them or calls
// them.
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()
