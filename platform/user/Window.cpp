// Window classes, windows, geometry, text and painting.

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/LastError.h"
#include "gdi/Surface.h"
#include "gdi/WinGdi.h"
#include "user/ThreadLoop.h"
#include "user/WinUserInternal.h"
#include "user/WindowSurface.h"

namespace vt::user {

namespace {

// A child created with the default size gets this size.
constexpr int kDefaultWidth = 300;
// Both default sizes are applied together, and only when cx is CW_USEDEFAULT; the caller's cy is
// then ignored.
constexpr int kDefaultHeight = 200;
// These give the desktop window's rectangle and the size of the surface GetDC makes for it.
constexpr LONG kDesktopWidth = 1024;
constexpr LONG kDesktopHeight = 768;

// The mutex guards the map and the atom counter. Entries are never erased and each class sits in
// its own heap block, so a WindowClass pointer stays valid after the lock is released; Window::cls
// relies on that.
struct ClassTable {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<WindowClass>, CaseLess> byName;
    // Each class takes the next atom. The eight built-in classes use 0xC000 to 0xC007, so the
    // first class a program registers gets 0xC008.
    ATOM nextAtom = 0xC000;
};

// Shared by the built-in classes that have no behaviour of their own here; text, erasing and
// closing all come from the default handling.
LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// WM_CLOSE is kept from DefWindowProcA, which would destroy the window at once. The cancel command
// is posted instead, so it is handled by a later retrieval and the dialog's own code decides how
// to end.
LRESULT CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // A dialog closes like Cancel was pressed.
        PostMessageA(hwnd, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Takes no lock: it is called only while Classes() builds the table, before another thread can
// reach it.
void AddBuiltIn(ClassTable& table, const char* name, WNDPROC proc) {
    auto cls = std::make_unique<WindowClass>();
    cls->name = name;
    cls->info.lpfnWndProc = proc;
    cls->atom = table.nextAtom++;
    // The key is a copy of the name. Moving the unique_ptr does not move the class object, so the
    // reference to cls->name holds during the call.
    table.byName.emplace(cls->name, std::move(cls));
}

// Leaked on purpose, like the window table.
ClassTable& Classes() {
    // A local static is initialised exactly once even when several threads arrive together, so no
    // caller sees a table with only some of the built-in classes.
    static ClassTable* table = [] {
        auto* t = new ClassTable;
        AddBuiltIn(*t, "Static", StaticProc);
        AddBuiltIn(*t, "Button", StaticProc);
        AddBuiltIn(*t, "msctls_progress32", ProgressClassProc);
        AddBuiltIn(*t, "Edit", StaticProc);
        AddBuiltIn(*t, "ListBox", StaticProc);
        AddBuiltIn(*t, "ComboBox", StaticProc);
        AddBuiltIn(*t, "ScrollBar", StaticProc);
        AddBuiltIn(*t, "#32770", DialogProc);
        return t;
    }();
    return *table;
}

// Accepts a name or a class atom and returns nullptr for an unknown one without setting an error;
// callers choose the error. The result is used after the lock is gone, which works because classes
// are never removed.
const WindowClass* FindClass(LPCSTR name) {
    ClassTable& table = Classes();
    std::lock_guard lock(table.mutex);
    if (name == nullptr)
        return nullptr;
    // An atom from RegisterClassA can be passed in place of the name pointer. It must be
    // recognised before the value is read as a string, and it needs a linear search because the
    // map is keyed by name.
    if (IS_INTRESOURCE(name)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (auto& [key, cls] : table.byName)
            if (cls->atom == atom)
                return cls.get();
        return nullptr;
    }
    auto it = table.byName.find(name);
    return it == table.byName.end() ? nullptr : it->second.get();
}

// The desktop is a Window whose owner is left empty, and the code below recognises it by that. Its
// surface also stays empty until GetDC first asks for it.
Window* Desktop() {
    static Window* desktop = [] {
        auto window = std::make_unique<Window>();
        window->rect = {0, 0, kDesktopWidth, kDesktopHeight};
        window->style = WS_VISIBLE;
        window->proc = DefWindowProcA;
        return AddWindow(std::move(window));
    }();
    return desktop;
}

// A window the calling thread may change: its own, never the desktop, which
// every thread shares.
Window* OwnMutable(HWND hwnd) {
    // OwnWindow lets the desktop through for reading, so the missing owner has to be tested here
    // before a change is allowed.
    Window* w = OwnWindow(hwnd);
    if (w != nullptr && !w->owner) {
        SetUserError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
}

LONG Width(const RECT& r) {
    return r.right - r.left;
}
LONG Height(const RECT& r) {
    return r.bottom - r.top;
}

// Moves the window's rectangle to 0,0 and keeps its size: {10,20,110,70} becomes {0,0,100,50}.
RECT ClientOf(const Window& window) {
    return {0, 0, Width(window.rect), Height(window.rect)};
}

// Keeps what fits of the old picture; new area is white.
void ResizeSurface(gdi::Surface& surface, int width, int height) {
    if (surface.width == width && surface.height == height)
        return;
    gdi::Surface resized(width, height);
    const int w = std::min(width, surface.width);
    const int h = std::min(height, surface.height);
    // Pixels lie row after row, so a change of width moves every row's start and rows are copied
    // one by one. Going from 300x200 to 100x250 copies 200 rows of 100 pixels; row 2 goes from
    // index 600 to index 200.
    for (int y = 0; y < h; ++y)
        std::copy_n(surface.pixels.begin() + static_cast<std::ptrdiff_t>(y) * surface.width, w,
                    resized.pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
    surface = std::move(resized);
}

// Screen position of a window's client origin.
POINT Origin(HWND hwnd) {
    POINT p{0, 0};
    // Each rectangle is relative to the parent, so the offsets are summed up the parent chain. A
    // child at 10,20 in a top-level window at 100,50 gives 110,70. Owner windows are not parents
    // and add nothing.
    while (hwnd != nullptr) {
        Window* w = OwnWindow(hwnd);
        if (w == nullptr || w == Desktop())
            break;
        p.x += w->rect.left;
        p.y += w->rect.top;
        hwnd = w->parent;
    }
    return p;
}

// Takes the window out of its parent's child list but leaves window.parent set. The caller must
// then overwrite that field, as SetParent does, or remove the window, as DestroyTree does.
void Unlink(Window& window) {
    if (window.parent == nullptr)
        return;
    if (Window* parent = OwnWindow(window.parent)) {
        auto& list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), window.handle), list.end());
    }
}

// Adds to the window's invalid area, clipped to the client area; a null rect means all of it.
// Nothing is painted here. Visibility is not checked, so a hidden window also keeps its invalid
// area.
void Invalidate(Window& window, const RECT* rect, bool erase) {
    if (!window.owner)
        return;  // the desktop is never painted
    RECT area = ClientOf(window);
    if (rect != nullptr && !IntersectRect(&area, &area, rect))
        return;
    if (IsRectEmpty(&area))
        return;
    if (window.invalid) {
        // One bounding rectangle stands for the whole invalid area, so it may cover more than was
        // asked: {0,0,10,10} and {50,50,60,60} together give {0,0,60,60}.
        UnionRect(&window.invalidRect, &window.invalidRect, &area);
    } else {
        window.invalidRect = area;
        window.invalid = true;
    }
    // A request to erase sticks until the window is painted or validated; a later call without
    // erase does not cancel it.
    window.erase = window.erase || erase;
    window.owner->MarkForPaint(window.handle);
}

// Sends WM_DESTROY to the window, destroys its children, sends WM_NCDESTROY, and only then removes
// the window. Message handlers can run any code, so the window is looked up again by handle after
// each send.
BOOL DestroyTree(HWND hwnd) {
    Window* window = OwnWindow(hwnd);
    if (window == nullptr)
        return FALSE;
    // A handler that destroys the same window again while this is under way gets TRUE, and the
    // messages are not sent a second time.
    if (window->destroying)
        return TRUE;
    window->destroying = true;
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    // Children are destroyed after their parent has seen WM_DESTROY.
    if (Window* again = OwnWindow(hwnd)) {
        // A copy is needed because each destroyed child erases itself from the parent's list
        // through Unlink.
        const std::vector<HWND> children = again->children;
        for (HWND child : children)
            DestroyTree(child);
    }
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    window = OwnWindow(hwnd);
    if (window == nullptr)
        return TRUE;
    window->owner->KillWindowTimers(hwnd);
    // Must come before RemoveWindow, since it still reads the window's parent and handle.
    Unlink(*window);
    RemoveWindow(hwnd);
    return TRUE;
}

}  // namespace

// Hands out a share of the picture, so the pixels last as long as the caller holds the pointer.
// The result is empty for a window the lookup refuses, and for the desktop before its first GetDC.
std::shared_ptr<gdi::Surface> GetWindowSurface(HWND hwnd) {
    Window* w = OwnWindow(hwnd);
    return w ? w->surface : nullptr;
}

void SetUserError(DWORD error) {
    ::SetLastError(error);
}

// Climbs from child to parent and fails at the first window without WS_VISIBLE. The climb ends at
// a window that has no parent or lacks WS_CHILD, so a hidden owner window does not matter. A
// parent that cannot be looked up counts as hidden.
bool IsShown(const Window& window) {
    const Window* w = &window;
    for (;;) {
        if ((w->style & WS_VISIBLE) == 0)
            return false;
        if (w->parent == nullptr || (w->style & WS_CHILD) == 0)
            return true;
        w = OwnWindow(w->parent);
        if (w == nullptr)
            return false;
    }
}

// The class procedure is stored at creation and is not changed by GWL_WNDPROC, so it stays
// reachable after the window has been subclassed.
WNDPROC ClassProcOf(HWND hwnd) {
    Window* window = OwnWindow(hwnd);
    return window ? window->classProc : nullptr;
}

CWnd* AttachedObject(HWND hwnd) {
    Window* window = OwnWindow(hwnd);
    return window ? window->object : nullptr;
}

// objectOwned is reset with every change, so a flag set for an earlier object cannot carry over to
// the new one. A handle the lookup refuses is ignored.
void SetAttachedObject(HWND hwnd, CWnd* object) {
    if (Window* window = OwnWindow(hwnd)) {
        window->object = object;
        window->objectOwned = false;
    }
}

// Builds the window, adds it to the table, then sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE
// in that order. Any of these handlers may destroy the window, so it is checked after each one,
// and the result is nullptr if it is gone.
HWND CreateWindowFor(CWnd* object, DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int cx, int cy, HWND parentHwnd, HMENU menu, HINSTANCE instance, LPVOID param) {
    const WindowClass* cls = FindClass(className);
    if (cls == nullptr) {
        SetUserError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    HWND parent = nullptr;
    HWND ownerWindow = nullptr;
    // The desktop given as parent counts as no parent. For other handles WS_CHILD decides whether
    // the handle becomes the parent or merely the owner.
    if (parentHwnd != nullptr && parentHwnd != Desktop()->handle) {
        if (OwnWindow(parentHwnd) == nullptr)
            return nullptr;
        ((style & WS_CHILD) ? parent : ownerWindow) = parentHwnd;
    } else if (style & WS_CHILD) {
        // A child needs a real parent, so both a null parent and the desktop end here.
        SetUserError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (cx == CW_USEDEFAULT) {
        cx = kDefaultWidth;
        cy = kDefaultHeight;
    }
    // Negative sizes become 0 before they reach the rectangle and the surface.
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);

    auto owned = std::make_unique<Window>();
    owned->owner = ThreadLoop::CurrentShared();
    owned->cls = cls;
    owned->classProc = cls->info.lpfnWndProc;
    // With an object attached, messages go to CWndProc from the very first one. classProc still
    // holds the class's own procedure, which CWnd::DefWindowProc calls.
    owned->proc = object ? CWndProc : cls->info.lpfnWndProc;
    owned->object = object;
    owned->instance = instance;
    owned->parent = parent;
    owned->ownerWindow = ownerWindow;
    owned->rect = {x, y, x + cx, y + cy};
    owned->style = style;
    owned->exStyle = exStyle;
    // For a child the menu argument carries the control id that GetDlgItem searches for.
    owned->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    owned->surface = std::make_shared<gdi::Surface>(cx, cy);
    // The table owns the window from here on. Later steps use the handle rather than this pointer,
    // because a handler may destroy the window.
    Window* window = AddWindow(std::move(owned));
    const HWND hwnd = window->handle;
    if (parent != nullptr) {
        auto& siblings = OwnWindow(parent)->children;
        // A new child goes to the front of the list, so it is the one GetWindow returns for
        // GW_CHILD and the first that GetDlgItem looks at.
        siblings.insert(siblings.begin(), hwnd);
    }

    // This structure lists cy before cx and y before x. It lives only during this call and points
    // at the caller's strings, so a handler that wants to keep them must copy them.
    CREATESTRUCTA cs{param,      instance,  menu,   parentHwnd, cy, cx, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    // A result of 0 refuses the window. DefWindowProcA returns TRUE, so a procedure that handles
    // WM_NCCREATE itself must return nonzero or pass it on.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) || !IsWindow(hwnd)) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // Only -1 refuses creation here; 0 and other results let it go on.
    if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1 || !IsWindow(hwnd)) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;
    // The size travels as two 16-bit halves with the width in the low one: 300 x 200 is sent as
    // 0x00C8012C.
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(cx, cy));
    if (!IsWindow(hwnd))
        return nullptr;
    SendMessageA(hwnd, WM_MOVE, 0, MAKELONG(x, y));
    if (Window* w = OwnWindow(hwnd))
        Invalidate(*w, nullptr, true);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

}  // namespace vt::user

using namespace vt::user;

extern "C" {

// Only string names can be registered. They compare without case, so "static" collides with the
// built-in "Static".
ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (wc == nullptr || wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName) ||
        wc->lpfnWndProc == nullptr) {
        SetUserError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ClassTable& table = Classes();
    std::lock_guard lock(table.mutex);
    // The test and the insertion happen under one lock, so two threads cannot both register the
    // same name.
    if (table.byName.contains(wc->lpszClassName)) {
        SetUserError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto cls = std::make_unique<WindowClass>();
    cls->name = wc->lpszClassName;
    cls->info = *wc;
    // An integer menu resource is not a string and must not be read as one; menuName then stays
    // empty.
    if (wc->lpszMenuName != nullptr && !IS_INTRESOURCE(wc->lpszMenuName))
        cls->menuName = wc->lpszMenuName;
    cls->info.lpszClassName = nullptr;  // the copy in `name` is the one that lasts
    cls->info.lpszMenuName = nullptr;
    cls->atom = table.nextAtom++;
    // Read before the move below, after which cls is empty.
    const ATOM atom = cls->atom;
    table.byName.emplace(cls->name, std::move(cls));
    return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
    // Classes stay registered for the life of the process: windows still
    // point at them, and the same name registered again must fail alike.
    if (FindClass(name) == nullptr) {
        SetUserError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR name, LPWNDCLASSA out) {
    const WindowClass* cls = FindClass(name);
    if (cls == nullptr || out == nullptr) {
        SetUserError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *out = cls->info;
    // The stored info holds no name pointer, so it is filled in from the class's own copy, which
    // lasts as long as the process.
    out->lpszClassName = cls->name.c_str();
    return TRUE;
}

// Without an object the window runs the class's own procedure directly.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int cx, int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowFor(nullptr, exStyle, className, windowName, style, x, y, cx, cy, parent, menu,
                           instance, param);
}

// The check through OwnMutable keeps the desktop and other threads' windows away from DestroyTree.
BOOL WINAPI DestroyWindow(HWND hwnd) {
    if (OwnMutable(hwnd) == nullptr)
        return FALSE;
    return DestroyTree(hwnd);
}

// Uses WindowIsAlive instead of OwnWindow because any thread may ask.
BOOL WINAPI IsWindow(HWND hwnd) {
    return hwnd != nullptr && WindowIsAlive(hwnd);
}

// True at any depth below the parent. A window is not its own child, and owner links do not count.
BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
    Window* w = OwnWindow(hwnd);
    while (w != nullptr && (w->style & WS_CHILD) && w->parent != nullptr) {
        if (w->parent == parent)
            return TRUE;
        w = OwnWindow(w->parent);
    }
    return FALSE;
}

HWND WINAPI GetDesktopWindow(void) {
    return Desktop()->handle;
}

// The style decides which link is reported: a child gives its parent, any other window its owner.
// Nullptr can therefore mean a plain top-level window as well as a failure.
HWND WINAPI GetParent(HWND hwnd) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return nullptr;
    return (w->style & WS_CHILD) ? w->parent : w->ownerWindow;
}

