// Linked into every module (static library vt_module_stub). Modules export
// only their named entry points, so each module keeps its own copy of this
// function and of the state below.
#include "afx/ModuleState.h"
#include "base/Loader.h"

namespace {

// Any object of this module serves to find the module's handle.
const char moduleAnchor = 0;

}  // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState() {
    static AFX_MODULE_STATE state = [] {
        HINSTANCE self = nullptr;
        GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            &moduleAnchor, &self);
        return AFX_MODULE_STATE{self, self, TRUE, nullptr};
    }();
    return &state;
}
