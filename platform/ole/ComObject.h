// ComObject: what a class factory needs of the objects it creates (controls,
// property pages). A new object holds one reference, which the factory
// drops after its QueryInterface. Used on the object's thread only.
#pragma once

#include "ole/Interfaces.h"

namespace vt::ole {

class ComObject {
public:
    virtual HRESULT InternalQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG InternalAddRef() = 0;
    virtual ULONG InternalRelease() = 0;

protected:
    ~ComObject() = default;
};

}  // namespace vt::ole
