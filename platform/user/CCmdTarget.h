// CCmdTarget: the base of every class that receives messages. It holds the
// message-map machinery: each class with DECLARE_MESSAGE_MAP has a table of
// entries, walked derived class first and, within one table, in entry order.
//
// An entry names a range of messages and a thunk made by the entry macro; the
// thunk calls the handler with the documented arguments and says whether it
// took the message. Other folders add entry macros of their own (a thunk is
// any function of the AFX_MSG_THUNK type) and entry kinds other than window
// messages (nKind), which the window-message walk skips.
#pragma once

#include "afx/Object.h"
#include "user/WinUser.h"

class CCmdTarget;
struct AFX_EVENTSINKMAP;

// Handles one message for one entry: TRUE when the message was taken, with
// the handler's result in *pResult. The target may be deleted by the
// handler; the walk touches nothing after a thunk that returned TRUE.
typedef BOOL (*AFX_MSG_THUNK)(CCmdTarget* pTarget, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT* pResult);

// Kinds of entries; the window-message walk looks only at AfxEntryMessage.
enum AfxEntryKind : UINT {
    AfxEntryEnd = 0,
    AfxEntryMessage = 1,
    AfxEntryFirstOther = 0x100,  // free for other folders (verbs, ...)
};

struct AFX_MSGMAP_ENTRY {
    UINT nKind;
    UINT nMessage;      // first message of the range
    UINT nLastMessage;  // last message of the range, inclusive
    const void* pData;  // free for entry kinds other than messages
    AFX_MSG_THUNK pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define afx_msg

// In the class body.
#define DECLARE_MESSAGE_MAP()                            \
protected:                                               \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

// At namespace scope in one .cpp file of the class, followed by the entries
// and END_MESSAGE_MAP().
#define BEGIN_MESSAGE_MAP(theClass, baseClass)               \
    const AFX_MSGMAP* theClass::GetMessageMap() const {      \
        return GetThisMessageMap();                          \
    }                                                        \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() { \
        typedef theClass ThisClass;                          \
        typedef baseClass TheBaseClass;                      \
        static_assert(sizeof(ThisClass) > 0);                \
        static const AFX_MSGMAP_ENTRY vtMessageEntries[] = {
#define END_MESSAGE_MAP()                                                                        \
    { AfxEntryEnd, 0, 0, nullptr, nullptr }                                                      \
    }                                                                                            \
    ;                                                                                            \
    static const AFX_MSGMAP vtMessageMap = {&TheBaseClass::GetThisMessageMap, vtMessageEntries}; \
    return &vtMessageMap;                                                                        \
    }

// The thunk of an entry: `body` runs with `pThis` (the class of the map),
// `message`, `wParam`, `lParam` and `pResult` in scope and returns TRUE when
// it takes the message. For use by entry macros, here and in other folders.
#define VT_MSG_THUNK(body)                                                                           \
    [](CCmdTarget* vtTarget, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) -> BOOL { \
        ThisClass* pThis = static_cast<ThisClass*>(vtTarget);                                        \
        (void)pThis, (void)message, (void)wParam, (void)lParam, (void)pResult;                       \
        body                                                                                         \
    }

#define VT_MSG_ENTRY(first, last, body) \
    {AfxEntryMessage, (UINT)(first), (UINT)(last), nullptr, VT_MSG_THUNK(body)},

// LRESULT Handler(WPARAM, LPARAM)
#define ON_MESSAGE(msg, memberFxn) \
    VT_MSG_ENTRY(msg, msg, *pResult = pThis->memberFxn(wParam, lParam); return TRUE;)
// LRESULT Handler(WPARAM, LPARAM); `var` is a UINT holding the number
// RegisterWindowMessageA returned, read when a message arrives.
#define ON_REGISTERED_MESSAGE(var, memberFxn)                                      \
    VT_MSG_ENTRY(0xC000, 0xFFFF, if (message != (var) || (var) == 0) return FALSE; \
                 *pResult = pThis->memberFxn(wParam, lParam); return TRUE;)
// void Handler(); WM_COMMAND from a menu, accelerator or BN_CLICKED of `id`.
#define ON_COMMAND(id, memberFxn)                                                                         \
    VT_MSG_ENTRY(WM_COMMAND, WM_COMMAND, if (LOWORD(wParam) != (id) || HIWORD(wParam) != 0) return FALSE; \
                 pThis->memberFxn(); *pResult = 0; return TRUE;)
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND(id, memberFxn)

#define ON_WM_CREATE()                                                                                       \
    VT_MSG_ENTRY(WM_CREATE, WM_CREATE, *pResult = pThis->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam)); \
                 return TRUE;)
#define ON_WM_DESTROY() VT_MSG_ENTRY(WM_DESTROY, WM_DESTROY, pThis->OnDestroy(); *pResult = 0; return TRUE;)
#define ON_WM_NCDESTROY() \
    VT_MSG_ENTRY(WM_NCDESTROY, WM_NCDESTROY, pThis->OnNcDestroy(); *pResult = 0; return TRUE;)
#define ON_WM_CLOSE() VT_MSG_ENTRY(WM_CLOSE, WM_CLOSE, pThis->OnClose(); *pResult = 0; return TRUE;)
#define ON_WM_SIZE()                                                                                      \
    VT_MSG_ENTRY(                                                                                         \
        WM_SIZE, WM_SIZE,                                                                                 \
        pThis->OnSize(static_cast<UINT>(wParam), (int)(short)LOWORD(lParam), (int)(short)HIWORD(lParam)); \
        *pResult = 0; return TRUE;)
#define ON_WM_MOVE()                                                                                      \
    VT_MSG_ENTRY(WM_MOVE, WM_MOVE, pThis->OnMove((int)(short)LOWORD(lParam), (int)(short)HIWORD(lParam)); \
                 *pResult = 0; return TRUE;)
#define ON_WM_SHOWWINDOW()                                                                      \
    VT_MSG_ENTRY(WM_SHOWWINDOW, WM_SHOWWINDOW, pThis->OnShowWindow((BOOL)wParam, (UINT)lParam); \
                 *pResult = 0; return TRUE;)
#define ON_WM_TIMER()                                                                             \
    VT_MSG_ENTRY(WM_TIMER, WM_TIMER, pThis->OnTimer(static_cast<UINT_PTR>(wParam)); *pResult = 0; \
                 return TRUE;)
#define ON_WM_PAINT() VT_MSG_ENTRY(WM_PAINT, WM_PAINT, pThis->OnPaint(); *pResult = 0; return TRUE;)
// BOOL OnEraseBkgnd(CDC*); expands where CDC (platform/gdi) is complete.
#define ON_WM_ERASEBKGND()                                                                       \
    VT_MSG_ENTRY(WM_ERASEBKGND, WM_ERASEBKGND,                                                   \
                 *pResult = pThis->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))); \
                 return TRUE;)

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)

public:
    CCmdTarget();
    ~CCmdTarget() override;

    // Walks the message maps of this object's class and its bases, derived
    // first, entries in order, and runs the first entry that takes the
    // message. FALSE when none did. The object may be gone when TRUE returns.
    BOOL DispatchToMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    // The event-sink map of a control container (DECLARE_EVENTSINK_MAP of
    // platform/ole); a class without one has none.
    static const AFX_EVENTSINKMAP* PASCAL GetThisEventSinkMap() { return nullptr; }
    virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const { return nullptr; }

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};
