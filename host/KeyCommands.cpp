// vthost keygen and trust, and what the key commands share: keygen makes
// an Ed25519 key pair (the private key in a PEM file only its owner may
// read, the public key printed as base64 and written beside it), trust
// edits the platform root's trusted keys
// (HKEY_LOCAL_MACHINE\SOFTWARE\Vantorel\Starter\TrustedKeys, one value per
// key, the key's base64 text as both its name and its data). sign is in
// SignCommand.cpp.
#include "KeyCommands.h"

#include <windows.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BootSignature.h"
#include "Commands.h"
#include "HostSupport.h"
#include "SafeFile.h"

namespace vthost {

namespace {

// Deleters for unique_ptr, so that OpenSSL objects are released on each early return of the
// functions below.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};

std::string Base64(const unsigned char* bytes, size_t n) {
    return std::string(CBootSignature::EncodeBase64(bytes, static_cast<int>(n)));
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Text that may be repeated in an error line: one short line of printable
// characters that names no private key.
bool IsShowable(const std::string& text) {
    // Tabs and line ends fail the range test below, and so do the bytes of non-ASCII UTF-8, which
    // lie above 0x7E. The base64 of a 32-byte public key has 44 characters and fits the limit.
    if (text.size() > 100 || Contains(text, "PRIVATE"))
        return false;
    for (unsigned char ch : text)
        if (ch < 0x20 || ch > 0x7E)
            return false;
    return true;
}

// The public key text of a private key given as text: a PEM block, or the
// base64 of the 64 bytes of a seed followed by its public key. "" when the
// text is neither.
std::string PublicKeyOfPrivateText(const std::string& text) {
    if (Contains(text, "PRIVATE KEY")) {
        // The BIO reads the characters of text in place without copying them, so text has to
        // outlive it.
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        Pkey key(bio != nullptr ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        // A PEM key of another type, such as RSA, yields "" here, and PublicKeyProblem then falls
        // back on its general private-key message.
        return key != nullptr && EVP_PKEY_id(key.get()) == EVP_PKEY_ED25519 ? PublicKeyText(key.get()) : "";
    }
    BYTE both[64];
    if (!CBootSignature::DecodeBase64Line(reinterpret_cast<const BYTE*>(text.data()),
                                          static_cast<INT_PTR>(text.size()), both, 64))
        return "";
    // Only the first 32 bytes, the seed, make the key. The public key derived from them must equal
    // bytes 32 to 63, which tells a private key from other 64-byte data such as an Ed25519
    // signature.
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, both, 32));
    std::string derived = key != nullptr ? PublicKeyText(key.get()) : "";
    return !derived.empty() && derived == Base64(both + 32, 32) ? derived : "";
}

// ---- keygen ----

const char kKeygenSynopsis[] = "vthost keygen KEYFILE | vthost keygen --public KEYFILE";

void KeygenUsage(std::FILE* out) {
    std::fputs(
        "usage: vthost keygen KEYFILE\n"
        "       vthost keygen --public KEYFILE\n"
        "\n"
        "Makes an Ed25519 key pair for signing boot files: writes the private key\n"
        "to KEYFILE in PEM form, readable by its owner only (mode 600), writes the\n"
        "public key as one line of base64 to the public key file beside it\n"
        "(KEYFILE with .pem replaced by .pub, or KEYFILE.pub when it does not end\n"
        "in .pem) and prints it on standard output: the text that 'vthost trust\n"
        "add' takes. An existing KEYFILE is never overwritten.\n"
        "\n"
        "options:\n"
        "  --public    make nothing: print the public key of the existing KEYFILE\n"
        "  --          end of options\n"
        "\n"
        "Exit status: 0 done, 1 failed (also when the public key could not be\n"
        "written or printed), 2 usage error.\n",
        out);
}

// Where keygen puts the public key of KEYFILE.
std::string PublicKeyFile(const std::string& keyFile) {
    const size_t n = keyFile.size();
    // "boot.pem" has n = 8 and a dot at index 4, so it becomes "boot.pub". A bare ".pem" has n = 4
    // and becomes ".pem.pub", and "boot.Pem" becomes "boot.Pem.pub", as only the all-lower and
    // all-upper endings are replaced.
    if (n > 4 && keyFile[n - 4] == '.' &&
        (keyFile.compare(n - 3, 3, "pem") == 0 || keyFile.compare(n - 3, 3, "PEM") == 0))
        return keyFile.substr(0, n - 4) + ".pub";
    return keyFile + ".pub";
}

// Prints the public key text and a line end; false (after an error line)
// when standard output does not take it.
bool PrintPublicKey(const std::string& text, const std::string& savedIn) {
    // printf may only fill the buffer, so a full disk can first show at the flush; ferror also
    // catches a failure left from an earlier write.
    if (std::printf("%s\n", text.c_str()) < 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The temporary string behind c_str() lives until the whole fprintf call ends, so the
        // pointer stays valid while it is used.
        std::fprintf(stderr, "vthost: cannot print the public key%s\n",
                     savedIn.empty() ? "" : (" (it is in " + savedIn + ")").c_str());
        return false;
    }
    return true;
}

// Writes no file. LoadPrivateKey has already printed the reason when it returns null, so that case
// adds no second error line.
int PrintPublicKeyOf(const std::string& keyFile) {
    Pkey key = LoadPrivateKey(keyFile);
    if (key == nullptr)
        return 1;
    const std::string text = PublicKeyText(key.get());
    if (text.empty()) {
        std::fprintf(stderr, "vthost: cannot read the public key of %s\n", keyFile.c_str());
        return 1;
    }
    return PrintPublicKey(text, "") ? 0 : 1;
}

// Makes the key pair; the private key file is created with its final mode,
// so it is never readable by anyone else, not even for a moment.
int MakeKeyPair(const std::string& path) {
    Pkey pkey;
    {
        // The inner block frees the context as soon as the key exists. made is a plain pointer
        // until pkey takes ownership of it at the end of the block.
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
        EVP_PKEY* made = nullptr;
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
            EVP_PKEY_keygen(ctx.get(), &made) != 1) {
            std::fprintf(stderr, "vthost: cannot make an Ed25519 key\n");
            return 1;
        }
        pkey.reset(made);
    }
    // Taken before the file is created, so a failure here leaves nothing on disk.
    const std::string publicText = PublicKeyText(pkey.get());
    if (publicText.empty()) {
        std::fprintf(stderr, "vthost: cannot read the public key\n");
        return 1;
    }
    // O_EXCL makes the test for an existing file and the creation one atomic step, so two runs
    // cannot both create the same KEYFILE. The umask can only take bits away from 0600.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(
            stderr, "vthost: cannot create %s: %s\n", path.c_str(),
            errno == EEXIST ? "the file exists (a key file is never overwritten)" : std::strerror(errno));
        return 1;
    }
    // From here the stream owns fd if fdopen succeeds; otherwise fd is still closed by hand below.
    // The null cipher passed to PEM_write_PrivateKey stores the key unencrypted, which is why the
    // file mode matters.
    std::FILE* out = fdopen(fd, "w");
    bool written =
        out != nullptr && PEM_write_PrivateKey(out, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The order counts: fflush hands the buffered bytes to the kernel and fsync then sends them to
    // the disk. If out is null, written is already false and neither call is reached.
    written = written && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    if (out != nullptr)
        written = std::fclose(out) == 0 && written;
    else
        close(fd);
    if (!written) {
        std::fprintf(stderr, "vthost: cannot write %s\n", path.c_str());
        // A partial file left behind would make the next run with this name fail, because O_EXCL
        // refuses an existing file.
        unlink(path.c_str());
        return 1;
    }
    // The public key cannot belong to any other key than the one just made:
    // a file at its name is replaced.
    const std::string publicFile = PublicKeyFile(path);
    std::string why;
    // The private key is complete on disk by now, so a failure here keeps it. The public key is
    // still printed, but the status is 1 because its file was not written.
    if (!ReplaceFile(publicFile, publicText + "\n", NewFileMode(), &why)) {
        std::fprintf(
            stderr,
            "vthost: %s (the private key is in %s; vthost keygen --public %s prints its public key)\n",
            why.c_str(), path.c_str(), path.c_str());
        PrintPublicKey(publicText, "");
        return 1;
    }
    return PrintPublicKey(publicText, publicFile) ? 0 : 1;
}

