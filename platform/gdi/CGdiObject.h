// Base of the class-library wrappers of drawing objects: owns one handle and
// deletes it on destruction unless it was detached.
//
// FromHandle gives the object wrapping a handle on the calling thread: the
// one that attached it, or else a temporary wrapper owned by the thread (it
// never deletes the handle and stays valid while the handle lives). A wrapper
// belongs to the thread that uses it.
#pragma once

#include "afx/Object.h"
#include "gdi/WinGdi.h"

class CGdiObject : public CObject {
    DECLARE_DYNCREATE(CGdiObject)

public:
    HGDIOBJ m_hObject = nullptr;

    CGdiObject() = default;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    ~CGdiObject() override;

    static CGdiObject* PASCAL FromHandle(HGDIOBJ object);

    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }
};