// Moves the window to the front of the new parent's children. The rectangle is left alone, so the
// same numbers now count from the new parent's origin. The style is not changed either.
HWND WINAPI SetParent(HWND child, HWND newParent) {
    Window* w = OwnMutable(child);
    if (w == nullptr)
        return nullptr;
    if (newParent == Desktop()->handle)
        newParent = nullptr;
    Window* np = newParent ? OwnWindow(newParent) : nullptr;
    if (newParent != nullptr && np == nullptr)
        return nullptr;
    // Unlink reads w->parent, so it has to run before the field is overwritten; the old value is
    // saved here for the result.
    const HWND old = w->parent;
    Unlink(*w);
    w->parent = newParent;
    if (np != nullptr)
        np->children.insert(np->children.begin(), child);
    // Nullptr means failure, so a window that had no parent reports the desktop.
    return old ? old : Desktop()->handle;
}

HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return nullptr;
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER)
        return w->ownerWindow;
    // Top-level windows are kept in no sibling order.
    Window* parent = w->parent ? OwnWindow(w->parent) : nullptr;
    if (parent == nullptr)
        return nullptr;
    const auto& list = parent->children;
    // The search relies on a window with a parent being in that parent's list; creation,
    // SetParent, SetWindowPos and Unlink keep the two in step.
    auto it = std::find(list.begin(), list.end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST:
            return list.front();
        case GW_HWNDLAST:
            return list.back();
        // With children A, B, C and hwnd B, next is C and previous is A. Past either end the
        // answer is nullptr.
        case GW_HWNDNEXT:
            return (it + 1) == list.end() ? nullptr : *(it + 1);
        case GW_HWNDPREV:
            return it == list.begin() ? nullptr : *(it - 1);
        default:
            SetUserError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

// Looks at direct children only. With duplicate ids the one nearest the front of the list wins.
HWND WINAPI GetDlgItem(HWND dlg, int id) {
    Window* w = OwnWindow(dlg);
    if (w == nullptr)
        return nullptr;
    for (HWND child : w->children)
        if (Window* c = OwnWindow(child); c && c->id == id)
            return child;
    SetUserError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
    Window* w = OwnWindow(hwnd);
    return w ? static_cast<int>(w->id) : 0;
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lParam) {
    Window* w = OwnWindow(parent);
    if (w == nullptr || fn == nullptr)
        return FALSE;
    // Depth first over a snapshot, so the callback may create or destroy.
    std::vector<HWND> all;
    // Children are pushed in reverse so that the first one is popped first. If the children are A
    // and B and A contains C, the order is A, C, B.
    std::vector<HWND> stack(w->children.rbegin(), w->children.rend());
    while (!stack.empty()) {
        HWND h = stack.back();
        stack.pop_back();
        all.push_back(h);
        if (Window* c = OwnWindow(h))
            stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
    }
    for (HWND h : all) {
        // An earlier callback may have destroyed this window after the snapshot was taken.
        if (!IsWindow(h))
            continue;
        // FALSE from the callback ends the walk, but the function still returns TRUE.
        if (!fn(h, lParam))
            break;
    }
    return TRUE;
}

// A result of 0 can be a stored value as well as a failure.
LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return 0;
    switch (index) {
        case GWL_STYLE:
            return static_cast<LONG>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(w->exStyle);
        case GWL_ID:
            return w->id;
        case GWL_USERDATA:
            return w->userData;
        case GWL_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWL_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        default:
            SetUserError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    Window* w = OwnMutable(hwnd);
    if (w == nullptr)
        return 0;
    const LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    switch (index) {
        case GWL_STYLE:
            // Only the bits change: no message is sent and nothing is invalidated. ShowWindow and
            // EnableWindow do the same for their bits with notification.
            w->style = static_cast<DWORD>(value);
            break;
        case GWL_EXSTYLE:
            w->exStyle = static_cast<DWORD>(value);
            break;
        case GWL_ID:
            w->id = value;
            break;
        case GWL_USERDATA:
            w->userData = value;
            break;
        case GWL_WNDPROC:
            // Replaces the current procedure only. The old one is returned so that the new
            // procedure can pass messages on through CallWindowProcA.
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWL_HINSTANCE:
            w->instance = reinterpret_cast<HINSTANCE>(value);
            break;
        default:
            SetUserError(ERROR_INVALID_PARAMETER);
            return 0;
    }
    return old;
}

// The value is narrowed to LONG, so on a 64-bit build pointers such as the window procedure need
// the Ptr form.
LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    // Callable from any thread; the shared pointer keeps the loop alive while its thread id is
    // read.
    auto owner = WindowOwner(hwnd);
    if (!owner) {
        SetUserError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = static_cast<DWORD>(getpid());
    return owner->ThreadId();
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr || rect == nullptr)
        return FALSE;
    *rect = ClientOf(*w);
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr || rect == nullptr)
        return FALSE;
    // The stored rectangle counts from the parent, so the position comes from Origin and only the
    // size from the rectangle. A child {10,20,60,50} in a window at 100,50 gives {110,70,160,100}.
    const POINT origin = Origin(hwnd);
    *rect = {origin.x, origin.y, origin.x + Width(w->rect), origin.y + Height(w->rect)};
    return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    Window* w = OwnMutable(hwnd);
    if (w == nullptr)
        return FALSE;
    WINDOWPOS pos{hwnd, after, x, y, std::max(cx, 0), std::max(cy, 0), flags};
    // Arguments that the flags switch off are replaced by the current values, so pos describes the
    // final rectangle in every case.
    if (flags & SWP_NOMOVE)
        pos.x = w->rect.left, pos.y = w->rect.top;
    if (flags & SWP_NOSIZE)
        pos.cx = Width(w->rect), pos.cy = Height(w->rect);
    // Both comparisons must be made before w->rect is overwritten below.
    const bool moved = pos.x != w->rect.left || pos.y != w->rect.top;
    const bool sized = pos.cx != Width(w->rect) || pos.cy != Height(w->rect);

    if (!(flags & SWP_NOZORDER) && w->parent != nullptr) {
        if (Window* parent = OwnWindow(w->parent)) {
            auto& list = parent->children;
            // The window leaves the list before its new place is searched, so it cannot be found
            // as its own neighbour.
            list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
            if (after == HWND_BOTTOM) {
                list.push_back(hwnd);
            } else {
                // HWND_TOP and the topmost values are not in the list, so they lead to the front.
                // Placing A after C in A, B, C first leaves B, C and then gives B, C, A.
                auto at = std::find(list.begin(), list.end(), after);
                list.insert(at == list.end() ? list.begin() : at + 1, hwnd);
            }
        }
    }
    w->rect = {pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    if (sized)
        ResizeSurface(*w->surface, pos.cx, pos.cy);
    if (flags & SWP_SHOWWINDOW)
        w->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW)
        w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    // A move alone invalidates nothing, because the window's picture stays on its own surface.
    if (!(flags & SWP_NOREDRAW) && (sized || (flags & SWP_SHOWWINDOW)))
        Invalidate(*w, nullptr, true);

    // The default handling of WM_WINDOWPOSCHANGED sends WM_SIZE and WM_MOVE
    // for what really changed.
    pos.flags = flags | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
    // Sent even when nothing changed; the flags then stop the default handling from sending
    // WM_SIZE or WM_MOVE. The handler may destroy the window, so w is not used afterwards.
    SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    // SWP_NOZORDER matters here: without it the null handle would be HWND_TOP and bring the window
    // to the front.
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
    if (OwnWindow(hwnd) == nullptr || p == nullptr)
        return FALSE;
    const POINT origin = Origin(hwnd);
    p->x += origin.x;
    p->y += origin.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
    if (OwnWindow(hwnd) == nullptr || p == nullptr)
        return FALSE;
    const POINT origin = Origin(hwnd);
    p->x -= origin.x;
    p->y -= origin.y;
    return TRUE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    if ((from != nullptr && OwnWindow(from) == nullptr) || (to != nullptr && OwnWindow(to) == nullptr))
        return 0;
    // A null window stands for desktop coordinates, whose origin is 0,0.
    const POINT a = from ? Origin(from) : POINT{0, 0};
    const POINT b = to ? Origin(to) : POINT{0, 0};
    // From a window at 110,70 to one at 100,50 the offset is 10,20, so the point 5,5 becomes
    // 15,25.
    const LONG dx = a.x - b.x;
    const LONG dy = a.y - b.y;
    for (UINT i = 0; points != nullptr && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // Windows with the same origin give a result of 0, just like a failure; clearing the error
    // lets the caller tell them apart.
    SetUserError(ERROR_SUCCESS);
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
    Window* w = OwnMutable(hwnd);
    if (w == nullptr)
        return FALSE;
    // This is the window's own bit, without its ancestors, unlike IsWindowVisible.
    const BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
    const bool show = cmd != SW_HIDE;
    if (show == static_cast<bool>(wasVisible))
        return wasVisible;
    // Sent before the style changes, so a handler still sees the old state. It may also destroy
    // the window, hence the new lookup.
    SendMessageA(hwnd, WM_SHOWWINDOW, show, 0);
    w = OwnWindow(hwnd);
    if (w == nullptr)
        return wasVisible;
    if (show) {
        w->style |= WS_VISIBLE;
        Invalidate(*w, nullptr, true);
    } else {
        w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    return wasVisible;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
    Window* w = OwnWindow(hwnd);
    return w != nullptr && IsShown(*w);
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = OwnMutable(hwnd);
    if (w == nullptr)
        return FALSE;
    // The result is the earlier disabled state, so nonzero means the window was disabled, not that
    // the call succeeded.
    const BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
        w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
        w->style |= WS_DISABLED;
    // The style is already updated when the handler runs, and the message is sent even if the
    // state did not change.
    SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
    Window* w = OwnWindow(hwnd);
    return w != nullptr && (w->style & WS_DISABLED) == 0;
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (OwnWindow(hwnd) == nullptr)
        return FALSE;
    // Going through the message lets the window's procedure see or replace the text; the default
    // handling copies it, and null becomes an empty text.
    return static_cast<BOOL>(SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int max) {
    // Emptied first, so the caller has a terminated string even when the window is refused.
    if (buffer != nullptr && max > 0)
        buffer[0] = '\0';
    if (OwnWindow(hwnd) == nullptr || buffer == nullptr || max <= 0)
        return 0;
    return static_cast<int>(
        SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buffer)));
}

