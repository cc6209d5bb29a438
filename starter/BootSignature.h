// CBootSignature: the check that a boot INF file comes from a publisher the
// machine trusts. The publisher signs the boot file's bytes exactly as they
// are served with an Ed25519 key and places the signature beside it: the boot
// file's URL with ".sig" appended, holding one line of base64 text of the
// 64-byte signature. The trusted keys are the values of
// HKEY_LOCAL_MACHINE\SOFTWARE\Vantorel\Starter\TrustedKeys, each the base64
// text of a 32-byte Ed25519 public key; a container may instead name the keys
// for its own control's runs (LoadKeys). With no key configured boot files
// are taken as they come.
//
// Weak keys are no keys: a public key that is not the canonical encoding of
// a point of the curve's prime-order group (the small-order points among
// them, under which one forged signature verifies for any text) is refused
// wherever a key is read, and counts as a configured key that matches
// nothing. Signatures must be canonical too (S below the group order, R not
// of small order).
//
// Only BootSignature.cpp sees the cryptography libraries. Not thread-safe; the
// starter keeps one per control, used on the control's thread.
#pragma once

#include <afx.h>

// The registry key, under HKEY_LOCAL_MACHINE, whose values are trusted keys.
#define VTSTARTER_TRUSTED_KEYS "SOFTWARE\\Vantorel\\Starter\\TrustedKeys"
// Appended to the boot file's path, before any query, to name its signature
// (CBootUrl::SignatureUrl).
#define VTSTARTER_SIGNATURE_SUFFIX ".sig"

class CBootSignature {
public:
    enum { kSignatureBytes = 64, kKeyBytes = 32 };
    // What a public key's text holds (ReadKey).
    enum KeyText { kKeyGood = 0, kKeyMalformed = 1, kKeyWeak = 2 };

    CBootSignature();

    // Forgets the keys held, then takes the values of the trusted-keys key of
    // the platform root's registry. A registry that cannot be read counts as
    // one key configured that matches nothing, so no boot file passes.
    void LoadRootKeys();
    // Forgets the keys held, then takes the base64 keys of pszKeys,
    // separated by blanks, commas or semicolons.
    void LoadKeys(LPCSTR pszKeys);
    // TRUE when at least one key is configured, also one that is not a valid
    // key: boot files must then carry a signature that verifies.
    BOOL IsRequired() const { return m_nConfigured > 0; }
    // TRUE when the signature file (its bytes as served) holds a signature
    // of the nData bytes at pData under one of the keys; pstrKey, when
    // given, then gets the base64 text of that key.
    BOOL Verifies(const BYTE* pData, INT_PTR nData, const BYTE* pSigFile, INT_PTR nSigFile,
                  CString* pstrKey = NULL) const;

    // A signature file's text: base64 of exactly 64 bytes in its one
    // canonical form (padded), optionally followed by one LF or CR LF.
    // Anything else is refused.
    static BOOL ParseSignatureFile(const BYTE* pText, INT_PTR nText, BYTE* pSignature);
    // A public key's text: base64 of exactly 32 bytes, canonical, nothing
    // around it, naming a key IsAcceptableKey takes. pKey gets the bytes
    // whenever the text is base64 of 32 bytes, also of a weak key.
    static KeyText ReadKey(LPCSTR pszKey, BYTE* pKey);
    // ReadKey gives kKeyGood.
    static BOOL ParseKey(LPCSTR pszKey, BYTE* pKey) { return ReadKey(pszKey, pKey) == kKeyGood; }
    // TRUE when the 32 bytes are the canonical encoding of a point of the
    // prime-order group other than the identity: the only public keys an
    // honest key pair has.
    static BOOL IsAcceptableKey(const BYTE* pKey);
    // Base64 text of nBytes bytes of canonical form, optionally followed by
    // one line end, into pOut.
    static BOOL DecodeBase64Line(const BYTE* pText, INT_PTR nText, BYTE* pOut, int nBytes);
    // The canonical (padded) base64 text of nBytes bytes.
    static CString EncodeBase64(const BYTE* pBytes, int nBytes);

private:
    void AddKey(LPCSTR pszKey);

    // Values configured, the ones that are no valid key included.
    int m_nConfigured;
    // The valid keys, kKeyBytes each, one after the other.
    CByteArray m_keys;
};
