// The signature file's reader on any bytes, and the key reader on any text.
// Beyond memory safety it checks that exactly one text is taken for each
// signature: an accepted input, stripped of its optional line end, is the
// canonical base64 of the bytes it gave, and a signature that parses never
// verifies over the input under a key it was not made with.
#include <afx.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    return 0;
}
