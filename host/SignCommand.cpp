// vthost sign: the publisher's side of signed boot files. It sets the boot
// file's release (its [RELEASE] section: SERIAL, and EXPIRES when one is
// asked for or already there), checks that every file the boot file lists
// carries its SHA256, signs the bytes of the boot file as they then are and
// writes the detached signature BOOTINF.sig that the starter control
// fetches beside the boot file. Both files are replaced safely (SafeFile.h).
#include <windows.h>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BootInf.h"
#include "BootRelease.h"
#include "BootSignature.h"
#include "Commands.h"
#include "HostSupport.h"
#include "KeyCommands.h"
#include "SafeFile.h"
#include "Sha256.h"

namespace vthost {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

const char kSignSynopsis[] = "vthost sign [--serial N] [--expires TIME] [--allow-unhashed] KEYFILE BOOTINF";

void SignUsage(std::FILE* out) {
    std::fputs(
        "usage: vthost sign [--serial N] [--expires TIME] [--allow-unhashed] KEYFILE BOOTINF\n"
        "\n"
        "Makes the boot file BOOTINF a signed release: sets its release number in\n"
        "its [RELEASE] section (SERIAL=N, added when there is none), signs the\n"
        "file's bytes, exactly as they then are, with the Ed25519 private key in\n"
        "KEYFILE (made by 'vthost keygen') and writes the signature as one line of\n"
        "base64 text to BOOTINF.sig. Serve both: the starter control fetches the\n"
        "boot file's URL with .sig appended, and refuses a release lower than one\n"
        "it has taken from that URL and a boot file past its EXPIRES.\n"
        "\n"
        "Without --serial the release is one more than the boot file's SERIAL (1\n"
        "when it has none); signing again a file that is unchanged since it was\n"
        "signed with this key keeps its number. Every file the boot file lists\n"
        "must carry its SHA256, or nothing checks what a machine downloads.\n"
        "\n"
        "options:\n"
        "  --serial N          the release number, 0 to 999999999999999999\n"
        "  --expires TIME      the boot file is good until TIME, a UTC time written\n"
        "                      YYYY-MM-DDTHH:MM:SSZ (an EXPIRES already there is kept\n"
        "                      when this is not given)\n"
        "  --allow-unhashed    sign a boot file that lists files without SHA256\n"
        "  --                  end of options\n"
        "\n"
        "Exit status: 0 done, 1 failed (nothing is changed), 2 usage error.\n",
        out);
}

std::string Upper(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// One line of a boot file: its bytes with the line end, and what the
// starter reads of it (the part before any carriage return, trimmed).
struct Line {
    std::string_view raw;
    std::string_view content;
};

std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const size_t feed = text.find('\n');
        const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
        std::string_view raw = text.substr(0, end);
        std::string_view content = raw.substr(0, raw.find_first_of("\r\n"));
        lines.push_back({raw, Trimmed(content)});
        text.remove_prefix(end);
    }
    return lines;
}

// The upper-cased name of the section a line starts; false when it starts
// none.
bool SectionOf(std::string_view content, std::string* name) {
    if (content.empty() || content[0] != '[')
        return false;
    const size_t close = content.find(']');
    *name = Upper(
        std::string(close == std::string_view::npos ? content.substr(1) : content.substr(1, close - 1)));
    return true;
}

// The upper-cased key of a KEY=VALUE line; "" for any other line.
std::string KeyOf(std::string_view content) {
    const size_t equal = content.find('=');
    if (content.empty() || content[0] == ';' || equal == std::string_view::npos)
        return "";
    return Upper(std::string(Trimmed(content.substr(0, equal))));
}

int ReleaseSections(std::string_view text) {
    int count = 0;
    std::string name;
    for (const Line& line : Lines(text))
        count += SectionOf(line.content, &name) && name == "RELEASE";
    return count;
}

