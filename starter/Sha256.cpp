#include "Sha256.h"

#include <openssl/sha.h>

namespace {

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

}  // namespace

BOOL IsSha256Text(LPCSTR pszHex) {
    if (pszHex == NULL)
        return FALSE;
    int n = 0;
    for (; pszHex[n] != '\0'; ++n)
        if (n >= 2 * SHA256_DIGEST_LENGTH || HexDigit(pszHex[n]) < 0)
            return FALSE;
    return n == 2 * SHA256_DIGEST_LENGTH;
}

BOOL MatchesSha256(const BYTE* pData, INT_PTR nLength, LPCSTR pszHex) {
    if (!IsSha256Text(pszHex) || nLength < 0)
        return FALSE;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    static const unsigned char kEmpty = 0;
    SHA256(pData != NULL ? pData : &kEmpty, static_cast<size_t>(nLength), digest);
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i)
        if (digest[i] != HexDigit(pszHex[2 * i]) * 16 + HexDigit(pszHex[2 * i + 1]))
            return FALSE;
    return TRUE;
}