// ---- trust ----

const char kTrustSynopsis[] = "vthost trust add|remove KEY | vthost trust list";

void TrustUsage(std::FILE* out) {
    std::fputs(
        "usage: vthost trust add KEY\n"
        "       vthost trust remove KEY\n"
        "       vthost trust list\n"
        "\n"
        "Edits the keys the starter control trusts in the platform root: values of\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorel\\Starter\\TrustedKeys, each the base64\n"
        "text of an Ed25519 public key (as 'vthost keygen' prints it). With at least\n"
        "one key, an update runs only a boot file whose signature (its URL with\n"
        ".sig appended) verifies under one of them; with none, boot files are not\n"
        "checked. list prints one key per line. add refuses a private key (and\n"
        "names its public key instead, never showing the private one) and a weak\n"
        "key, under which signatures could be made without any private key.\n"
        "\n"
        "  --          end of options\n"
        "\n"
        "Exit status: 0 done, 1 failed (remove: the key was not trusted), 2 usage\n"
        "error.\n",
        out);
}

// Values of the trusted-keys key as (name, text) pairs; false after an
// error line when the registry cannot be read. A missing key is no error.
bool TrustedValues(std::vector<std::pair<std::string, std::string>>& values) {
    HKEY key = nullptr;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, KEY_READ, &key);
    // values stays as it was, so callers that pass an empty vector see "no keys" just as they do
    // for a key without values.
    if (error == ERROR_FILE_NOT_FOUND)
        return true;
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "vthost: cannot read the trusted keys (error %d)\n", static_cast<int>(error));
        return false;
    }
    for (DWORD index = 0;; ++index) {
        // RegEnumValueA takes both lengths as buffer sizes and overwrites them with the lengths
        // found, so they are set afresh in each round. A name over 255 characters or data over
        // 4095 bytes comes back as an error, which ends the whole read instead of skipping that
        // value.
        char name[256];
        DWORD nameLength = sizeof name;
        std::vector<BYTE> data(4096);
        DWORD dataLength = static_cast<DWORD>(data.size() - 1);
        DWORD type = REG_NONE;
        error = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data.data(), &dataLength);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        if (error != ERROR_SUCCESS) {
            std::fprintf(stderr, "vthost: cannot read the trusted keys (error %d)\n",
                         static_cast<int>(error));
            RegCloseKey(key);
            return false;
        }
        std::string text;
        // A value of another type is kept with empty text instead of being dropped, so it still
        // counts when TrustRemove asks whether values is empty. strnlen stops at the first null,
        // or at dataLength if the stored string has no terminator.
        if (type == REG_SZ)
            text.assign(reinterpret_cast<char*>(data.data()),
                        strnlen(reinterpret_cast<char*>(data.data()), dataLength));
        // Blanks around the data are ignored: for "  abc\r\n" first is 2 and last is 4, so
        // substr(2, 3) gives "abc". Text of blanks alone has no first and becomes empty.
        const size_t first = text.find_first_not_of(" \t\r\n");
        const size_t last = text.find_last_not_of(" \t\r\n");
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        values.emplace_back(std::string(name, nameLength), text);
    }
    RegCloseKey(key);
    return true;
}