int WINAPI GetWindowTextLengthA(HWND hwnd) {
    if (OwnWindow(hwnd) == nullptr)
        return 0;
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
    HWND item = GetDlgItem(dlg, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR buffer, int max) {
    HWND item = GetDlgItem(dlg, id);
    if (item == nullptr) {
        // GetWindowTextA is not reached for a missing item, so the buffer is emptied here to the
        // same effect.
        if (buffer != nullptr && max > 0)
            buffer[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(item, buffer, max));
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return 0;
    switch (message) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // Copies the title, since the structure lives only during creation. A missing or
            // integer name gives an empty text.
            w->text = (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) ? cs->lpszName : "";
            return TRUE;
        }
        case WM_SETTEXT:
            if (!w->owner)
                return FALSE;  // the shared desktop keeps its text
            w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            return TRUE;
        case WM_GETTEXT: {
            if (wParam == 0 || lParam == 0)
                return 0;
            auto* buffer = reinterpret_cast<char*>(lParam);
            // One byte is kept for the terminator: with text "Hello" and wParam 4, three
            // characters are copied, the buffer holds "Hel" and the result is 3.
            const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
            std::copy_n(w->text.data(), n, buffer);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(w->text.size());
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint validates the window. Without this pair a window that ignores WM_PAINT
            // would stay invalid and be offered the message again and again.
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            // Returning 0 without a brush or device context tells BeginPaint that the background
            // is still not erased.
            const HBRUSH brush = w->cls ? w->cls->info.hbrBackground : nullptr;
            if (brush == nullptr || wParam == 0)
                return 0;
            RECT client = ClientOf(*w);
            ::FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
            return 1;
        }
        case WM_WINDOWPOSCHANGED: {
            auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (pos == nullptr)
                return 0;
            // A procedure that handles WM_WINDOWPOSCHANGED without passing it on gets no WM_SIZE
            // or WM_MOVE from SetWindowPos. The size handler may destroy the window, so it is
            // checked again before the move.
            if (!(pos->flags & SWP_NOSIZE))
                SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(pos->cx, pos->cy));
            if (IsWindow(hwnd) && !(pos->flags & SWP_NOMOVE))
                SendMessageA(hwnd, WM_MOVE, 0, MAKELONG(pos->x, pos->y));
            return 0;
        }
        default:
            return 0;
    }
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return FALSE;
    // For the desktop the call succeeds but marks nothing.
    if (w->owner)
        Invalidate(*w, rect, erase != FALSE);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return FALSE;
    RECT covered;
    // The invalid area is one rectangle: it is validated when the given one
    // covers it all.
    if (rect == nullptr ||
        (IntersectRect(&covered, rect, &w->invalidRect) && EqualRect(&covered, &w->invalidRect))) {
        w->invalid = false;
        w->erase = false;
        SetRectEmpty(&w->invalidRect);
    }
    return TRUE;
}

