// The texts of the component-model HRESULTs: one table.
#include "ole/OleError.h"

namespace {

// Turns an HRESULT into a fixed English sentence by searching a constant table from top to bottom.
// A code without a row gives nullptr, which callers must check before using the text as a string;
// ThrowDispatchError, for one, then keeps an empty description. Nothing is allocated or changed at
// run time, so concurrent lookups need no lock.
struct ErrorText {
    HRESULT hr;
    const char* text;
};

// Codes are compared whole, not by facility or severity, so a new code needs its own row. The
// order matters only for a repeated code, where the first row would win. The two success codes
// have rows too, so getting a text does not mean that the call failed.
const ErrorText kErrorTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "The operation completed with a false result."},
    {E_UNEXPECTED, "Catastrophic failure."},
    {E_NOTIMPL, "Not implemented."},
    {E_OUTOFMEMORY, "Not enough memory."},
    {E_INVALIDARG, "One or more arguments are invalid."},
    {E_NOINTERFACE, "No such interface supported."},
    {E_POINTER, "Invalid pointer."},
    {E_FAIL, "Unspecified error."},
    {E_ACCESSDENIED, "Access is denied."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "No named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    {TYPE_E_INVDATAREAD, "Error reading the type library."},
    {TYPE_E_UNSUPFORMAT, "The type library has an unsupported format."},
    {TYPE_E_REGISTRYACCESS, "Error accessing the registry for the type library."},
    {TYPE_E_LIBNOTREGISTERED, "Library not registered."},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found."},
    {TYPE_E_CANTLOADLIBRARY, "Error loading the type library."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation."},
    {CLASS_E_CLASSNOTAVAILABLE, "The class factory cannot supply the requested class."},
    {REGDB_E_READREGDB, "Could not read key from registry."},
    {REGDB_E_WRITEREGDB, "Could not write key to registry."},
    {REGDB_E_CLASSNOTREG, "Class not registered."},
    {CO_E_CLASSSTRING, "Invalid class string."},
    {CO_E_DLLNOTFOUND, "The module of the class could not be loaded."},
    {CO_E_ERRORINDLL, "The module of the class has no class-object entry point."},
    {SELFREG_E_TYPELIB, "The server could not register or unregister its type library."},
    {SELFREG_E_CLASS, "The server could not register or unregister its classes."},
    {CONNECT_E_CANNOTCONNECT, "The sink does not support the interface of the connection point."},
    {OLEOBJ_E_INVALIDVERB, "Invalid verb for the object."},
    {CTL_E_SETNOTSUPPORTED, "Property is read-only."},
    {CTL_E_GETNOTSUPPORTED, "Property is write-only."},
    {CTL_E_ILLEGALFUNCTIONCALL, "Invalid procedure call or argument."},
};

}  // namespace

// The returned pointer refers to a string literal: the caller must not free or modify it.
extern "C" const char* OleErrorText(HRESULT hr) {
    for (const ErrorText& e : kErrorTexts)
        if (e.hr == hr)
            return e.text;
    // There is no generic fallback text: 0x80070002, for example, has no row and ends here.
    return nullptr;
}
