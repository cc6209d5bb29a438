#include "BootSignature.h"

#include <string.h>

#include <windows.h>

#include <openssl/evp.h>
#include <sodium.h>

namespace {

// The library picks its implementations once; it may be asked any number
// of times, from any thread.
BOOL SodiumReady() {
    return sodium_init() >= 0;
}

// Length of the padded base64 text of nBytes bytes.
int Base64Length(int nBytes) {
    // Each started group of 3 bytes takes 4 characters: 32 bytes give 4 * 11 = 44, 64 bytes give 4
    // * 22 = 88.
    return 4 * ((nBytes + 2) / 3);
}

BOOL IsKeySeparator(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == ',' || ch == ';';
}

}  // namespace

CBootSignature::CBootSignature() : m_nConfigured(0) {}

BOOL CBootSignature::DecodeBase64Line(const BYTE* pText, INT_PTR nText, BYTE* pOut, int nBytes) {
    if (pText == NULL || nText < 0)
        return FALSE;
    if (nText > 0 && pText[nText - 1] == '\n') {
        --nText;
        if (nText > 0 && pText[nText - 1] == '\r')
            --nText;
    }
    const int nLength = Base64Length(nBytes);
    if (nText != nLength)
        return FALSE;
    // EVP_DecodeBlock skips blanks around the text and yields the padding
    // as zero bytes; encoding the result again and comparing leaves exactly
    // one accepted text for each byte string.
    BYTE decoded[3 * ((kSignatureBytes + 2) / 3)];
    BYTE encoded[4 * ((kSignatureBytes + 2) / 3) + 1];
    // The local buffers are sized for kSignatureBytes, so a larger nBytes must be refused before
    // anything is decoded into them.
    if (nBytes <= 0 || nBytes > kSignatureBytes)
        return FALSE;
    // The count returned includes the padding's zero bytes: 33 for a 32-byte key, 66 for a 64-byte
    // signature.
    if (EVP_DecodeBlock(decoded, pText, nLength) != 3 * ((nBytes + 2) / 3))
        return FALSE;
    if (EVP_EncodeBlock(encoded, decoded, nBytes) != nLength || memcmp(encoded, pText, nLength) != 0)
        return FALSE;
    memcpy(pOut, decoded, static_cast<size_t>(nBytes));
    return TRUE;
}

CString CBootSignature::EncodeBase64(const BYTE* pBytes, int nBytes) {
    if (pBytes == NULL || nBytes <= 0)
        return CString();
    CByteArray text;
    // EVP_EncodeBlock writes a NUL after the text, hence the extra byte.
    text.SetSize(Base64Length(nBytes) + 1);
    int nLength = EVP_EncodeBlock(text.GetData(), pBytes, nBytes);
    return CString(reinterpret_cast<const char*>(text.GetData()), nLength > 0 ? nLength : 0);
}

BOOL CBootSignature::ParseSignatureFile(const BYTE* pText, INT_PTR nText, BYTE* pSignature) {
    return DecodeBase64Line(pText, nText, pSignature, kSignatureBytes);
}

CBootSignature::KeyText CBootSignature::ReadKey(LPCSTR pszKey, BYTE* pKey) {
    if (pszKey == NULL)
        return kKeyMalformed;
    INT_PTR nLength = static_cast<INT_PTR>(strlen(pszKey));
    // A line end is part of a signature file, not of a key's text.
    if (nLength > 0 && (pszKey[nLength - 1] == '\n' || pszKey[nLength - 1] == '\r'))
        return kKeyMalformed;
    if (!DecodeBase64Line(reinterpret_cast<const BYTE*>(pszKey), nLength, pKey, kKeyBytes))
        return kKeyMalformed;
    return IsAcceptableKey(pKey) ? kKeyGood : kKeyWeak;
}