// Only reports the area. The window stays invalid, and the erase argument is not used.
BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return FALSE;
    if (rect != nullptr) {
        if (w->invalid)
            *rect = w->invalidRect;
        else
            SetRectEmpty(rect);
    }
    return w->invalid ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return FALSE;
    // Sent straight to the procedure, ahead of posted messages. A hidden window is skipped and
    // keeps its invalid area for later.
    if (w->invalid && IsShown(*w))
        SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* update, HRGN, UINT flags) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return FALSE;
    if (flags & RDW_INVALIDATE)
        Invalidate(*w, update, (flags & RDW_ERASE) != 0);
    if (flags & RDW_VALIDATE)
        ValidateRect(hwnd, update);
    if (flags & RDW_UPDATENOW) {
        UpdateWindow(hwnd);
        if (flags & RDW_ALLCHILDREN) {
            // The paint handler may have destroyed the window or changed its children, so it is
            // looked up again and the list is copied.
            if (Window* again = OwnWindow(hwnd)) {
                const std::vector<HWND> children = again->children;
                for (HWND child : children)
                    RedrawWindow(child, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            }
        }
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    Window* w = OwnWindow(hwnd);
    if (w == nullptr || ps == nullptr)
        return nullptr;
    *ps = PAINTSTRUCT{};
    if (w->invalid)
        ps->rcPaint = w->invalidRect;
    // The erase flag is saved and the paint state cleared before WM_ERASEBKGND is sent, so an area
    // invalidated by that handler is kept for the next paint.
    const bool erase = w->erase;
    w->invalid = false;
    w->erase = false;
    SetRectEmpty(&w->invalidRect);
    ps->hdc = vt::gdi::CreateSurfaceDC(w->surface, ps->rcPaint);
    if (erase) {
        // fErase tells the painter that the background still needs erasing.
        ps->fErase = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) == 0;
    }
    return ps->hdc;
}

