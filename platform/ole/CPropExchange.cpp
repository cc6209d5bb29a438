/*
 * Moves a control's properties to and from a tagged little-endian byte format. The PX_ functions
 * turn typed variables into a VARTYPE and untyped pointers, and the exchange object behind the
 * virtual call decides what happens: loading looks records up by name, saving appends them to a
 * buffer, resetting copies defaults. When loading, Read must succeed before the first property is
 * exchanged. When saving, Finish comes after the last one, because the header carries the total
 * size of the records.
 */
#include "ole/CPropExchange.h"

#include <cstring>

namespace {

const char kMagic[4] = {'V', 'T', 'P', 'X'};

void PutU16(std::string& out, WORD v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void PutU32(std::string& out, DWORD v) {
    PutU16(out, static_cast<WORD>(v));
    PutU16(out, static_cast<WORD>(v >> 16));
}
// Assembles the value from the highest byte down, so the bytes 78 56 34 12 give 0x12345678.
// Callers make sure that four bytes exist at pos.
DWORD GetU32(const std::string& in, std::size_t pos) {
    DWORD v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[pos + static_cast<std::size_t>(i)]);
    return v;
}
WORD GetU16(const std::string& in, std::size_t pos) {
    return static_cast<WORD>(static_cast<unsigned char>(in[pos]) |
                             (static_cast<unsigned char>(in[pos + 1]) << 8));
}

HRESULT ReadAll(IStream* stream, void* buf, ULONG size) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buf, size, &got);
    if (FAILED(hr))
        return hr;
    // A stream may report success with fewer bytes than asked for, so a short read is turned into
    // an error here.
    return got == size ? S_OK : STG_E_READFAULT;
}

}  // namespace

// Serves the reset exchange, which does not override it: no version is stored anywhere, so the
// default counts as the loaded one.
BOOL CPropExchange::ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL) {
    dwVersionLoaded = dwVersionDefault;
    m_dwVersion = dwVersionDefault;
    return TRUE;
}

namespace vt::ole {

HRESULT PropExchangeLoad::Read(IStream* stream) {
    m_bLoading = TRUE;
    if (stream == nullptr)
        return E_POINTER;
    // Four bytes each for the magic, the version and the total size of the records.
    char head[12];
    HRESULT hr = ReadAll(stream, head, sizeof head);
    if (FAILED(hr))
        return hr;
    if (std::memcmp(head, kMagic, 4) != 0)
        return STG_E_READFAULT;
    std::string h(head, sizeof head);
    m_dwVersion = GetU32(h, 4);
    DWORD size = GetU32(h, 8);
    // The records are bounded by the size the writer stored.
    if (size > (1u << 24))
        return STG_E_READFAULT;
    std::string body(size, '\0');
    hr = ReadAll(stream, body.data(), size);
    if (FAILED(hr))
        return hr;
    std::size_t pos = 0;
    // A VT_I4 record named Width takes 13 bytes: 2 for the name length, 5 for the name, 2 for the
    // type and 4 for the value. The last record must end exactly where the body ends; one that is
    // cut short fails a bounds check below.
    while (pos < body.size()) {
        if (pos + 2 > body.size())
            return STG_E_READFAULT;
        WORD nameLen = GetU16(body, pos);
        pos += 2;
        // The extra 2 covers the type word that is read right after the name.
        if (pos + nameLen + 2 > body.size())
            return STG_E_READFAULT;
        std::string name = body.substr(pos, nameLen);
        pos += nameLen;
        Record rec;
        rec.vt = GetU16(body, pos);
        pos += 2;
        std::size_t len = 0;
        switch (rec.vt) {
            case VT_BOOL:
            case VT_I2:
                len = 2;
                break;
            case VT_I4:
                len = 4;
                break;
            case VT_BSTR:
                if (pos + 4 > body.size())
                    return STG_E_READFAULT;
                len = GetU32(body, pos);
                pos += 4;
                break;
            // The length of an unknown type cannot be told, so the start of the next record could
            // not be found either.
            default:
                return STG_E_READFAULT;
        }
        if (pos + len > body.size())
            return STG_E_READFAULT;
        rec.bytes = body.substr(pos, len);
        pos += len;
        // When a name occurs twice, the later record wins.
        records_[name] = rec;
    }
    return S_OK;
}

BOOL PropExchangeLoad::ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL bConvert) {
    dwVersionLoaded = m_dwVersion;
    // This changes what GetVersion reports; dwVersionLoaded still tells the control which stored
    // version it is reading.
    if (bConvert)
        m_dwVersion = dwVersionDefault;
    return TRUE;
}