// The text with the [RELEASE] section's SERIAL and EXPIRES lines set to
// `release` (EXPIRES left out when `expires` is empty): the section's other
// lines and every other byte stay as they are; a missing section is added
// at the end, in the file's own line ends.
std::string WithRelease(const std::string& text, unsigned long long serial, const std::string& expires) {
    const std::vector<Line> lines = Lines(text);
    const std::string end =
        !lines.empty() && lines[0].raw.size() >= 2 && lines[0].raw.substr(lines[0].raw.size() - 2) == "\r\n"
            ? "\r\n"
            : "\n";
    std::string keys = "SERIAL=" + std::to_string(serial) + end;
    if (!expires.empty())
        keys += "EXPIRES=" + expires + end;
    std::string out;
    bool inRelease = false;
    bool placed = false;
    for (const Line& line : lines) {
        std::string name;
        if (SectionOf(line.content, &name)) {
            inRelease = name == "RELEASE";
            out += line.raw;
            if (!line.raw.empty() && line.raw.back() != '\n')
                out += end;
            if (inRelease) {
                out += keys;
                placed = true;
            }
            continue;
        }
        const std::string key = KeyOf(line.content);
        if (inRelease && (key == "SERIAL" || key == "EXPIRES"))
            continue;
        out += line.raw;
    }
    if (!placed) {
        if (!out.empty() && out.back() != '\n')
            out += end;
        if (!out.empty())
            out += end;
        out += "[RELEASE]" + end + keys;
    }
    return out;
}

// TRUE when the file at sigFile holds a signature of `text` under the
// public key `publicKey`.
bool SignatureHolds(const std::string& text, const std::string& sigFile, const std::string& publicKey) {
    std::string sig;
    std::string why;
    if (!ReadRegularFile(sigFile, &sig, &why))
        return false;
    CBootSignature keys;
    keys.LoadKeys(publicKey.c_str());
    return keys.Verifies(reinterpret_cast<const BYTE*>(text.data()), static_cast<INT_PTR>(text.size()),
                         reinterpret_cast<const BYTE*>(sig.data()),
                         static_cast<INT_PTR>(sig.size())) != FALSE;
}

std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

// Why the starter would refuse the boot file's entries, or take files from
// it unchecked: "" when every entry has its section and a SHA256 (or
// allowUnhashed, and those without one are no error).
std::string EntryProblem(const std::string& bootFile, const std::string& text, bool allowUnhashed) {
    const CBootInf boot(Upper(text).c_str());
    void* addCode = nullptr;
    if (!boot.Lookup("ADD.CODE", addCode) || addCode == nullptr)
        return bootFile + " has no [ADD.CODE] section, so the starter would refuse it (305)";
    std::vector<std::string> missing;
    std::vector<std::string> malformed;
    std::vector<std::string> unhashed;
    const CMapStringToString* entries = static_cast<const CMapStringToString*>(addCode);
    POSITION pos = entries->GetStartPosition();
    while (pos != nullptr) {
        CString name;
        CString sectionName;
        entries->GetNextAssoc(pos, name, sectionName);
        void* section = nullptr;
        CString digest;
        if (!boot.Lookup(sectionName, section) || section == nullptr)
            missing.emplace_back(name);
        else if (!static_cast<const CMapStringToString*>(section)->Lookup("SHA256", digest))
            unhashed.emplace_back(name);
        else if (!IsSha256Text(digest))
            malformed.emplace_back(name);
    }
    if (!missing.empty())
        return bootFile + " lists files without a section (" + NameList(missing) +
               "), so the starter would refuse it (306)";
    if (!malformed.empty())
        return bootFile + ": the SHA256 of " + NameList(malformed) +
               " is no digest (64 hexadecimal digits), so the starter would refuse it (321)";
    if (!unhashed.empty() && !allowUnhashed)
        return bootFile + " lists files without SHA256 (" + NameList(unhashed) +
               "): nothing would check what a machine downloads for them; give each its SHA256, or sign with "
               "--allow-unhashed";
    return "";
}