// Expects text that PublicKeyProblem has accepted, as RunTrust sees to; nothing is checked again
// here.
int TrustAdd(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!TrustedValues(values))
        return 1;
    // The data is compared, not the value name, so a key stored under some other name also counts
    // as trusted, and nothing is written.
    for (const auto& value : values)
        if (value.second == text) {
            std::fprintf(stderr, "vthost: the key is trusted already\n");
            return 0;
        }
    HKEY key = nullptr;
    // Opens the registry key or creates it when it is missing, so the first trusted key needs no
    // preparation.
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (error == ERROR_SUCCESS) {
        // REG_SZ data includes its terminator, hence size() + 1: 44 characters of base64 are
        // stored as 45 bytes. If a value of this name already exists with different data, it is
        // replaced.
        error = RegSetValueExA(key, text.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1));
        RegCloseKey(key);
    }
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "vthost: cannot store the key (error %d)\n", static_cast<int>(error));
        return 1;
    }
    return 0;
}

// Works from a list read beforehand and deletes by name, because deleting during an enumeration by
// index would shift the values still to come. Since the data is matched, the same key stored under
// several names is removed in full.
int TrustRemove(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!TrustedValues(values))
        return 1;
    HKEY key = nullptr;
    int removed = 0;
    for (const auto& value : values) {
        if (value.second != text)
            continue;
        // The registry key is opened for writing at the first match and reused for later ones, so
        // a text that matches nothing needs no write access.
        LONG error = key != nullptr
                         ? ERROR_SUCCESS
                         : RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, KEY_WRITE, &key);
        if (error == ERROR_SUCCESS)
            error = RegDeleteValueA(key, value.first.c_str());
        // Values deleted in earlier rounds stay deleted when a later one fails.
        if (error != ERROR_SUCCESS) {
            std::fprintf(stderr, "vthost: cannot remove the key (error %d)\n", static_cast<int>(error));
            if (key != nullptr)
                RegCloseKey(key);
            return 1;
        }
        ++removed;
    }
    if (key != nullptr)
        RegCloseKey(key);
    if (removed == 0) {
        std::fprintf(stderr, "vthost: the key is not trusted\n");
        return 1;
    }
    // TrustedValues appends, so the old entries have to go first. Reading the registry again bases
    // the notice on what is really left; if that read fails, the removal still counts as done.
    values.clear();
    if (TrustedValues(values) && values.empty())
        std::fprintf(stderr,
                     "vthost: no key is trusted any more: boot file signatures are no longer checked "
                     "(vthost trust add KEY checks them again)\n");
    return 0;
}

}  // namespace