BOOL CBootSignature::IsAcceptableKey(const BYTE* pKey) {
    // The check refuses encodings of a coordinate not below the field's
    // prime, the points of order 1, 2, 4 and 8 and every point with a part
    // outside the prime-order group.
    return pKey != NULL && SodiumReady() && crypto_core_ed25519_is_valid_point(pKey) == 1;
}

void CBootSignature::AddKey(LPCSTR pszKey) {
    // Counted before parsing, so a malformed key still makes IsRequired TRUE while giving Verifies
    // nothing to match.
    ++m_nConfigured;
    BYTE key[kKeyBytes];
    if (!ParseKey(pszKey, key))
        return;
    for (int i = 0; i < kKeyBytes; ++i)
        m_keys.Add(key[i]);
}

void CBootSignature::LoadKeys(LPCSTR pszKeys) {
    m_nConfigured = 0;
    m_keys.RemoveAll();
    if (pszKeys == NULL)
        return;
    const char* p = pszKeys;
    while (*p != '\0') {
        while (*p != '\0' && IsKeySeparator(*p))
            ++p;
        const char* pStart = p;
        while (*p != '\0' && !IsKeySeparator(*p))
            ++p;
        // Separators at the end of the text leave an empty piece, which must not count as a key.
        if (p > pStart)
            AddKey(CString(pStart, static_cast<int>(p - pStart)));
    }
}

void CBootSignature::LoadRootKeys() {
    m_nConfigured = 0;
    m_keys.RemoveAll();
    HKEY hKey = NULL;
    LONG lResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, KEY_READ, &hKey);
    if (lResult == ERROR_FILE_NOT_FOUND)
        return;
    if (lResult != ERROR_SUCCESS) {
        ++m_nConfigured;
        return;
    }
    for (DWORD dwIndex = 0;; ++dwIndex) {
        char szName[256];
        DWORD cchName = sizeof szName;
        BYTE data[128];
        // One byte is held back for the NUL written at data[cbData], as registry text may be
        // stored without one.
        DWORD cbData = sizeof data - 1;
        DWORD dwType = REG_NONE;
        lResult = RegEnumValueA(hKey, dwIndex, szName, &cchName, NULL, &dwType, data, &cbData);
        if (lResult == ERROR_NO_MORE_ITEMS)
            break;
        if (lResult != ERROR_SUCCESS || dwType != REG_SZ) {
            // A value too long to be a key, or not text: configured, and it
            // matches nothing.
            ++m_nConfigured;
            // ERROR_MORE_DATA concerns this value alone, so the next index is tried; another error
            // could repeat at each index and keep the loop running.
            if (lResult != ERROR_SUCCESS && lResult != ERROR_MORE_DATA)
                break;
            continue;
        }
        data[cbData] = 0;
        CString strKey(reinterpret_cast<const char*>(data));
        strKey.TrimLeft();
        strKey.TrimRight();
        AddKey(strKey);
    }
    RegCloseKey(hKey);
}

BOOL CBootSignature::Verifies(const BYTE* pData, INT_PTR nData, const BYTE* pSigFile, INT_PTR nSigFile,
                              CString* pstrKey) const {
    BYTE signature[kSignatureBytes];
    if (nData < 0 || !ParseSignatureFile(pSigFile, nSigFile, signature))
        return FALSE;
    static const BYTE kEmpty = 0;
    if (pData == NULL)
        pData = &kEmpty;
    if (!SodiumReady())
        return FALSE;
    BOOL bVerified = FALSE;
    // The library's verification refuses an S not below the group order, an
    // R of small order and a weak key on its own; the keys held were checked
    // when they were read as well.
    for (INT_PTR nAt = 0; !bVerified && nAt + kKeyBytes <= m_keys.GetSize(); nAt += kKeyBytes) {
        bVerified = crypto_sign_verify_detached(signature, pData, static_cast<unsigned long long>(nData),
                                                m_keys.GetData() + nAt) == 0;
        if (bVerified && pstrKey != NULL)
            *pstrKey = EncodeBase64(m_keys.GetData() + nAt, kKeyBytes);
    }
    return bVerified;
}