// The 64 signature bytes of `text` as one line of base64; "" when signing
// fails.
std::string SignatureLine(EVP_PKEY* key, const std::string& text) {
    unsigned char signature[CBootSignature::kSignatureBytes];
    size_t length = sizeof signature;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (ctx == nullptr || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1 ||
        length != sizeof signature)
        return "";
    return std::string(CBootSignature::EncodeBase64(signature, sizeof signature)) + "\n";
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "vthost: %s\n", why.c_str());
    return 1;
}

// What a sign was asked to do.
struct SignRequest {
    std::string keyFile;
    std::string bootFile;
    std::string sigFile;
    bool serialGiven = false;
    ULONGLONG serial = 0;
    // The EXPIRES text asked for; "" for none.
    std::string expires;
    bool allowUnhashed = false;
};

// Reads the arguments into *request. Returns -1 to go on, else the exit
// status.
int ReadSignRequest(int argc, char** argv, SignRequest* request) {
    KeyArgs args;
    int status = ReadKeyArgs(argc, argv, "sign", kSignSynopsis, SignUsage, {"--allow-unhashed"},
                             {"--serial", "--expires"}, args);
    if (status >= 0)
        return status;
    if (args.operands.size() != 2) {
        UsageError("sign", kSignSynopsis, "give a key file and a boot file");
        return 2;
    }
    request->keyFile = args.operands[0];
    request->bootFile = args.operands[1];
    request->sigFile = request->bootFile + VTSTARTER_SIGNATURE_SUFFIX;
    request->allowUnhashed = args.flags.count("--allow-unhashed") != 0;
    request->serialGiven = args.values.count("--serial") != 0;
    if (request->serialGiven &&
        !CBootRelease::ParseSerial(args.values["--serial"].c_str(), request->serial)) {
        UsageError("sign", kSignSynopsis,
                   "--serial needs a release number (at most 18 decimal digits), not '" +
                       args.values["--serial"] + "'");
        return 2;
    }
    if (args.values.count("--expires") == 0)
        return -1;
    const std::string& expires = args.values["--expires"];
    LONGLONG expiry = 0;
    if (!CBootRelease::ParseExpiry(expires.c_str(), expiry)) {
        UsageError("sign", kSignSynopsis,
                   "--expires needs a UTC time YYYY-MM-DDTHH:MM:SSZ, not '" + expires + "'");
        return 2;
    }
    if (CBootRelease::IsExpired(expiry, CBootRelease::Now())) {
        UsageError("sign", kSignSynopsis, "--expires " + expires + " has passed");
        return 2;
    }
    request->expires = expires;
    return -1;
}

// The boot file's text, when it is one sign can give a release: a regular
// file without a NUL byte, with at most one well-formed [RELEASE] section,
// read into *release. Returns -1 to go on, else the exit status.
int ReadBootFile(const std::string& bootFile, std::string* text, mode_t* mode, CBootRelease* release) {
    std::string why;
    if (!ReadRegularFile(bootFile, text, &why, mode))
        return Fail(why);
    // The starter reads a boot file up to its first NUL byte: a section
    // written after one would never be seen.
    if (text->find('\0') != std::string::npos)
        return Fail(bootFile + " holds a NUL byte, after which the starter reads nothing");
    if (ReleaseSections(*text) > 1)
        return Fail(bootFile + " has more than one [RELEASE] section; keep one");
    CString refused;
    switch (release->Read(CBootInf(Upper(*text).c_str()), refused)) {
        case CBootRelease::kBadSerial:
            return Fail(bootFile + ": SERIAL=" + std::string(refused) +
                        " in [RELEASE] is no release number (at most 18 decimal digits)");
        case CBootRelease::kBadExpiry:
            return Fail(bootFile + ": EXPIRES=" + std::string(refused) +
                        " in [RELEASE] is no UTC time YYYY-MM-DDTHH:MM:SSZ");
        case CBootRelease::kReadFine:
            break;
    }
    return -1;
}

