// CPropExchange: the property exchange a control's DoPropExchange runs
// against, for loading from a stream, saving to one, or resetting to the
// defaults. PX_ functions exchange one property each.
//
// Stream layout (ours): "VTPX", the control's version, then one record per
// property: name length (WORD), name, VARTYPE (WORD), value (VT_BOOL and
// VT_I2: 2 bytes, VT_I4: 4 bytes, VT_BSTR: byte count DWORD + ANSI bytes).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "afx/String.h"
#include "ole/Interfaces.h"

class CPropExchange {
public:
    virtual ~CPropExchange() = default;

    BOOL IsLoading() const { return m_bLoading; }
    // The version read by ExchangeVersion (loading) or written (saving).
    DWORD GetVersion() const { return m_dwVersion; }

    // Saving writes dwVersionDefault. Loading reads the stored version into
    // dwVersionLoaded; with bConvert the control continues at the default
    // version. Resetting gives the default.
    virtual BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert);
    // pvProp points at a BOOL (VT_BOOL), LONG (VT_I4), SHORT (VT_I2) or
    // CString (VT_BSTR); pvDefault at the same type or is NULL.
    virtual BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp, const void* pvDefault) = 0;

protected:
    CPropExchange() = default;
    BOOL m_bLoading = FALSE;
    DWORD m_dwVersion = 0;
};

BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue);
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue, BOOL bDefault);
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue);
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue, LONG lDefault);
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, SHORT& sValue);
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, SHORT& sValue, SHORT sDefault);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue, LPCSTR lpszDefault);

namespace vt::ole {

// The three exchanges. Load reads the whole stream first; Save collects
// the records and writes them with Finish.
class PropExchangeLoad final : public CPropExchange {
public:
    // S_OK, or the error of a damaged stream (nothing is exchanged then).
    HRESULT Read(IStream* stream);
    BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) override;
    BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp, const void* pvDefault) override;

private:
    struct Record {
        VARTYPE vt;
        std::string bytes;
    };
    std::map<std::string, Record> records_;
};

class PropExchangeSave final : public CPropExchange {
public:
    BOOL ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) override;
    BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp, const void* pvDefault) override;
    HRESULT Finish(IStream* stream) const;
    std::size_t Size() const { return bytes_.size() + 8; }

private:
    std::string bytes_;
};

class PropExchangeReset final : public CPropExchange {
public:
    BOOL ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp, const void* pvDefault) override;
};

}  // namespace vt::ole
