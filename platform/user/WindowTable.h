// The process-wide table of windows (internal to platform/user).
//
// Handles are generational: an HWND packs a slot index and the slot's
// generation, and a slot's generation changes when its window is destroyed,
// so a stale handle never names a later window. The table lock guards the
// slots; a window's own fields are touched only by its owning thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gdi/Surface.h"
#include "user/WinUser.h"

class CWnd;

namespace vt::user {

class ThreadLoop;
struct WindowClass;

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<ThreadLoop> owner;
    const WindowClass* cls = nullptr;
    WNDPROC proc = nullptr;       // current procedure (CWndProc for CWnd windows)
    WNDPROC classProc = nullptr;  // the class's procedure, behind a CWnd
    CWnd* object = nullptr;       // attached CWnd, if any
    bool objectOwned = false;     // object is a wrapper made by CWnd::FromHandle
    HWND ownerWindow = nullptr;   // owner of a popup window
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;
    std::vector<HWND> children;  // top of the sibling order first
    RECT rect{};                 // in the parent's client coordinates
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::string text;
    bool invalid = false;
    bool erase = false;
    RECT invalidRect{};
    bool destroying = false;
    std::shared_ptr<gdi::Surface> surface;
    // State kept by a built-in class's procedure (the progress bar's range).
    LONG_PTR classData[4] = {};
    // For dialogs: set by EndDialog, read by the modal loop.
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
};

enum class PaintState { Done, Due, Waiting };

// Any thread.
bool WindowIsAlive(HWND hwnd);
std::shared_ptr<ThreadLoop> WindowOwner(HWND hwnd);

// Owning thread: the window, or nullptr with the last error set
// (ERROR_INVALID_WINDOW_HANDLE, or ERROR_ACCESS_DENIED for another thread's).
Window* OwnWindow(HWND hwnd);
// As OwnWindow, but another thread's window yields nullptr with its owner in
// *foreign (and no error set), in one look-up.
Window* OwnWindowOrOwner(HWND hwnd, std::shared_ptr<ThreadLoop>* foreign);

// Paint phase: Done (window gone or valid), Due (visible and invalid), or
// Waiting (invalid but hidden).
PaintState WindowPaintState(HWND hwnd);

// At thread end: removes the thread's remaining windows without messages.
void DestroyThreadWindowsSilently();

// Table operations used by window creation and destruction.
Window* AddWindow(std::unique_ptr<Window> window);
void RemoveWindow(HWND hwnd);

}  // namespace vt::user
