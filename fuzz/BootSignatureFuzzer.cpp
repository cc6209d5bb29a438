// The signature file's reader on any bytes, the key reader on any text,
// and the release section of a boot file with its dates. Beyond memory
// safety it checks that exactly one text is taken for each signature: an
// accepted input, stripped of its optional line end, is the canonical
// base64 of the bytes it gave, and a signature that parses never verifies
// over the input under a key it was not made with. A key that is taken is
// never one under which the signatures anyone can make without a private
// key (S zero, R a point of small order) verify. Release numbers and
// EXPIRES times read back to the text they came from, and the date
// arithmetic gives every second in range back unchanged.
#include <afx.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BootInf.h"
#include "BootRelease.h"
#include "BootSignature.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "bootsig: %s\n", what);
        std::abort();
    }
}

std::string Base64(const BYTE* bytes, int n) {
    return std::string(CBootSignature::EncodeBase64(bytes, n));
}

std::string WithoutLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

std::string FreshPublicKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* pkey = nullptr;
    BYTE raw[CBootSignature::kKeyBytes];
    size_t n = sizeof raw;
    Check(ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &pkey) == 1 &&
              EVP_PKEY_get_raw_public_key(pkey, raw, &n) == 1,
          "cannot make a key");
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
    return Base64(raw, sizeof raw);
}

// The encodings of the points of small order, and the identity with its
// sign bit set: R values of the signatures anyone can make.
const char* const kSmallPoints[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "0100000000000000000000000000000000000000000000000000000000000080",
};

std::string FromHex(const char* hex) {
    std::string bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return bytes;
}

// The first 32 bytes of the input as a key: when it is taken, no forgery
// verifies over the input under it.
void CheckKeyBytes(const uint8_t* data, size_t size) {
    if (size < CBootSignature::kKeyBytes)
        return;
    if (!CBootSignature::IsAcceptableKey(data))
        return;
    CBootSignature keys;
    keys.LoadKeys(Base64(data, CBootSignature::kKeyBytes).c_str());
    for (const char* point : kSmallPoints) {
        const std::string forged = FromHex(point) + std::string(32, '\0');
        const std::string line = Base64(reinterpret_cast<const BYTE*>(forged.data()), 64) + "\n";
        Check(!keys.Verifies(data, static_cast<INT_PTR>(size), reinterpret_cast<const BYTE*>(line.data()),
                             static_cast<INT_PTR>(line.size())),
              "a forged signature verified under a key that was taken");
    }
}

// The text as a boot file, upper-cased as the starter reads it: its
// release section, and the text itself as a release number and a time.
void CheckRelease(const std::string& text) {
    std::string upper = text;
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    CBootInf boot(upper.c_str());
    CBootRelease release;
    CString refused;
    if (release.Read(boot, refused) == CBootRelease::kReadFine && release.m_bHasExpiry) {
        Check(release.m_nExpiry >= 0 && release.m_nExpiry <= 253402300799LL, "expiry out of range");
        LONGLONG again = -1;
        Check(CBootRelease::ParseExpiry(CBootRelease::FormatExpiry(release.m_nExpiry), again) &&
                  again == release.m_nExpiry,
              "expiry does not read back");
    }
    ULONGLONG serial = 0;
    if (CBootRelease::ParseSerial(text.c_str(), serial)) {
        const size_t digits = text.find_first_not_of('0');
        Check(std::to_string(serial) == (digits == std::string::npos ? "0" : text.substr(digits)),
              "release number not its digits");
    }
    LONGLONG seconds = 0;
    if (CBootRelease::ParseExpiry(text.c_str(), seconds))
        Check(std::string(CBootRelease::FormatExpiry(seconds)) == text, "time text not canonical");
    // Any second of the range, taken from the input, survives the trip
    // through the text.
    if (text.size() >= 8) {
        uint64_t raw = 0;
        std::memcpy(&raw, text.data(), 8);
        const LONGLONG second = static_cast<LONGLONG>(raw % 253402300800ULL);
        LONGLONG back = -1;
        Check(CBootRelease::ParseExpiry(CBootRelease::FormatExpiry(second), back) && back == second,
              "a second does not survive its text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    BYTE signature[CBootSignature::kSignatureBytes];
    if (CBootSignature::ParseSignatureFile(data, static_cast<INT_PTR>(size), signature))
        Check(Base64(signature, sizeof signature) == WithoutLineEnd(input), "signature text not canonical");

    // The key reader takes NUL-terminated text: the input up to its first NUL.
    const std::string text = input.substr(0, std::strlen(input.c_str()));
    BYTE key[CBootSignature::kKeyBytes];
    if (CBootSignature::ParseKey(text.c_str(), key))
        Check(Base64(key, sizeof key) == text, "key text not canonical");

    // The input as a signature file over itself, under a key made for this
    // run and under whatever keys the input names: it must never pass under
    // the fresh one, whose private half is thrown away at once.
    static const std::string kFreshKey = FreshPublicKey();
    CBootSignature keys;
    keys.LoadKeys(kFreshKey.c_str());
    Check(!keys.Verifies(data, static_cast<INT_PTR>(size), data, static_cast<INT_PTR>(size)),
          "a signature nobody made verified");
    keys.LoadKeys(text.c_str());
    keys.Verifies(data, static_cast<INT_PTR>(size), data, static_cast<INT_PTR>(size));

    CheckKeyBytes(data, size);
    CheckRelease(text);
    return 0;
}