// The window was already validated by BeginPaint; what remains is to release the device context,
// so each BeginPaint needs its EndPaint.
BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (ps != nullptr && ps->hdc != nullptr)
        vt::gdi::ReleaseSurfaceDC(ps->hdc);
    return TRUE;
}

HDC WINAPI GetDC(HWND hwnd) {
    if (hwnd == nullptr)
        hwnd = Desktop()->handle;
    Window* w = OwnWindow(hwnd);
    if (w == nullptr)
        return nullptr;
    // Other windows get their surface at creation; only the desktop has none until now. Threads
    // that arrive during call_once wait until the surface is set.
    if (!w->owner) {
        // The desktop's picture is made once, by whichever thread asks first.
        static std::once_flag once;
        std::call_once(
            once, [w] { w->surface = std::make_shared<vt::gdi::Surface>(Width(w->rect), Height(w->rect)); });
    }
    return vt::gdi::CreateSurfaceDC(w->surface, ClientOf(*w));
}

int WINAPI ReleaseDC(HWND, HDC dc) {
    if (dc == nullptr)
        return 0;
    vt::gdi::ReleaseSurfaceDC(dc);
    return 1;
}

BOOL WINAPI SetRect(LPRECT r, int left, int top, int right, int bottom) {
    if (r == nullptr)
        return FALSE;
    *r = {left, top, right, bottom};
    return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT r) {
    return SetRect(r, 0, 0, 0, 0);
}

