// Ed25519 keys and boot file signatures made in the test process, with the
// same library the starter verifies with, and the root's trusted keys.
#pragma once

#include <windows.h>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "BootSignature.h"

namespace starter_test {

inline std::string Base64(const std::string& bytes) {
    return std::string(CBootSignature::EncodeBase64(reinterpret_cast<const BYTE*>(bytes.data()),
                                                    static_cast<int>(bytes.size())));
}

// A fresh key pair.
class SigningKey {
public:
    SigningKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* made = nullptr;
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &made) != 1)
            throw std::runtime_error("no Ed25519 key");
        EVP_PKEY_CTX_free(ctx);
        key_.reset(made);
    }

    // The public key as the registry holds it.
    std::string PublicBase64() const {
        std::string raw(32, '\0');
        size_t n = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &n);
        return Base64(raw);
    }

    // The private key as some tools write it: base64 of the 32-byte seed
    // followed by the public key.
    std::string SeedAndPublicBase64() const {
        std::string seed(32, '\0');
        std::string pub(32, '\0');
        size_t n = seed.size();
        EVP_PKEY_get_raw_private_key(key_.get(), reinterpret_cast<unsigned char*>(seed.data()), &n);
        n = pub.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(pub.data()), &n);
        return Base64(seed + pub);
    }

    // The 64 signature bytes over `bytes`.
    std::string SignRaw(const std::string& bytes) const {
        std::string sig(64, '\0');
        size_t n = sig.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }

    // A signature file's text for `bytes`, as vthost sign writes it.
    std::string Sign(const std::string& bytes) const { return Base64(SignRaw(bytes)) + "\n"; }

private:
    struct Free {
        void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// Adds a value to the current platform root's trusted keys.
inline void TrustKey(const std::string& name, const std::string& text) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the trusted keys");
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

}  // namespace starter_test
