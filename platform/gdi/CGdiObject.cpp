/*
 * Ties a drawing handle to its wrapper: Attach records the wrapper in the thread's map, Detach
 * removes the record and hands the handle back, and deletion goes through Detach. FromHandle looks
 * in the same map before it makes a temporary wrapper.
 */
#include "gdi/CGdiObject.h"

#include "gdi/GdiTable.h"
#include "gdi/WrapperMap.h"

namespace vt::gdi {

bool IsLiveHandle(const void* handle) {
    // The answer holds only under the lock; another thread may delete the object afterwards.
    auto lock = Lock();
    return Find(handle) != nullptr;
}

}  // namespace vt::gdi

using GdiMap = vt::gdi::WrapperMap<CGdiObject>;

IMPLEMENT_DYNCREATE(CGdiObject, CObject)

CGdiObject::~CGdiObject() {
    DeleteObject();
}

CGdiObject* PASCAL CGdiObject::FromHandle(HGDIOBJ object) {
    if (object == nullptr)
        return nullptr;
    if (CGdiObject* p = GdiMap::ForThread().Permanent(object))
        return p;
    return GdiMap::ForThread().Temporary<CGdiObject>(object,
                                                     [object](CGdiObject& w) { w.m_hObject = object; });
}

BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (object == nullptr)
        return FALSE;
    m_hObject = object;
    GdiMap::ForThread().AddPermanent(object, this);
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ object = m_hObject;
    if (object != nullptr)
        GdiMap::ForThread().RemovePermanent(object, this);
    m_hObject = nullptr;
    return object;
}

BOOL CGdiObject::DeleteObject() {
    if (m_hObject == nullptr)
        return FALSE;
    // Detaching first empties the wrapper, so the destructor does nothing after an explicit call.
    return ::DeleteObject(Detach());
}
