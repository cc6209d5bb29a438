// vthost keygen, sign and trust: the publisher's and the machine's side of
// signed boot files. keygen makes an Ed25519 key pair (the private key in a
// PEM file only its owner may read, the public key printed as base64), sign
// writes the detached signature BOOTINF.sig that the starter control fetches
// beside a boot file, and trust edits the platform root's trusted keys
// (HKEY_LOCAL_MACHINE\SOFTWARE\Vantorel\Starter\TrustedKeys, one value per
// key, the key's base64 text as both its name and its data).
#include <windows.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BootSignature.h"
#include "Commands.h"
#include "HostSupport.h"

namespace vthost {

namespace {

// Backs the three key commands. RunKeygen, RunSign and RunTrust each pass their arguments through
// Operands first and go on only when it returns -1; any other value is already the exit status.
// RunKeygen and RunSign own OpenSSL objects through the deleters here, so every early return frees
// them. RunTrust reads the registry through TrustedValues, and TrustAdd and TrustRemove work on
// that snapshot before they write. Keys are compared as base64 text, not as decoded bytes, so the
// spelling that was stored is the one that has to be given again to remove it.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string Base64(const unsigned char* bytes, size_t n) {
    return std::string(CBootSignature::EncodeBase64(bytes, static_cast<int>(n)));
}

// Answers --help and refuses options; the other arguments go to `operands`.
// Returns -1 to go on, else the exit status.
int Operands(int argc, char** argv, const char* command, const char* synopsis, void (*usage)(std::FILE*),
             std::vector<std::string>& operands) {
    // Starts at 0, so argv must begin at the first argument after the command's own name.
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        // A lone "-" is one character long, so it passes as an operand and is not refused as an
        // option.
        if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            UsageError(command, synopsis, "unknown option '" + std::string(arg) + "'");
            return 2;
        }
        if (arg != "--")
            operands.emplace_back(arg);
    }
    return -1;
}

// ---- keygen ----

const char kKeygenSynopsis[] = "vthost keygen KEYFILE";

void KeygenUsage(std::FILE* out) {
    std::fputs(
        "usage: vthost keygen KEYFILE\n"
        "\n"
        "Makes an Ed25519 key pair for signing boot files: writes the private key\n"
        "to KEYFILE in PEM form, readable by its owner only (mode 600), and prints\n"
        "the public key as base64 on standard output, the text that\n"
        "'vthost trust add' takes. An existing KEYFILE is never overwritten.\n"
        "\n"
        "Exit status: 0 done, 1 failed, 2 usage error.\n",
        out);
}

// ---- sign ----

const char kSignSynopsis[] = "vthost sign KEYFILE BOOTINF";

void SignUsage(std::FILE* out) {
    std::fputs(
        "usage: vthost sign KEYFILE BOOTINF\n"
        "\n"
        "Signs the bytes of the file BOOTINF, exactly as they are, with the Ed25519\n"
        "private key in KEYFILE (made by 'vthost keygen') and writes the signature\n"
        "as one line of base64 text to BOOTINF.sig. Serve it beside the boot file:\n"
        "the starter control fetches the boot file's URL with .sig appended.\n"
        "Sign again whenever the boot file changes.\n"
        "\n"
        "Exit status: 0 done, 1 failed, 2 usage error.\n",
        out);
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
        "checked. list prints one key per line.\n"
        "\n"
        "Exit status: 0 done, 1 failed (remove: the key was not trusted), 2 usage\n"
        "error.\n",
        out);
}

// Values of the trusted-keys key as (name, text) pairs; false after an
// error line when the registry cannot be read. A missing key is no error.
bool TrustedValues(std::vector<std::pair<std::string, std::string>>& values) {
    // Stays null when the open fails; both early returns therefore have nothing to close.
    HKEY key = nullptr;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, KEY_READ, &key);
    // The list is left as it was, which the callers see as no trusted keys: list prints nothing
    // and remove answers that the key is not trusted.
    if (error == ERROR_FILE_NOT_FOUND)
        return true;
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "vthost: cannot read the trusted keys (error %d)\n", static_cast<int>(error));
        return false;
    }
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Set again on each turn, because RegEnumValueA takes the buffer size here and overwrites
        // it with the length of the name it found.
        DWORD nameLength = sizeof name;
        // The vector starts out zeroed and the call is told of one byte less than it holds, so a
        // stored text without its own terminator is still followed by a zero.
        std::vector<BYTE> data(4096);
        DWORD dataLength = static_cast<DWORD>(data.size() - 1);
        DWORD type = REG_NONE;
        error = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data.data(), &dataLength);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        // A value too large for these buffers ends here as well: one such entry fails the whole
        // read, and the callers then drop what was gathered so far.
        if (error != ERROR_SUCCESS) {
            std::fprintf(stderr, "vthost: cannot read the trusted keys (error %d)\n",
                         static_cast<int>(error));
            RegCloseKey(key);
            return false;
        }
        // A value of another type than REG_SZ keeps an empty text but still enters the list, so
        // its name remains known for a removal.
        std::string text;
        if (type == REG_SZ)
            text.assign(reinterpret_cast<char*>(data.data()),
                        strnlen(reinterpret_cast<char*>(data.data()), dataLength));
        // Blanks around the stored text are dropped, so data of " abc=\r\n" compares equal to the
        // operand "abc=". An all-blank text gives npos for both searches and becomes empty.
        const size_t first = text.find_first_not_of(" \t\r\n");
        const size_t last = text.find_last_not_of(" \t\r\n");
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        // The name goes in untrimmed, since TrustRemove hands it to RegDeleteValueA, which needs
        // the exact name.
        values.emplace_back(std::string(name, nameLength), text);
    }
    RegCloseKey(key);
    return true;
}

