// VARIANT handling under the documented names. VariantClear frees what the
// variant owns (a BSTR, an interface reference); by-reference variants own
// nothing. VariantChangeType coerces between the scalar types, strings and
// booleans as documented: "True"/"False" and numbers as text, VT_BOOL as
// -1/0, with DISP_E_TYPEMISMATCH for text that is not a number and
// DISP_E_OVERFLOW for values out of range. Any thread.
#pragma once

#include "ole/Interfaces.h"

extern "C" {

void VariantInit(VARIANTARG* pvarg);
HRESULT VariantClear(VARIANTARG* pvarg);
// Clears pvargDest, then copies; a BSTR is duplicated, an interface is
// AddRef'ed, a by-reference variant is copied as a reference.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, but a by-reference source is copied as the value it
// refers to.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// pvargDest may equal pvarSrc. A by-reference source is read through its
// reference. vt must not carry VT_BYREF.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt);

}  // extern "C"
