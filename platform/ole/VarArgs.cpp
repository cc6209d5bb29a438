/*
 * Walks a parameter string byte by byte, taking the matching C argument off the va_list and
 * storing it in a VARIANT. The result owns its strings and interface references until
 * ClearArguments releases them.
 */
#include "ole/VarArgs.h"

#include <cstring>

#include "ole/Variant.h"

namespace vt::ole {

std::vector<VARIANT> ReadArguments(const char* params, va_list ap) {
    std::size_t n = params != nullptr ? std::strlen(params) : 0;
    std::vector<VARIANT> args(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Filled from the back: with three parameters, the first lands in args[2] and the last in
        // args[0].
        VARIANT& v = args[n - 1 - i];
        VariantInit(&v);
        auto code = static_cast<BYTE>(params[i]);
        // Bit 0x40 marks by-reference: 0x43 becomes VT_BYREF | VT_I4, and only the pointer is
        // stored.
        if ((code & 0x40) != 0) {
            v.vt = static_cast<VARTYPE>(VT_BYREF | (code & ~0x40));
            v.byref = va_arg(ap, void*);
            continue;
        }
        v.vt = code;
        switch (code) {
            case VT_I2:
                // Variadic calls promote small integers to int and float to double, so those types
                // must be read here.
                v.iVal = static_cast<SHORT>(va_arg(ap, int));
                break;
            case VT_I4:
                v.lVal = va_arg(ap, LONG);
                break;
            case VT_UI1:
                v.bVal = static_cast<BYTE>(va_arg(ap, int));
                break;
            case VT_BOOL:
                v.boolVal = va_arg(ap, BOOL) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case VT_ERROR:
                v.scode = va_arg(ap, SCODE);
                break;
            case VT_R4:
                v.fltVal = static_cast<FLOAT>(va_arg(ap, double));
                break;
            case VT_R8:
            case VT_DATE:
                v.dblVal = va_arg(ap, double);
                break;
            case VT_BSTR:
                v.bstrVal = SysAllocString(va_arg(ap, LPCOLESTR));
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                v.punkVal = va_arg(ap, IUnknown*);
                if (v.punkVal != nullptr)
                    v.punkVal->AddRef();
                break;
            case VT_VARIANT: {
                const VARIANT* src = va_arg(ap, const VARIANT*);
                // Drops the VT_VARIANT tag set above, since VariantCopy clears its destination
                // first; a null source stays VT_EMPTY.
                VariantInit(&v);
                if (src != nullptr)
                    VariantCopy(&v, src);
                break;
            }
            default:
                v.vt = VT_EMPTY;
                break;
        }
    }
    return args;
}

void ClearArguments(std::vector<VARIANT>& args) {
    for (VARIANT& v : args)
        VariantClear(&v);
}

}  // namespace vt::ole