BOOL PropExchangeLoad::ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp, const void* pvDefault) {
    auto it = records_.find(pszPropName);
    // A record of another type counts as missing: a stored VT_I2 requested as VT_I4 gives the
    // default, not a converted value. The type match also means that the fixed-width reads below
    // find enough bytes, since Read sized them by type.
    if (it == records_.end() || it->second.vt != vtProp) {
        // Missing: the default, when there is one.
        PropExchangeReset reset;
        return pvDefault != nullptr ? reset.ExchangeProp(pszPropName, vtProp, pvProp, pvDefault) : FALSE;
    }
    const std::string& b = it->second.bytes;
    switch (vtProp) {
        case VT_BOOL:
            *static_cast<BOOL*>(pvProp) = GetU16(b, 0) != 0;
            break;
        case VT_I2:
            *static_cast<SHORT*>(pvProp) = static_cast<SHORT>(GetU16(b, 0));
            break;
        case VT_I4:
            *static_cast<LONG*>(pvProp) = static_cast<LONG>(GetU32(b, 0));
            break;
        case VT_BSTR:
            *static_cast<CString*>(pvProp) = CString(b.data(), static_cast<int>(b.size()));
            break;
        default:
            return FALSE;
    }
    return TRUE;
}

BOOL PropExchangeSave::ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL) {
    dwVersionLoaded = dwVersionDefault;
    m_dwVersion = dwVersionDefault;
    return TRUE;
}

BOOL PropExchangeSave::ExchangeProp(LPCSTR pszPropName, VARTYPE vtProp, void* pvProp, const void*) {
    std::size_t nameLen = std::strlen(pszPropName);
    if (nameLen > 0xFFFF)
        return FALSE;
    // The record is built apart and appended at the end, so an unsupported type leaves bytes_
    // unchanged.
    std::string rec;
    PutU16(rec, static_cast<WORD>(nameLen));
    rec.append(pszPropName, nameLen);
    PutU16(rec, vtProp);
    switch (vtProp) {
        case VT_BOOL:
            // Two bytes are stored, so the value is first reduced to 1 or 0; a BOOL of 0x10000
            // would otherwise be cut to zero.
            PutU16(rec, *static_cast<BOOL*>(pvProp) != 0 ? 1 : 0);
            break;
        case VT_I2:
            PutU16(rec, static_cast<WORD>(*static_cast<SHORT*>(pvProp)));
            break;
        case VT_I4:
            PutU32(rec, static_cast<DWORD>(*static_cast<LONG*>(pvProp)));
            break;
        case VT_BSTR: {
            const CString& s = *static_cast<CString*>(pvProp);
            PutU32(rec, static_cast<DWORD>(s.GetLength()));
            rec.append(static_cast<LPCSTR>(s), static_cast<std::size_t>(s.GetLength()));
            break;
        }
        default:
            return FALSE;
    }
    bytes_ += rec;
    return TRUE;
}

HRESULT PropExchangeSave::Finish(IStream* stream) const {
    if (stream == nullptr)
        return E_POINTER;
    std::string out(kMagic, 4);
    PutU32(out, m_dwVersion);
    PutU32(out, static_cast<DWORD>(bytes_.size()));
    out += bytes_;
    ULONG written = 0;
    HRESULT hr = stream->Write(out.data(), static_cast<ULONG>(out.size()), &written);
    if (FAILED(hr))
        return hr;
    return written == out.size() ? S_OK : STG_E_WRITEFAULT;
}

BOOL PropExchangeReset::ExchangeProp(LPCSTR, VARTYPE vtProp, void* pvProp, const void* pvDefault) {
    // Without a default the variable keeps its value and the call succeeds, whereas loading
    // returns FALSE for a missing record that has no default.
    if (pvDefault == nullptr)
        return TRUE;
    switch (vtProp) {
        case VT_BOOL:
            *static_cast<BOOL*>(pvProp) = *static_cast<const BOOL*>(pvDefault);
            break;
        case VT_I2:
            *static_cast<SHORT*>(pvProp) = *static_cast<const SHORT*>(pvDefault);
            break;
        case VT_I4:
            *static_cast<LONG*>(pvProp) = *static_cast<const LONG*>(pvDefault);
            break;
        // The default is a plain C string, as PX_String passes it, not a CString.
        case VT_BSTR:
            *static_cast<CString*>(pvProp) = static_cast<LPCSTR>(pvDefault);
            break;
        default:
            return FALSE;
    }
    return TRUE;
}

}  // namespace vt::ole

BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue) {
    return pPX->ExchangeProp(pszPropName, VT_BOOL, &bValue, nullptr);
}
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue, BOOL bDefault) {
    return pPX->ExchangeProp(pszPropName, VT_BOOL, &bValue, &bDefault);
}
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue) {
    return pPX->ExchangeProp(pszPropName, VT_I4, &lValue, nullptr);
}
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue, LONG lDefault) {
    return pPX->ExchangeProp(pszPropName, VT_I4, &lValue, &lDefault);
}
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, SHORT& sValue) {
    return pPX->ExchangeProp(pszPropName, VT_I2, &sValue, nullptr);
}
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, SHORT& sValue, SHORT sDefault) {
    return pPX->ExchangeProp(pszPropName, VT_I2, &sValue, &sDefault);
}
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue) {
    return pPX->ExchangeProp(pszPropName, VT_BSTR, &strValue, nullptr);
}
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue, LPCSTR lpszDefault) {
    // A null default is replaced by a literal, so that ExchangeProp still sees a default; passing
    // null would select the behaviour of the overload without one.
    return pPX->ExchangeProp(pszPropName, VT_BSTR, &strValue, lpszDefault != nullptr ? lpszDefault : "");
}