// The release and expiry the signed file gets, into *serial and
// request->expires. Returns -1 to go on, else the exit status.
int ChooseRelease(SignRequest* request, const std::string& text, const CBootRelease& release, EVP_PKEY* key,
                  ULONGLONG* serial) {
    if (request->expires.empty() && release.m_bHasExpiry) {
        request->expires = std::string(CBootRelease::FormatExpiry(release.m_nExpiry));
        if (CBootRelease::IsExpired(release.m_nExpiry, CBootRelease::Now()))
            return Fail(request->bootFile + " expired at " + request->expires +
                        "; give --expires with a later time");
    }
    if (request->serialGiven) {
        *serial = request->serial;
        if (release.m_bHasSerial && request->serial < release.m_nSerial)
            std::fprintf(
                stderr,
                "vthost: note: release %llu is lower than the boot file's SERIAL=%llu; machines that "
                "took that release refuse this one\n",
                static_cast<unsigned long long>(request->serial),
                static_cast<unsigned long long>(release.m_nSerial));
        return -1;
    }
    if (!release.m_bHasSerial) {
        *serial = 1;
        return -1;
    }
    // Unchanged since it was signed with this key: the same release.
    if (WithRelease(text, release.m_nSerial, request->expires) == text &&
        SignatureHolds(text, request->sigFile, PublicKeyText(key))) {
        *serial = release.m_nSerial;
        return -1;
    }
    if (!CBootRelease::ParseSerial(std::to_string(release.m_nSerial + 1).c_str(), *serial))
        return Fail(request->bootFile + ": SERIAL=" + std::to_string(release.m_nSerial) +
                    " is the highest release number; give --serial");
    return -1;
}

// Writes the boot file (when it changed) and then its signature: each
// name holds a whole file at every moment.
int WriteSigned(const SignRequest& request, const std::string& text, const std::string& signedText,
                mode_t bootMode, const std::string& line) {
    std::string why;
    if (signedText != text && !ReplaceFile(request.bootFile, signedText, bootMode, &why))
        return Fail(why);
    mode_t sigMode = NewFileMode();
    std::string oldSig;
    ReadRegularFile(request.sigFile, &oldSig, &why, &sigMode);
    if (!ReplaceFile(request.sigFile, line, sigMode, &why))
        return Fail(why);
    return 0;
}

}  // namespace

int RunSign(int argc, char** argv) {
    SignRequest request;
    int status = ReadSignRequest(argc, argv, &request);
    if (status >= 0)
        return status;
    Pkey key = LoadPrivateKey(request.keyFile);
    if (key == nullptr)
        return 1;
    std::string text;
    mode_t bootMode = 0;
    CBootRelease release;
    if ((status = ReadBootFile(request.bootFile, &text, &bootMode, &release)) >= 0)
        return status;
    ULONGLONG serial = 0;
    if ((status = ChooseRelease(&request, text, release, key.get(), &serial)) >= 0)
        return status;

    const std::string signedText = WithRelease(text, serial, request.expires);
    // What the starter will read back is what was asked for.
    CBootRelease written;
    CString refused;
    if (written.Read(CBootInf(Upper(signedText).c_str()), refused) != CBootRelease::kReadFine ||
        written.m_nSerial != serial || written.m_bHasExpiry != (request.expires.empty() ? FALSE : TRUE))
        return Fail("cannot set the release of " + request.bootFile +
                    " (its [RELEASE] section is not read back)");
    const std::string problem = EntryProblem(request.bootFile, signedText, request.allowUnhashed);
    if (!problem.empty())
        return Fail(problem);
    const std::string line = SignatureLine(key.get(), signedText);
    if (line.empty())
        return Fail("cannot sign " + request.bootFile);
    if ((status = WriteSigned(request, text, signedText, bootMode, line)) != 0)
        return status;
    std::fprintf(stderr, "vthost: %s is release %llu%s%s, signature in %s\n", request.bootFile.c_str(),
                 static_cast<unsigned long long>(serial), request.expires.empty() ? "" : ", good until ",
                 request.expires.c_str(), request.sigFile.c_str());
    return 0;
}

}  // namespace vthost
