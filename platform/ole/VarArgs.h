// Arguments of FireEvent and InvokeHelper: C variable arguments read per a
// VTS_ parameter string into dispatch arguments. Internal to platform/ole.
#pragma once

#include <cstdarg>
#include <vector>

#include "ole/Interfaces.h"

namespace vt::ole {

// One VARIANT per byte of params, in rgvarg order (the last argument
// first). By-value arguments are owned copies (a new BSTR from a
// LPCOLESTR, an AddRef'ed interface, a copied VARIANT from a const
// VARIANT*); by-reference arguments point at the caller's storage.
// The caller ends them with ClearArguments.
std::vector<VARIANT> ReadArguments(const char* params, va_list ap);
void ClearArguments(std::vector<VARIANT>& args);

}  // namespace vt::ole