// Returns -1 when the command should go on, 0 after printing the help and 2 after a usage error,
// so callers return any status >= 0 as their own. argv[0] is already the first argument, not a
// program name. Arguments are taken in order: an unknown option before --help ends in the usage
// error.
int ReadKeyArgs(int argc, char** argv, const char* command, const char* synopsis, void (*usage)(std::FILE*),
                std::initializer_list<const char*> flags, std::initializer_list<const char*> valued,
                KeyArgs& args) {
    auto named = [](std::initializer_list<const char*> names, std::string_view arg) {
        for (const char* name : names)
            if (arg == name)
                return true;
        return false;
    };
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        // A lone "-" is shorter than 2 characters and counts as an operand. "--" passes on to its
        // own branch, after which everything is an operand, so a key file whose name begins with a
        // dash can still be given.
        std::string_view arg = argv[i];
        // A PEM block ("-----BEGIN ...") is text given, never an option.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || arg.substr(0, 5) == "-----") {
            args.operands.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (named(flags, arg)) {
            args.flags.emplace(arg);
        } else if (named(valued, arg)) {
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with a dash. When an option is repeated, the last value stays.
            if (i + 1 >= argc) {
                UsageError(command, synopsis, std::string(arg) + " needs a value");
                return 2;
            }
            args.values[std::string(arg)] = argv[++i];
        } else {
            // The argument is repeated only if IsShowable lets it through, since a key pasted in
            // the wrong place could land here.
            UsageError(command, synopsis,
                       IsShowable(std::string(arg)) ? "unknown option '" + std::string(arg) + "'"
                                                    : "unknown option");
            return 2;
        }
    }
    return -1;
}

