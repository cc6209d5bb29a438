// COleControlSite: the container's side of one hosted control. It is the
// control's client site and in-place site, and the sink of its events,
// which it hands to the event-sink map of the parent window. A site lives
// from CWnd::CreateControl until the control's window is destroyed; sites
// are found by the control's window. Used on the parent window's thread.
#pragma once

#include "ole/Interfaces.h"

class CWnd;

class COleControlSite {
public:
    // Creates, sites, activates and connects the control; on failure
    // returns nullptr with the error in *hr, having undone every step.
    static COleControlSite* Create(REFCLSID clsid, LPCSTR windowName, DWORD style, const RECT& rect,
                                   CWnd* parent, UINT id, HRESULT* hr);
    // The site of the control whose window is hwnd, or nullptr.
    static COleControlSite* FromWindow(HWND hwnd);

    HWND GetControlWindow() const;
    IUnknown* GetControlUnknown() const;
    IDispatch* GetDispatch() const;
    UINT GetID() const;

private:
    class Impl;
    explicit COleControlSite(Impl* impl) : impl_(impl) {}
    Impl* impl_;
};
