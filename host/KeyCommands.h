// What vthost keygen, sign and trust (and page --boot-key) share: their
// arguments, the publisher's private key file and the text of a public key.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vthost {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct KeyArgs {
    std::vector<std::string> operands;
    // Options given that take no value.
    std::set<std::string> flags;
    // Options given with their value (the last one given counts).
    std::map<std::string, std::string> values;
};

// Reads a key command's arguments: --help (or -h) prints `usage`; the
// options named in `flags` and `valued` (these take the next argument) are
// taken anywhere before "--", which ends the options; any other argument
// starting with "-" is a usage error. Returns -1 to go on, else the exit
// status.
int ReadKeyArgs(int argc, char** argv, const char* command, const char* synopsis, void (*usage)(std::FILE*),
                std::initializer_list<const char*> flags, std::initializer_list<const char*> valued,
                KeyArgs& args);

// The Ed25519 private key of a key file made by vthost keygen; null after
// an error line naming the file.
Pkey LoadPrivateKey(const std::string& path);

// The base64 text of the key's public half, as vthost trust takes it; ""
// when it cannot be had.
std::string PublicKeyText(EVP_PKEY* key);

// "" when `text` is a public key the starter takes; else why not, in words
// that never repeat private key material (a private key is recognised, and
// its public key named instead): `notAKey` for a short line of text that is
// simply no key.
std::string PublicKeyProblem(const std::string& text, const std::string& notAKey);

}  // namespace vthost