// Prints its own error line on failure, so callers only test for null. The returned Pkey owns the
// key.
Pkey LoadPrivateKey(const std::string& path) {
    std::string text;
    std::string why;
    if (!ReadRegularFile(path, &text, &why)) {
        std::fprintf(stderr, "vthost: %s\n", why.c_str());
        return nullptr;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // With neither a callback nor a passphrase given, OpenSSL asks on the terminal when the PEM
    // block is encrypted.
    Pkey key(bio != nullptr ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (key == nullptr || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        std::fprintf(stderr, "vthost: %s holds no Ed25519 private key\n", path.c_str());
        return nullptr;
    }
    return key;
}

std::string PublicKeyText(EVP_PKEY* key) {
    unsigned char raw[CBootSignature::kKeyBytes];
    size_t length = sizeof raw;
    // length goes in as the room in raw and comes out as the bytes written; a key that does not
    // fill raw exactly gives "", which callers treat as failure.
    if (key == nullptr || EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw)
        return "";
    return Base64(raw, sizeof raw);
}

// Returns "" for a key that may be trusted, otherwise the reason it may not. The order of the
// tests matters: text is checked for being a private key before a message could quote it, and
// notAKey, which may contain the text, comes last.
std::string PublicKeyProblem(const std::string& text, const std::string& notAKey) {
    BYTE key[CBootSignature::kKeyBytes];
    switch (CBootSignature::ReadKey(text.c_str(), key)) {
        case CBootSignature::kKeyGood:
            return "";
        case CBootSignature::kKeyWeak:
            return "'" + text +
                   "' is a weak key (a point of small order or not in canonical form), under which a "
                   "signature "
                   "can be made without any private key";
        case CBootSignature::kKeyMalformed:
            break;
    }
    const std::string publicText = PublicKeyOfPrivateText(text);
    if (!publicText.empty())
        return "that is a private key, which is never stored or shown; trust its public key instead: " +
               publicText;
    // Catches PEM text that PublicKeyOfPrivateText could not use, such as a damaged block or a key
    // of another type.
    if (Contains(text, "PRIVATE KEY"))
        return "that looks like a private key (not shown); trust the public key that vthost keygen --public "
               "KEYFILE prints";
    // Long or unprintable text is described by its size alone, so one error line stays short and
    // readable.
    if (!IsShowable(text))
        return "the text given (" + std::to_string(text.size()) +
               " bytes) is not a public key (base64 of 32 bytes, as vthost keygen prints)";
    return notAKey;
}

int RunKeygen(int argc, char** argv) {
    KeyArgs args;
    int status = ReadKeyArgs(argc, argv, "keygen", kKeygenSynopsis, KeygenUsage, {"--public"}, {}, args);
    if (status >= 0)
        return status;
    // An empty operand, as an unset shell variable in quotes gives, is refused here before it is
    // used as a file name.
    if (args.operands.size() != 1 || args.operands[0].empty()) {
        UsageError("keygen", kKeygenSynopsis, args.operands.empty() ? "no key file" : "give one key file");
        return 2;
    }
    return args.flags.count("--public") != 0 ? PrintPublicKeyOf(args.operands[0])
                                             : MakeKeyPair(args.operands[0]);
}

int RunTrust(int argc, char** argv) {
    KeyArgs args;
    int status = ReadKeyArgs(argc, argv, "trust", kTrustSynopsis, TrustUsage, {}, {}, args);
    if (status >= 0)
        return status;
    const std::vector<std::string>& operands = args.operands;
    // No operands and an empty first operand both leave verb empty and end in "no action" below.
    const std::string verb = operands.empty() ? "" : operands[0];
    if (verb == "list" && operands.size() == 1) {
        std::vector<std::pair<std::string, std::string>> values;
        if (!TrustedValues(values))
            return 1;
        // Prints the trimmed data and not the value name, as the data is what add and remove
        // compare with.
        for (const auto& value : values)
            std::printf("%s\n", value.second.c_str());
        return 0;
    }
    if ((verb == "add" || verb == "remove") && operands.size() == 2) {
        // Any text can be removed, so a value that is no key can be cleared.
        if (verb == "add") {
            // The second argument already quotes the operand, but PublicKeyProblem returns it only
            // after its private-key and IsShowable tests, so a recognized private key is not
            // echoed.
            const std::string problem = PublicKeyProblem(
                operands[1],
                "'" + operands[1] + "' is not a public key (base64 of 32 bytes, as vthost keygen prints)");
            if (!problem.empty()) {
                UsageError("trust", kTrustSynopsis, problem);
                return 2;
            }
        }
        return verb == "add" ? TrustAdd(operands[1]) : TrustRemove(operands[1]);
    }
    // The order of the cases decides the message: a known verb gets this far only with the wrong
    // number of operands, so "add" without a key gives "wrong number of arguments for add". An
    // unknown verb is quoted only if it is showable.
    UsageError("trust", kTrustSynopsis,
               verb.empty()                                          ? "no action"
               : verb == "list" || verb == "add" || verb == "remove" ? "wrong number of arguments for " + verb
               : IsShowable(verb)                                    ? "unknown action '" + verb + "'"
                                                                     : "unknown action");
    return 2;
}

}  // namespace vthost
