/*
 * Checks bytes in memory or in a file against a SHA-256 digest written as hex. Both matchers first
 * have IsSha256Text vet the text, so the digit pairs they decode later need no range check. The
 * file version feeds a 64 KB buffer through an incremental context, so memory use does not grow
 * with the file.
 */
#include "Sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <windows.h>

#include <vector>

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
    // The bound is tested before each digit, so an overlong text is rejected at its 65th
    // character.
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
    // Two digits make one byte, high half first: "3f" gives 3 * 16 + 15 = 63.
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i)
        if (digest[i] != HexDigit(pszHex[2 * i]) * 16 + HexDigit(pszHex[2 * i + 1]))
            return FALSE;
    return TRUE;
}

BOOL FileMatchesSha256(LPCSTR pszPath, LPCSTR pszHex) {
    if (!IsSha256Text(pszHex))
        return FALSE;
    HANDLE hFile = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    EVP_MD_CTX* pContext = EVP_MD_CTX_new();
    BOOL bRead = pContext != NULL && EVP_DigestInit_ex(pContext, EVP_sha256(), NULL) == 1;
    std::vector<BYTE> buffer(65536);
    DWORD dwRead = 0;
    // A successful read of 0 bytes is the end of the file and leaves bRead TRUE; a failed read or
    // update makes it FALSE, so a partly hashed file cannot match.
    while (bRead &&
           (bRead = ReadFile(hFile, buffer.data(), static_cast<DWORD>(buffer.size()), &dwRead, NULL)) &&
           dwRead > 0)
        bRead = EVP_DigestUpdate(pContext, buffer.data(), dwRead) == 1;
    CloseHandle(hFile);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int nDigest = 0;
    BOOL bMatch = bRead && EVP_DigestFinal_ex(pContext, digest, &nDigest) == 1 && nDigest == sizeof digest;
    EVP_MD_CTX_free(pContext);
    for (int i = 0; bMatch && i < SHA256_DIGEST_LENGTH; ++i)
        if (digest[i] != HexDigit(pszHex[2 * i]) * 16 + HexDigit(pszHex[2 * i + 1]))
            bMatch = FALSE;
    return bMatch;
}