int TrustAdd(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!TrustedValues(values))
        return 1;
    // Compares the data and not the name, so a key entered by hand under some other name also
    // counts as present. Adding a key twice is no error: the status is 0 and the registry is not
    // written.
    for (const auto& value : values)
        if (value.second == text) {
            std::fprintf(stderr, "vthost: the key is trusted already\n");
            return 0;
        }
    // RegCreateKeyExA opens the key when it exists and creates it when not, so the first trusted
    // key needs no setup.
    HKEY key = nullptr;
    LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (error == ERROR_SUCCESS) {
        // The size counts the terminating zero, as REG_SZ data should: a 44-character key is
        // stored as 45 bytes. A value that already has this name gets its data replaced.
        error = RegSetValueExA(key, text.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1));
        RegCloseKey(key);
    }
    // One test serves both calls: error holds the failure of the create, or else that of the set.
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "vthost: cannot store the key (error %d)\n", static_cast<int>(error));
        return 1;
    }
    return 0;
}

int TrustRemove(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!TrustedValues(values))
        return 1;
    // Opened for writing at the first match and then reused, so a text that matches nothing never
    // asks for write access.
    HKEY key = nullptr;
    int removed = 0;
    // Walks the snapshot and not the live key, because deleting during an enumeration by index
    // would shift the values still to come. It does not stop at the first match: the same text
    // under several names is removed under each of them.
    for (const auto& value : values) {
        if (value.second != text)
            continue;
        LONG error = key != nullptr
                         ? ERROR_SUCCESS
                         : RegOpenKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, KEY_WRITE, &key);
        if (error == ERROR_SUCCESS)
            error = RegDeleteValueA(key, value.first.c_str());
        // Values deleted on earlier turns stay deleted when a later one fails.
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
    return 0;
}

}  // namespace

int RunKeygen(int argc, char** argv) {
    std::vector<std::string> operands;
    int status = Operands(argc, argv, "keygen", kKeygenSynopsis, KeygenUsage, operands);
    if (status >= 0)
        return status;
    if (operands.size() != 1 || operands[0].empty()) {
        UsageError("keygen", kKeygenSynopsis, operands.empty() ? "no key file" : "give one key file");
        return 2;
    }
    const std::string& path = operands[0];
    Pkey pkey;
    {
        // The context is needed just for the generation and is freed at the end of this block; the
        // key itself passes to pkey and lives on.
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
        EVP_PKEY* made = nullptr;
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
            EVP_PKEY_keygen(ctx.get(), &made) != 1) {
            std::fprintf(stderr, "vthost: cannot make an Ed25519 key\n");
            return 1;
        }
        pkey.reset(made);
    }
    // Read out before the file is created, so a failure here leaves no key file behind.
    // publicLength goes in as the buffer's size and comes back as the number of bytes written,
    // which has to fill the buffer exactly.
    unsigned char publicKey[CBootSignature::kKeyBytes];
    size_t publicLength = sizeof publicKey;
    if (EVP_PKEY_get_raw_public_key(pkey.get(), publicKey, &publicLength) != 1 ||
        publicLength != sizeof publicKey) {
        std::fprintf(stderr, "vthost: cannot read the public key\n");
        return 1;
    }
    // Created with its final mode: the private key is never readable by
    // anyone else, not even for a moment.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the test for an existing file and the creation a single step, so no other
    // process can slip a file in between the two.
    if (fd < 0) {
        std::fprintf(
            stderr, "vthost: cannot create %s: %s\n", path.c_str(),
            errno == EEXIST ? "the file exists (a key file is never overwritten)" : std::strerror(errno));
        return 1;
    }
    // On success the stream owns the descriptor and fclose closes both; when fdopen fails, the
    // descriptor is still ours and is closed directly. No cipher is passed, so the PEM text is not
    // encrypted and the file mode is what guards it.
    std::FILE* out = fdopen(fd, "w");
    bool written =
        out != nullptr && PEM_write_PrivateKey(out, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first in the condition so that it runs even after a failed write. Buffered
    // data may reach the disk only here, so its result counts too.
    if (out != nullptr)
        written = std::fclose(out) == 0 && written;
    else
        close(fd);
    // The file was created by this run, so removing it cannot destroy an older key; left in place,
    // it would make the next attempt fail with EEXIST.
    if (!written) {
        std::fprintf(stderr, "vthost: cannot write %s\n", path.c_str());
        unlink(path.c_str());
        return 1;
    }
    // Printed last, so a public key appears on standard output only once its private half is
    // stored. 32 bytes give 44 characters.
    std::printf("%s\n", Base64(publicKey, sizeof publicKey).c_str());
    return 0;
}

