// TypeLibrary: ITypeLib over a decoded type-library model, with ITypeInfo
// objects for its dispinterfaces and coclasses. Immutable after creation;
// reference counts are atomic, so the objects may be shared across threads.
// Internal to platform/ole; the public entry points are in TypeLibApi.h.
#pragma once

#include <memory>

#include "ole/OleInternal.h"
#include "ole/TypeLibModel.h"

namespace vt::ole {

// A new library object (one reference, owned by the caller).
ITypeLib* CreateTypeLibrary(tlb::Library model);
// The model behind a library made by CreateTypeLibrary, or nullptr for a
// foreign ITypeLib.
const tlb::Library* TypeLibraryModel(ITypeLib* lib);

}  // namespace vt::ole