// Null, zero-sized and reversed rectangles all count as empty.
BOOL WINAPI IsRectEmpty(const RECT* r) {
    return r == nullptr || r->right <= r->left || r->bottom <= r->top;
}

BOOL WINAPI CopyRect(LPRECT dst, const RECT* src) {
    if (dst == nullptr || src == nullptr)
        return FALSE;
    *dst = *src;
    return TRUE;
}

BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
    if (r == nullptr)
        return FALSE;
    r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
    return TRUE;
}

BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
    if (r == nullptr)
        return FALSE;
    // Each side moves, so the size changes by twice the amount. Negative values shrink:
    // {0,0,10,10} with -2,-2 becomes {2,2,8,8}.
    r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy;
    return TRUE;
}

BOOL WINAPI IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (dst == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    // Built in a local first, so dst may be one of the inputs, as in Invalidate. Rectangles that
    // only touch do not intersect: {0,0,10,10} and {10,0,20,10} give left 10 and right 10, which
    // is empty.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

BOOL WINAPI UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (dst == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    // An empty rectangle adds nothing, whatever its coordinates; the other one is copied. When
    // both are empty, dst is emptied and the result is FALSE.
    if (IsRectEmpty(a))
        return IsRectEmpty(b) ? SetRectEmpty(dst) && FALSE : CopyRect(dst, b);
    if (IsRectEmpty(b))
        return CopyRect(dst, a);
    *dst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
    return TRUE;
}

BOOL WINAPI PtInRect(const RECT* r, POINT p) {
    // The right and bottom edges lie outside: {0,0,10,10} contains 9,9 but not 10,10.
    return r != nullptr && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
    // Null equals nothing, not even another null.
    return a != nullptr && b != nullptr && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

}  // extern "C"
