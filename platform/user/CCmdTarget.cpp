/*
 * Routes a message to its handler by walking a chain of static tables, from the map the virtual
 * GetMessageMap returns up to the empty root map here, whose null base link ends the walk.
 */
#include "user/CCmdTarget.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

CCmdTarget::CCmdTarget() = default;

CCmdTarget::~CCmdTarget() = default;

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{AfxEntryEnd, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CCmdTarget::DispatchToMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT ignored = 0;
    if (pResult == nullptr)
        pResult = &ignored;
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nKind != AfxEntryEnd; ++entry) {
            // Both range ends are inclusive. A thunk may still decline by returning FALSE, and the
            // search then goes on with later entries and base maps.
            if (entry->nKind != AfxEntryMessage || message < entry->nMessage || message > entry->nLastMessage)
                continue;
            // `this` may be gone once a thunk has taken the message.
            if (entry->pfn(this, message, wParam, lParam, pResult))
                return TRUE;
        }
    }
    return FALSE;
}
