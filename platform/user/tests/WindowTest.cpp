/*
 * Exercises the window layer through the CWnd classes and the plain window functions: creation,
 * destruction, message routing, timers, geometry, text, stale handles and painting. The traced
 * window class pushes a word into a vector from its handlers; a test usually clears that vector
 * after creation, causes one event and compares the whole contents, so an extra message fails as
 * surely as a missing or misplaced one. Sent messages have been handled when the call returns,
 * while posted messages and timers need VtPumpFor or VtPumpUntil to run the loop. The last
 * painting tests use plain window procedures or a DC and read pixels back from the window's
 * surface.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "afx/NotSupportedException.h"
#include "afx/String.h"
#include "base/LastError.h"
#include "gdi/CDC.h"
#include "gdi/WinGdi.h"
#include "user/User.h"
#include "user/WindowSurface.h"

namespace {

// The number is known only at run time, so the message map refers to this variable where other
// entries use a constant.
UINT g_nTestRegistered = RegisterWindowMessageA("VtTest.WindowTest.Registered");

// Records the order of the handlers it runs.
class CTraceWnd : public CWnd {
public:
    // Shared with derived classes. Creation already adds entries, so a test that compares the
    // whole vector clears it first.
    std::vector<std::string> trace;
    // No client area has a size of -1, so these values show that OnSize has not run.
    int sizeCx = -1;
    int sizeCy = -1;
    // Makes OnTimer destroy its own window while the handler is still on the stack.
    bool destroyInTimer = false;
    // Must be set before CreateEx, because OnCreate runs inside that call.
    bool failCreate = false;

    // A refusal leaves before the base handler and the name check. Otherwise the name is checked
    // on each creation, so windows of this class must be titled "trace".
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        trace.push_back("create");
        if (failCreate)
            return -1;
        EXPECT_EQ(std::string(cs->lpszName), "trace");
        return CWnd::OnCreate(cs);
    }
    afx_msg void OnSize(UINT type, int cx, int cy) {
        CWnd::OnSize(type, cx, cy);
        trace.push_back("size");
        sizeCx = cx;
        sizeCy = cy;
    }
    // The id becomes part of the word, so timer 1 is recorded as "timer1". The entry is written
    // before DestroyWindow, which adds "destroy" while this handler is still running.
    afx_msg void OnTimer(UINT_PTR id) {
        trace.push_back("timer" + std::to_string(id));
        if (destroyInTimer)
            DestroyWindow();
    }
    // The three WM_USER + 1 handlers return 11, 22 and 33, so the result of SendMessage alone
    // tells which of them answered.
    afx_msg LRESULT OnFirst(WPARAM, LPARAM) {
        trace.push_back("first");
        return 11;
    }
    // The entry is written before the throw, so a test can tell that the handler was reached even
    // though it returns nothing.
    afx_msg LRESULT OnThrow(WPARAM, LPARAM) {
        trace.push_back("throw");
        AfxThrowNotSupportedException();
    }
    // Mapped to the same message as OnFirst but later in the map, so a correct lookup does not get
    // here; "second" in a trace would give a wrong lookup away.
    afx_msg LRESULT OnSecond(WPARAM, LPARAM) {
        trace.push_back("second");
        return 22;
    }
    // The sum shows that both parameters arrived: 2 and 3 must come back as 5.
    afx_msg LRESULT OnRegistered(WPARAM w, LPARAM l) {
        trace.push_back("registered");
        return static_cast<LRESULT>(w + l);
    }
    afx_msg void OnDestroy() {
        trace.push_back("destroy");
        CWnd::OnDestroy();
    }
    // The word is pushed before BeginPaint because that call can run OnEraseBkgnd; pushing it
    // later would turn the recorded order round. The paint rectangle and erase flag are copied out
    // because ps ends with the handler.
    afx_msg void OnPaint() {
        trace.push_back("paint");
        PAINTSTRUCT ps;
        BeginPaint(m_hWnd, &ps);
        paintRect = ps.rcPaint;
        paintErase = ps.fErase;
        EndPaint(m_hWnd, &ps);
    }
    // A null DC gets a different word, so the exact trace comparisons also check that a DC was
    // passed.
    afx_msg BOOL OnEraseBkgnd(CDC* dc) {
        trace.push_back(dc != nullptr ? "erase" : "erase-nodc");
        return eraseResult;
    }
    RECT paintRect{};
    BOOL paintErase = FALSE;
    // TRUE claims that the background was erased, though the handler draws nothing; FALSE leaves
    // the erase request standing, which then shows up in paintErase.
    BOOL eraseResult = TRUE;

    DECLARE_MESSAGE_MAP()
};

// Position matters only between the two WM_USER + 1 entries, where the first match wins. The
// others are for different messages and could stand in any order.
BEGIN_MESSAGE_MAP(CTraceWnd, CWnd)
ON_WM_SIZE()
ON_WM_CREATE()
ON_REGISTERED_MESSAGE(g_nTestRegistered, OnRegistered)
ON_WM_TIMER()
ON_MESSAGE(WM_USER + 1, OnFirst)
ON_MESSAGE(WM_USER + 1, OnSecond)
ON_MESSAGE(WM_USER + 2, OnThrow)
ON_WM_DESTROY()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

// A derived class whose map comes before its base's.
class CDerivedWnd : public CTraceWnd {
public:
    // Answers a message that the base class also maps, so it shows which map is searched first.
    afx_msg LRESULT OnDerived(WPARAM, LPARAM) {
        trace.push_back("derived");
        return 33;
    }
    DECLARE_MESSAGE_MAP()
};

// Naming CTraceWnd as the base chains the maps: WM_CREATE, absent here, still reaches the base's
// OnCreate, while WM_USER + 1 stops at this entry.
BEGIN_MESSAGE_MAP(CDerivedWnd, CTraceWnd)
ON_MESSAGE(WM_USER + 1, OnDerived)
END_MESSAGE_MAP()

// The text handling of a self-drawn display: keeps its own label, takes the
// default handling of WM_SETTEXT first, answers WM_GETTEXT itself.
class CLabelWnd : public CWnd {
public:
    // A copy separate from the text the default handling stores, so a test can compare the two.
    CString label;
    // Counts WM_SETTEXT only. The title given at creation does not arrive that way, so the count
    // is still 0 after CreateEx.
    int setCount = 0;
    // Default passes on the message being handled with its own parameters, and its result is
    // returned unchanged so the caller sees the default outcome.
    afx_msg LRESULT OnSetText(WPARAM, LPARAM lParam) {
        const LRESULT result = Default();
        label = reinterpret_cast<LPCSTR>(lParam);
        ++setCount;
        return result;
    }
    // wParam is the buffer size including the terminator, and the result is the count without it.
    // For "abc" and a size of 3, n is min(3, 2) = 2, so "AB" is stored and 2 returned. The upper
    // case marks the answer as coming from here and not from the default handling.
    afx_msg LRESULT OnGetText(WPARAM wParam, LPARAM lParam) {
        std::string text(static_cast<LPCSTR>(label));
        // toupper is undefined for negative values other than EOF, so each char goes through
        // unsigned char first.
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Must come before the subtraction below: with size 0 the unsigned value would wrap to a
        // huge number, and there is no room even for a terminator.
        if (wParam == 0)
            return 0;
        const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CLabelWnd, CWnd)
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_MESSAGE(WM_GETTEXT, OnGetText)
END_MESSAGE_MAP()

// The shape of a control window: a progress display made in OnCreate and
// kept over the whole client area by OnSize.
class CHostWnd : public CWnd {
public:
    // Only the object exists at first; its window is made in OnCreate, so its handle is null until
    // then.
    CProgressCtrl m_progress;
    UINT_PTR m_nTimerId = 0;
    // The base handler runs first, and its failure ends the creation before a child or timer
    // exists. The child's rectangle is only provisional, since OnSize later stretches it over the
    // client area.
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        if (CWnd::OnCreate(cs) == -1)
            return -1;
        m_progress.Create(WS_CHILD | WS_VISIBLE, CFrameWnd::rectDefault, this, 1);
        m_nTimerId = SetTimer(1, 300, nullptr);
        return 0;
    }
    // The handle check covers a WM_SIZE that arrives while the progress window does not exist.
    afx_msg void OnSize(UINT type, int cx, int cy) {
        CWnd::OnSize(type, cx, cy);
        if (m_progress.GetSafeHwnd())
            m_progress.SetWindowPos(&CWnd::wndTop, 0, 0, cx, cy, 0);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CHostWnd, CWnd)
ON_WM_SIZE()
ON_WM_CREATE()
END_MESSAGE_MAP()

CTraceWnd* MakeParent(CTraceWnd& w, int cx = 200, int cy = 100) {
    // The null class name leaves the choice of class to CreateEx. The popup has no border style,
    // so its client area is exactly cx by cy. EXPECT is used because ASSERT returns without a
    // value and cannot stand in a function that returns a pointer.
    EXPECT_TRUE(w.CreateEx(0, nullptr, "trace", WS_POPUP | WS_VISIBLE, 0, 0, cx, cy, nullptr, nullptr));
    return &w;
}

TEST(CWnd, CreateSendsCreateThenSize) {
    CTraceWnd w;
    MakeParent(w, 120, 80);
    ASSERT_NE(w.m_hWnd, nullptr);
    // Guards the two indexed reads below; later entries are left open.
    ASSERT_GE(w.trace.size(), 2u);
    EXPECT_EQ(w.trace[0], "create");
    EXPECT_EQ(w.trace[1], "size");
    EXPECT_EQ(w.sizeCx, 120);
    EXPECT_EQ(w.sizeCy, 80);
    // The lookup must give back this very object and not a temporary wrapper around the handle.
    EXPECT_EQ(CWnd::FromHandle(w.m_hWnd), &w);
    EXPECT_EQ(CWnd::FromHandlePermanent(w.m_hWnd), &w);
    CRect rc;
    w.GetClientRect(&rc);
    EXPECT_EQ(rc, CRect(0, 0, 120, 80));
}

TEST(CWnd, CreateFailsWhenOnCreateReturnsMinusOne) {
    CTraceWnd w;
    w.failCreate = true;
    // Only the first trace entry is checked afterwards, because cleaning up the refused window may
    // add more.
    EXPECT_FALSE(w.CreateEx(0, nullptr, "trace", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    EXPECT_EQ(w.m_hWnd, nullptr);
    EXPECT_EQ(w.trace.front(), "create");
}

TEST(CWnd, MessageMapWalksDerivedFirstThenEntryOrder) {
    CTraceWnd base;
    MakeParent(base);
    base.trace.clear();
    // Two entries match this message; 11 and a single "first" show that the search stops at the
    // earlier one.
    EXPECT_EQ(base.SendMessage(WM_USER + 1), 11);
    EXPECT_EQ(base.trace, std::vector<std::string>{"first"});

    CDerivedWnd derived;
    MakeParent(derived);
    derived.trace.clear();
    // The base map also matches, but the derived map is searched first and its handler does not
    // pass the message on.
    EXPECT_EQ(derived.SendMessage(WM_USER + 1), 33);
    EXPECT_EQ(derived.trace, std::vector<std::string>{"derived"});
}

TEST(CWnd, RegisteredMessageReachesItsHandler) {
    CTraceWnd w;
    MakeParent(w);
    w.trace.clear();
    ASSERT_NE(g_nTestRegistered, 0u);
    EXPECT_EQ(w.SendMessage(g_nTestRegistered, 2, 3), 5);
    // Another registered number is not taken by that entry.
    const UINT other = RegisterWindowMessageA("VtTest.WindowTest.Unhandled");
    // The trace is not cleared after the previous call, so the single "registered" below shows
    // that this message ran no handler; 0 is the default result.
    EXPECT_EQ(w.SendMessage(other, 2, 3), 0);
    EXPECT_EQ(w.trace, std::vector<std::string>{"registered"});
    // A posted one too.
    w.trace.clear();
    // Posting only queues the message, so the trace stays empty until the loop runs. The 2000
    // limit keeps a lost message from hanging the test.
    ASSERT_TRUE(w.PostMessage(g_nTestRegistered, 1, 1));
    EXPECT_TRUE(VtPumpUntil([&] { return !w.trace.empty(); }, 2000));
    EXPECT_EQ(w.trace, std::vector<std::string>{"registered"});
}

TEST(CWnd, TimerHandlerThatDestroysItsWindowLeavesTheLoopWorking) {
    CTraceWnd w;
    MakeParent(w);
    w.destroyInTimer = true;
    ASSERT_EQ(w.SetTimer(1, 20, nullptr), 1u);
    // Copied now because m_hWnd becomes null when the window goes, and the old value is needed to
    // ask IsWindow.
    const HWND hwnd = w.m_hWnd;
    w.PostMessage(WM_USER + 1);  // queued behind nothing, before the timer
    EXPECT_TRUE(VtPumpUntil([&] { return w.m_hWnd == nullptr; }, 2000));
    EXPECT_FALSE(IsWindow(hwnd));
    ASSERT_GE(w.trace.size(), 2u);
    // Counted from the end, because creation and the posted message have put entries in front.
    // "destroy" follows "timer1" directly, as it is recorded inside the timer handler.
    EXPECT_EQ(w.trace[w.trace.size() - 2], "timer1");
    EXPECT_EQ(w.trace.back(), "destroy");
    // The loop keeps going and the timer is gone with the window.
    w.trace.clear();
    // Spans several 20 ms periods, so a timer that outlived its window would have fired by now.
    VtPumpFor(80);
    EXPECT_TRUE(w.trace.empty());
}

TEST(CWnd, ClassLibraryExceptionInAHandlerStopsAtTheWindowProcedure) {
    CTraceWnd w;
    MakeParent(w);
    w.trace.clear();
    // The exception does not reach the caller; the send just yields 0.
    EXPECT_EQ(w.SendMessage(WM_USER + 2), 0);
    ASSERT_TRUE(w.PostMessage(WM_USER + 2));
    ASSERT_TRUE(w.PostMessage(WM_USER + 1));
    // Three entries are one from the send above and two from the posts. The final "first" shows
    // that the loop still delivers messages queued behind the one that threw.
    EXPECT_TRUE(VtPumpUntil([&] { return w.trace.size() == 3; }, 2000));
    EXPECT_EQ(w.trace, (std::vector<std::string>{"throw", "throw", "first"}));
    EXPECT_TRUE(IsWindow(w.m_hWnd));
}

TEST(CWnd, StaleHandleIsRefusedByEveryCall) {
    CTraceWnd w;
    MakeParent(w);
    const HWND stale = w.m_hWnd;
    ASSERT_TRUE(w.DestroyWindow());
    // A new window never gets the stale handle.
    CTraceWnd again;
    MakeParent(again);
    EXPECT_NE(again.m_hWnd, stale);

    RECT rc;
    char buffer[8];
    PAINTSTRUCT ps;
    struct Case {
        const char* call;
        // True when the call failed in its own way: FALSE, a null handle or a zero count.
        // GetWindowTextA must also leave an empty string in the buffer.
        std::function<bool()> fails;
    };
    const Case kCases[] = {
        {"IsWindow", [&] { return !IsWindow(stale); }},
        {"DestroyWindow", [&] { return !DestroyWindow(stale); }},
        {"PostMessageA", [&] { return !PostMessageA(stale, WM_USER, 0, 0); }},
        {"SendMessageA", [&] { return SendMessageA(stale, WM_GETTEXTLENGTH, 0, 0) == 0; }},
        {"GetClientRect", [&] { return !GetClientRect(stale, &rc); }},
        {"SetWindowPos", [&] { return !SetWindowPos(stale, HWND_TOP, 0, 0, 5, 5, 0); }},
        {"MoveWindow", [&] { return !MoveWindow(stale, 0, 0, 5, 5, TRUE); }},
        {"ShowWindow", [&] { return !ShowWindow(stale, SW_SHOW); }},
        {"SetWindowTextA", [&] { return !SetWindowTextA(stale, "x"); }},
        {"GetWindowTextA", [&] { return GetWindowTextA(stale, buffer, 8) == 0 && buffer[0] == '\0'; }},
        {"SetTimer", [&] { return SetTimer(stale, 1, 100, nullptr) == 0; }},
        {"InvalidateRect", [&] { return !InvalidateRect(stale, nullptr, TRUE); }},
        {"BeginPaint", [&] { return BeginPaint(stale, &ps) == nullptr; }},
        {"GetParent", [&] { return GetParent(stale) == nullptr; }},
        {"FromHandle", [&] { return CWnd::FromHandle(stale) == nullptr; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.call);
        // Cleared for each case, so an error code left by the previous call cannot make this one
        // pass.
        SetLastError(0);
        EXPECT_TRUE(c.fails());
        // IsWindow merely answers the question, so no error code is asked of it.
        if (std::string(c.call) != "IsWindow") {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        }
    }
}

TEST(CWnd, ChildWithDefaultRectangleAndSetWindowPosOnTop) {
    CTraceWnd parent;
    MakeParent(parent, 400, 300);
    CTraceWnd a, b;
    ASSERT_TRUE(a.Create(nullptr, "trace", WS_CHILD | WS_VISIBLE, CFrameWnd::rectDefault, &parent, 1));
    ASSERT_TRUE(b.Create(nullptr, "trace", WS_CHILD | WS_VISIBLE, CFrameWnd::rectDefault, &parent, 2));
    CRect rc;
    a.GetClientRect(&rc);
    // For a child, the default rectangle gives 300 by 200, whatever the parent's 400 by 300.
    EXPECT_EQ(rc, CRect(0, 0, 300, 200));
    EXPECT_EQ(a.GetDlgCtrlID(), 1);
    EXPECT_EQ(a.GetParent(), &parent);
    EXPECT_EQ(parent.GetDlgItem(2), &b);
    // The newest child is on top; wndTop brings `a` back over it.
    EXPECT_EQ(GetWindow(parent.m_hWnd, GW_CHILD), b.m_hWnd);
    a.trace.clear();
    ASSERT_TRUE(a.SetWindowPos(&CWnd::wndTop, 0, 0, 400, 300, 0));
    EXPECT_EQ(GetWindow(parent.m_hWnd, GW_CHILD), a.m_hWnd);
    // One call both raises and resizes the window, yet sends a single WM_SIZE. No paint appears
    // because the loop has not run.
    EXPECT_EQ(a.trace, std::vector<std::string>{"size"});
    EXPECT_EQ(a.sizeCx, 400);
    EXPECT_EQ(a.sizeCy, 300);
    a.GetClientRect(&rc);
    EXPECT_EQ(rc, CRect(0, 0, 400, 300));
    // The drawing surface follows the client size at once, without waiting for a paint.
    EXPECT_EQ(vt::user::GetWindowSurface(a.m_hWnd)->width, 400);
    // Same size again: no WM_SIZE.
    a.trace.clear();
    a.SetWindowPos(&CWnd::wndTop, 0, 0, 400, 300, 0);
    EXPECT_TRUE(a.trace.empty());
    // MoveWindow places it in parent coordinates.
    a.MoveWindow(10, 20, 30, 40);
    CRect wr, pr;
    a.GetWindowRect(&wr);
    parent.GetWindowRect(&pr);
    // Both rectangles are in screen coordinates, so subtracting the parent's corner gives back the
    // 10 and 20 passed to MoveWindow.
    EXPECT_EQ(wr.left - pr.left, 10);
    EXPECT_EQ(wr.top - pr.top, 20);
    EXPECT_EQ(wr.Width(), 30);
}

// Global because a plain window procedure has no object to record into. It is cleared just before
// the destruction under test.
std::vector<std::pair<HWND, UINT>> g_destroyLog;

// Only records; the default procedure still handles both messages.
LRESULT CALLBACK OrderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY || message == WM_NCDESTROY)
        g_destroyLog.emplace_back(hwnd, message);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(Window, DestroyingTheParentDestroysChildrenAfterIt) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = OrderProc;
    wc.lpszClassName = "VtOrder";
    RegisterClassA(&wc);
    HWND parent =
        CreateWindowExA(0, "VtOrder", "p", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "VtOrder", "c", WS_CHILD, 0, 0, 5, 5, parent, nullptr, nullptr, nullptr);
    HWND grandchild =
        CreateWindowExA(0, "VtOrder", "g", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent && child && grandchild);
    // Holds for any depth, not just for direct children.
    EXPECT_TRUE(IsChild(parent, grandchild));
    g_destroyLog.clear();
    ASSERT_TRUE(DestroyWindow(parent));
    // WM_DESTROY travels from the parent down and WM_NCDESTROY from the deepest child back up, so
    // a parent handling WM_DESTROY still has its children.
    const std::vector<std::pair<HWND, UINT>> expected = {{parent, WM_DESTROY},     {child, WM_DESTROY},
                                                         {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
                                                         {child, WM_NCDESTROY},    {parent, WM_NCDESTROY}};
    EXPECT_EQ(g_destroyLog, expected);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(grandchild));
    // A child needs a parent; an unknown class is refused.
    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, "VtOrder", "x", WS_CHILD, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "x", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    wc.lpfnWndProc = DefWindowProcA;
    // The name is still "VtOrder"; a different procedure does not make it a different class, so
    // registration is refused.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
}

TEST(Window, AfxRegisterWndClassNamesOneClassPerSetOfArguments) {
    LPCSTR a = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW);
    LPCSTR b = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW);
    LPCSTR c = AfxRegisterWndClass(0, nullptr, reinterpret_cast<HBRUSH>(6));
    // Equal arguments must give the same pointer, not just equal text. The first name must also
    // survive later calls, as it is still read after the third registration.
    EXPECT_EQ(a, b);
    EXPECT_STRNE(a, c);
    WNDCLASSA wc;
    ASSERT_TRUE(GetClassInfoA(nullptr, c, &wc));
    // The brush value is only stored and compared; the window created below uses the other class.
    EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(6));
    CWnd w;
    EXPECT_TRUE(w.CreateEx(0, a, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
}

// lParam carries the address of the caller's vector, and TRUE keeps the enumeration going.
BOOL CALLBACK CollectChild(HWND hwnd, LPARAM lParam) {
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
    return TRUE;
}

TEST(Window, CoordinatesMapThroughNestedChildren) {
    HWND top =
        CreateWindowExA(0, "Static", "", WS_POPUP, 100, 50, 200, 200, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "Static", "", WS_CHILD, 10, 20, 80, 80, top, nullptr, nullptr, nullptr);
    HWND grand = CreateWindowExA(0, "Static", "", WS_CHILD, 3, 4, 20, 20, child, nullptr, nullptr, nullptr);
    HWND sibling = CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
    ASSERT_TRUE(top && child && grand && sibling);
    struct Case {
        const char* what;
        HWND from;
        HWND to;
        POINT in;
        POINT out;
    };
    // A null handle stands for the screen. The child's corner is at 100 + 10, 50 + 20 = (110, 70)
    // and the grandchild's at (113, 74), so its point (1, 1) is (114, 75) on screen and, less the
    // top window's (100, 50), (14, 25) there. From child to sibling, (110, 70) less (100, 50)
    // gives (10, 20).
    const Case kCases[] = {
        {"grandchild to screen", grand, nullptr, {1, 1}, {114, 75}},
        {"grandchild to top", grand, top, {1, 1}, {14, 25}},
        {"top to grandchild", top, grand, {14, 25}, {1, 1}},
        {"screen to child", nullptr, child, {110, 70}, {0, 0}},
        {"child to sibling", child, sibling, {0, 0}, {10, 20}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        POINT p = c.in;
        MapWindowPoints(c.from, c.to, &p, 1);
        EXPECT_EQ(p.x, c.out.x);
        EXPECT_EQ(p.y, c.out.y);
    }
    POINT p{1, 1};
    ClientToScreen(grand, &p);
    EXPECT_EQ(p.x, 114);
    ScreenToClient(grand, &p);
    EXPECT_EQ(p.x, 1);
    RECT wr;
    GetWindowRect(grand, &wr);
    EXPECT_EQ(wr.left, 113);
    EXPECT_EQ(wr.top, 74);
    // The right edge is exclusive: 113 plus the width of 20.
    EXPECT_EQ(wr.right, 133);
    // Depth first, each level from the top of its sibling order.
    std::vector<HWND> all;
    EnumChildWindows(top, CollectChild, reinterpret_cast<LPARAM>(&all));
    // The sibling was created last, so it is on top and comes first; the grandchild follows its
    // own parent.
    EXPECT_EQ(all, (std::vector<HWND>{sibling, child, grand}));
    EXPECT_EQ(GetParent(grand), child);
    // GW_HWNDNEXT goes down the stacking order and GW_HWNDPREV goes up.
    EXPECT_EQ(GetWindow(sibling, GW_HWNDNEXT), child);
    EXPECT_EQ(GetWindow(child, GW_HWNDPREV), sibling);
    DestroyWindow(top);
}

TEST(Window, DesktopWindowExistsAndCannotBeDestroyed) {
    HWND desktop = GetDesktopWindow();
    EXPECT_TRUE(IsWindow(desktop));
    RECT rc;
    EXPECT_TRUE(GetClientRect(desktop, &rc));
    EXPECT_GT(rc.right, 0);
    // The desktop is shared by the whole process, so destroying, hiding and renaming it are all
    // refused.
    EXPECT_FALSE(DestroyWindow(desktop));
    EXPECT_TRUE(IsWindow(desktop));
    EXPECT_FALSE(ShowWindow(desktop, SW_HIDE));
    EXPECT_TRUE(IsWindowVisible(desktop));
    EXPECT_FALSE(SetWindowTextA(desktop, "mine"));
    CWnd* fromThread = nullptr;
    // The join makes the thread's write visible before it is read. Both threads must get the same
    // CWnd object, not one each.
    std::thread([&] { fromThread = CWnd::GetDesktopWindow(); }).join();
    EXPECT_EQ(fromThread, CWnd::GetDesktopWindow());
    EXPECT_EQ(fromThread->m_hWnd, desktop);
}

TEST(CProgressCtrl, ChildMadeInOnCreateFollowsTheParentsSize) {
    CHostWnd host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, 0, 0, 250, 40, nullptr, nullptr));
    EXPECT_EQ(host.m_nTimerId, 1u);
    ASSERT_NE(host.m_progress.GetSafeHwnd(), nullptr);
    CRect rc;
    host.m_progress.GetClientRect(&rc);
    // The child was created with the default rectangle, so this size can only come from the host's
    // OnSize.
    EXPECT_EQ(rc, CRect(0, 0, 250, 40));
    host.MoveWindow(0, 0, 180, 30);
    host.m_progress.GetClientRect(&rc);
    EXPECT_EQ(rc, CRect(0, 0, 180, 30));
    EXPECT_EQ(host.m_progress.GetDlgCtrlID(), 1);
    WNDCLASSA wc;
    ASSERT_TRUE(GetClassInfoA(nullptr, PROGRESS_CLASSA, &wc));
    // The CWnd sits in front of the class procedure.
    EXPECT_NE(GetWindowLongPtrA(host.m_progress.m_hWnd, GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(wc.lpfnWndProc));
    // The class procedure keeps range and position.
    int lower = -1, upper = -1;
    // Both start at -1, so the expected 0 and 100 must have been written by the call.
    host.m_progress.GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 100);
    host.m_progress.SetRange32(5, 500);
    // SetPos returns the previous position. It is still 0 although the range now starts at 5, so
    // changing the range did not move it.
    EXPECT_EQ(host.m_progress.SetPos(50), 0);
    EXPECT_EQ(host.m_progress.GetPos(), 50);
    host.m_progress.GetRange(lower, upper);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 500);
    host.DestroyWindow();
    // Destroying the host takes the child window along, and the member object must lose its handle
    // too.
    EXPECT_EQ(host.m_progress.GetSafeHwnd(), nullptr);
}

TEST(WindowText, DefaultHandlingOfSetTextAndGetText) {
    HWND hwnd =
        CreateWindowExA(0, "Static", "hello", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    struct Case {
        int bufferSize;
        int expectedCount;
        const char* expectedText;
    };
    // The size counts the terminator: 6 bytes just hold "hello", 5 hold "hell" and return 4, and 1
    // holds only the terminator and returns 0.
    const Case kCases[] = {{100, 5, "hello"}, {6, 5, "hello"}, {5, 4, "hell"}, {1, 0, ""}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bufferSize);
        char buffer[100];
        // The filler keeps leftover zeros from hiding a missing terminator.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(GetWindowTextA(hwnd, buffer, c.bufferSize), c.expectedCount);
        EXPECT_STREQ(buffer, c.expectedText);
    }
    EXPECT_EQ(GetWindowTextLengthA(hwnd), 5);
    // Null text is accepted and empties the title.
    EXPECT_TRUE(SetWindowTextA(hwnd, nullptr));
    EXPECT_EQ(GetWindowTextLengthA(hwnd), 0);
    char zero[1] = {'q'};
    EXPECT_EQ(SendMessageA(hwnd, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(zero)), 0);
    // With a size of 0 not even a terminator may be written.
    EXPECT_EQ(zero[0], 'q');
    DestroyWindow(hwnd);
}

TEST(WindowText, HandlerCallsDefaultFirstAndAnswersGetTextItself) {
    CLabelWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "start", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    w.SetWindowText("abc");
    EXPECT_EQ(w.setCount, 1);
    EXPECT_STREQ(static_cast<LPCSTR>(w.label), "abc");
    CString text;
    w.GetWindowText(text);
    EXPECT_STREQ(static_cast<LPCSTR>(text), "ABC");
    char small[3];
    EXPECT_EQ(w.GetWindowText(small, 3), 2);
    EXPECT_STREQ(small, "AB");
    // The default handling kept the text too: the class procedure has it.
    char stored[16];
    // Calling the default procedure directly goes past OnGetText, so the stored lower-case text
    // comes back.
    EXPECT_EQ(DefWindowProcA(w.m_hWnd, WM_GETTEXT, sizeof stored, reinterpret_cast<LPARAM>(stored)), 3);
    EXPECT_STREQ(stored, "abc");
}

// WM_PAINT comes first; BeginPaint inside it sends WM_ERASEBKGND.
TEST(Paint, InvalidationsMergeIntoOneEraseAndOnePaint) {
    CTraceWnd w;
    MakeParent(w, 100, 50);
    // Lets the paint due after creation happen now, so it does not mix with the ones counted
    // below.
    VtPumpFor(20);  // the first paint after creation
    w.trace.clear();
    RECT r1{0, 0, 10, 10}, r2{50, 20, 60, 30};
    w.InvalidateRect(&r1, TRUE);
    // Passing FALSE does not withdraw the erase request made with the first rectangle. The merged
    // area is the box around both: (0, 0, 10, 10) and (50, 20, 60, 30) give (0, 0, 60, 30), though
    // the space between was never invalidated.
    w.InvalidateRect(&r2, FALSE);
    w.InvalidateRect(&r1, FALSE);
    VtPumpFor(30);
    EXPECT_EQ(w.trace, (std::vector<std::string>{"paint", "erase"}));
    EXPECT_EQ(CRect(w.paintRect), CRect(0, 0, 60, 30));
    // The request was pending, but the handler returned TRUE and so settled it before BeginPaint
    // filled in the flag.
    EXPECT_FALSE(w.paintErase);

    // An erase handler that did not erase leaves fErase set.
    w.trace.clear();
    w.eraseResult = FALSE;
    w.Invalidate(TRUE);
    VtPumpFor(30);
    EXPECT_EQ(w.trace, (std::vector<std::string>{"paint", "erase"}));
    EXPECT_TRUE(w.paintErase);

    // Without erase only WM_PAINT comes; a hidden window gets none until shown.
    w.trace.clear();
    w.ShowWindow(SW_HIDE);
    w.Invalidate(FALSE);
    VtPumpFor(30);
    EXPECT_TRUE(w.trace.empty());
    w.ShowWindow(SW_SHOW);
    VtPumpFor(30);
    ASSERT_FALSE(w.trace.empty());
    // Only the first entry is fixed, because showing the window may also ask for an erase.
    EXPECT_EQ(w.trace.front(), "paint");
}

TEST(Paint, RedrawWindowUpdateNowPaintsBeforeReturning) {
    CTraceWnd w;
    MakeParent(w, 40, 40);
    VtPumpFor(20);
    w.trace.clear();
    w.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    // No pumping comes before this check, so both messages must have been handled inside
    // RedrawWindow.
    EXPECT_EQ(w.trace, (std::vector<std::string>{"paint", "erase"}));
    w.trace.clear();
    w.UpdateWindow();  // nothing invalid: nothing sent
    EXPECT_TRUE(w.trace.empty());
}

}  // namespace

namespace {

// Paints the whole client area red through BeginPaint's DC; what reaches the
// surface is only the invalid part, as the DC clips to it.
LRESULT CALLBACK RedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT all;
    GetClientRect(hwnd, &all);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &all, red);
    DeleteObject(red);
    EndPaint(hwnd, &ps);
    return 0;
}

TEST(Paint, BeginPaintDrawsIntoTheWindowSurfaceClippedToTheInvalidArea) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RedProc;
    wc.lpszClassName = "VtRed";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "VtRed", "", WS_POPUP, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // Fetched once and used to the end: after the window grows, reading x = 25 through it reaches
    // beyond the original width of 20.
    auto surface = vt::user::GetWindowSurface(hwnd);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->width, 20);
    EXPECT_EQ(surface->height, 10);
    // Surface pixels hold red in the high colour byte, as 0x00RRGGBB, while RGB(255, 0, 0) puts
    // red in the lowest byte.
    const std::uint32_t white = 0x00FFFFFF, red = 0x00FF0000;
    // Hidden: nothing is painted.
    VtPumpFor(20);
    EXPECT_EQ(surface->At(5, 5), white);
    RECT part{0, 0, 10, 10};
    ValidateRect(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    // Validated again after showing, as showing can invalidate the whole window. Only the left
    // half is then pending, which the check at x = 15 depends on.
    ValidateRect(hwnd, nullptr);
    InvalidateRect(hwnd, &part, FALSE);
    UpdateWindow(hwnd);
    EXPECT_EQ(surface->At(2, 2), red);
    EXPECT_EQ(surface->At(15, 2), white);
    // Growing the window keeps the picture and invalidates all of it.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 30, 10, SWP_NOMOVE);
    EXPECT_EQ(vt::user::GetWindowSurface(hwnd)->width, 30);
    // Read before UpdateWindow, so this red is the kept picture and not a new paint.
    EXPECT_EQ(surface->At(2, 2), red);
    UpdateWindow(hwnd);
    EXPECT_EQ(surface->At(25, 5), red);
    DestroyWindow(hwnd);
}

TEST(Paint, GetDcDrawsIntoTheSurfaceAtOnce) {
    CWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr));
    CDC* dc = w.GetDC();
    ASSERT_NE(dc, nullptr);
    dc->FillSolidRect(0, 0, 4, 8, RGB(0, 0, 255));
    // No message is pumped between drawing and reading, so the pixels must be in the surface by
    // the time the DC is released.
    EXPECT_EQ(w.ReleaseDC(dc), 1);
    auto surface = vt::user::GetWindowSurface(w.m_hWnd);
    EXPECT_EQ(surface->At(1, 1), 0x000000FFu);
    // The fill covers x from 0 to 3, so this pixel keeps the white of a new surface.
    EXPECT_EQ(surface->At(6, 1), 0x00FFFFFFu);
}

}  // namespace
