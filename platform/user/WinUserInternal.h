// Seams between the files of platform/user (internal).
#pragma once

#include <strings.h>

#include <string>

#include "user/WindowTable.h"

class CWnd;

namespace vt::user {

// Class names and registered message names compare without case.
struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

struct WindowClass {
    std::string name;
    WNDCLASSA info{};
    std::string menuName;
    ATOM atom = 0;
};

// Sets the thread's last error through the base folder's SetLastError.
void SetUserError(DWORD error);

// Visible itself and all its ancestors.
bool IsShown(const Window& window);

// Frees what a removed window still holds (the CWnd wrapper FromHandle made).
void ReleaseWindowObjects(Window& window);

// The window procedure behind every CWnd: routes to CWnd::WindowProc.
LRESULT CALLBACK CWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Creation of a window that is attached to `object` before WM_NCCREATE, so
// that its message map sees every message of the window.
HWND CreateWindowFor(CWnd* object, DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int cx, int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);

// The CWnd attached to a window, if any.
CWnd* AttachedObject(HWND hwnd);
void SetAttachedObject(HWND hwnd, CWnd* object);

// The procedure of the built-in progress-bar class.
LRESULT CALLBACK ProgressClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The procedure of a window's class, which CWnd::DefWindowProc calls.
WNDPROC ClassProcOf(HWND hwnd);

}  // namespace vt::user
