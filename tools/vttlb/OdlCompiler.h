// The compiler from a type library's declarative source (.odl) to the
// model of ole/TypeLibModel.h, a build-time tool's code: vttlb writes the
// model's binary form for a module's TYPELIB resource.
//
// Source format (ODL-like; // and /* */ comments, #include and importlib
// lines are ignored):
//
//   [ uuid(<guid>), version(1.0), helpstring("..."), helpfile("x.hlp"),
//     lcid(0x409), control ]
//   library NAME {
//     [ uuid(<guid>), helpstring("..."), hidden ]
//     dispinterface _DName {
//       properties:
//         [id(1)] boolean Flag;
//         [id(3), readonly, helpstring("...")] BSTR Text;
//       methods:
//         [id(4)] long Call(long lValue, BSTR* pbstrText, long* plOut);
//         [id(DISPID_ABOUTBOX)] void AboutBox();
//     };
//     [ uuid(<guid>), helpstring("..."), control, noncreatable ]
//     coclass NAME { [default] dispinterface _DName;
//                    [default, source] dispinterface _DNameEvents; };
//   };
//
// Types: boolean/VARIANT_BOOL, short, long, float, double, BSTR, VARIANT,
// IDispatch*, IUnknown*, SCODE, DATE, CURRENCY, unsigned char, void; a
// trailing * makes a parameter by-reference. A dispinterface is always
// dispatchable; a coclass is creatable unless noncreatable.
#pragma once

#include <optional>
#include <string_view>

#include "ole/TypeLibModel.h"

namespace vt::ole::tlb {

// Compiles source text. On failure returns nullopt and fills *error.
std::optional<Library> Compile(std::string_view source, Error* error);

}  // namespace vt::ole::tlb