int RunSign(int argc, char** argv) {
    std::vector<std::string> operands;
    int status = Operands(argc, argv, "sign", kSignSynopsis, SignUsage, operands);
    if (status >= 0)
        return status;
    if (operands.size() != 2) {
        UsageError("sign", kSignSynopsis, "give a key file and a boot file");
        return 2;
    }
    const std::string& keyFile = operands[0];
    const std::string& bootFile = operands[1];
    Pkey pkey;
    if (std::FILE* in = std::fopen(keyFile.c_str(), "r")) {
        pkey.reset(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
        std::fclose(in);
    } else {
        std::fprintf(stderr, "vthost: cannot open %s: %s\n", keyFile.c_str(), std::strerror(errno));
        return 1;
    }
    // A null key means the PEM text could not be read as a private key; the second test turns away
    // keys of other kinds, such as RSA.
    if (pkey == nullptr || EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519) {
        std::fprintf(stderr, "vthost: %s holds no Ed25519 private key\n", keyFile.c_str());
        return 1;
    }
    // Binary mode and the unformatted iterators below keep each byte, line ends included, since
    // the signature covers the exact content.
    std::ifstream in(bootFile, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vthost: cannot open %s: %s\n", bootFile.c_str(), std::strerror(errno));
        return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "vthost: cannot read %s\n", bootFile.c_str());
        return 1;
    }
    unsigned char signature[CBootSignature::kSignatureBytes];
    size_t signatureLength = sizeof signature;
    // Ed25519 does its own hashing, so no digest is named, and it signs in one call instead of in
    // pieces, which is why the whole file is held in memory.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (ctx == nullptr || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &signatureLength,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        signatureLength != sizeof signature) {
        std::fprintf(stderr, "vthost: cannot sign %s\n", bootFile.c_str());
        return 1;
    }
    // Written beside and moved into place, so a server never serves half a
    // signature.
    const std::string sigFile = bootFile + VTSTARTER_SIGNATURE_SUFFIX;
    // Lies in the same directory as the final file, so the rename stays within one file system and
    // replaces an older signature in one step.
    const std::string temp = sigFile + ".new";
    // 64 signature bytes become 88 base64 characters, 89 with the line end.
    const std::string line = Base64(signature, sizeof signature) + "\n";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    bool written = out != nullptr && std::fwrite(line.data(), 1, line.size(), out) == line.size();
    if (out != nullptr)
        written = std::fclose(out) == 0 && written;
    // The rename is tried only after a complete write and close. On either failure the temporary
    // file goes and an earlier signature stays as it was.
    if (!written || std::rename(temp.c_str(), sigFile.c_str()) != 0) {
        std::fprintf(stderr, "vthost: cannot write %s: %s\n", sigFile.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}

int RunTrust(int argc, char** argv) {
    std::vector<std::string> operands;
    int status = Operands(argc, argv, "trust", kTrustSynopsis, TrustUsage, operands);
    if (status >= 0)
        return status;
    const std::string verb = operands.empty() ? "" : operands[0];
    // Prints the trimmed data, not the value names; an entry without text shows as an empty line.
    if (verb == "list" && operands.size() == 1) {
        std::vector<std::pair<std::string, std::string>> values;
        if (!TrustedValues(values))
            return 1;
        for (const auto& value : values)
            std::printf("%s\n", value.second.c_str());
        return 0;
    }
    if ((verb == "add" || verb == "remove") && operands.size() == 2) {
        // Any text can be removed, so a value that is no key can be cleared.
        BYTE key[CBootSignature::kKeyBytes];
        // ParseKey serves as a check alone: the decoded bytes are not used, and TrustAdd stores
        // the text as it was typed.
        if (verb == "add" && !CBootSignature::ParseKey(operands[1].c_str(), key)) {
            UsageError(
                "trust", kTrustSynopsis,
                "'" + operands[1] + "' is not a public key (base64 of 32 bytes, as vthost keygen prints)");
            return 2;
        }
        return verb == "add" ? TrustAdd(operands[1]) : TrustRemove(operands[1]);
    }
    // Reached by whatever fits no form above: "trust list x" is told of a wrong number of
    // arguments, "trust foo" of an unknown action.
    UsageError("trust", kTrustSynopsis,
               verb.empty()                                          ? "no action"
               : verb == "list" || verb == "add" || verb == "remove" ? "wrong number of arguments for " + verb
                                                                     : "unknown action '" + verb + "'");
    return 2;
}

}  // namespace vthost
