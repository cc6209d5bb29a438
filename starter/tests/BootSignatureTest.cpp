// The boot file signature check linked directly: the signature file's and
// the key's text, verification under the keys held, and the keys read from
// a fresh platform root's registry.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>
#include <vector>

#include "BootSignature.h"
#include "TestSigning.h"
#include "support/TestRoot.h"

namespace {

using starter_test::Base64;
using starter_test::SigningKey;
using starter_test::TrustKey;

// The pointer leads into the string's own buffer and holds while the string lives unchanged; the
// size travels separately, since a NUL does not end the data.
const BYTE* Bytes(const std::string& s) {
    return reinterpret_cast<const BYTE*>(s.data());
}

BOOL Verifies(const CBootSignature& keys, const std::string& data, const std::string& sig) {
    return keys.Verifies(Bytes(data), static_cast<INT_PTR>(data.size()), Bytes(sig),
                         static_cast<INT_PTR>(sig.size()));
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The encodings of the eight points of small order (1, 2, 4 and 8), each
// canonical.
const char* const kSmallOrderPoints[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // the identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
};

// The group order L, little-endian, as a signature's S is written.
const char kGroupOrder[] = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// S + L: the same scalar modulo L in a form that is not canonical.
std::string PlusGroupOrder(const std::string& scalar) {
    const std::string order = FromHex(kGroupOrder);
    std::string sum(32, '\0');
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
        carry += static_cast<unsigned char>(scalar[i]) + static_cast<unsigned char>(order[i]);
        sum[i] = static_cast<char>(carry & 0xFF);
        carry >>= 8;
    }
    return sum;
}

// Signatures anyone can make without a private key: R one of the small
// points (the identity among them) and S zero, and all 64 bytes zero.
std::vector<std::string> ForgedSignatures() {
    std::vector<std::string> forged = {Base64(std::string(64, '\0')) + "\n"};
    for (const char* point : kSmallOrderPoints)
        forged.push_back(Base64(FromHex(point) + std::string(32, '\0')) + "\n");
    return forged;
}

TEST(BootSignature, SignatureFile_OnlyOneLineOfCanonicalBase64) {
    std::string raw;
    // The cast keeps the low 8 bits: i = 1 gives 48, i = 7 gives 270 and so 14. As 37 is odd, the
    // 64 bytes all differ.
    for (int i = 0; i < 64; ++i)
        raw += static_cast<char>(i * 37 + 11);
    const std::string text = Base64(raw);
    // 64 bytes are 21 groups of three and one byte more: 21 * 4 = 84 characters, then two data
    // characters and "==". The last data character is therefore at index 85.
    ASSERT_EQ(text.size(), 88u);
    ASSERT_EQ(text.substr(86), "==");
    // The last data character carries 4 unused bits, zero in the canonical
    // text; with one of them set it decodes to the same bytes.
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string loose = text;
    ASSERT_EQ(kAlphabet.find(loose[85]) & 15, 0u);
    // The last raw byte is 63 * 37 + 11 = 2342, low byte 38, so the text ends in "Jg==". Index 32
    // (g) becomes 33 (h); if "Jh==" passed too, one signature would have several texts.
    loose[85] = kAlphabet[kAlphabet.find(loose[85]) | 1];
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The extra group is well-formed Base64 of 67 bytes and the cut at 84 is one of 63, so these
    // two rows are refused for their length, not for their characters.
    const Case kCases[] = {
        {"bare", text, true},
        {"LF", text + "\n", true},
        {"CR LF", text + "\r\n", true},
        {"empty", "", false},
        {"truncated", text.substr(0, 87), false},
        {"truncated to a group", text.substr(0, 84), false},
        {"no padding", text.substr(0, 86), false},
        {"two line ends", text + "\n\n", false},
        {"CR alone", text + "\r", false},
        {"leading blank", " " + text, false},
        {"trailing blank", text + " ", false},
        {"wrapped", text.substr(0, 76) + "\n" + text.substr(76) + "\n", false},
        {"one character wrong", text.substr(0, 10) + "*" + text.substr(11), false},
        {"extra group", text.substr(0, 84) + "AAAA" + text.substr(84), false},
        {"non-canonical last character", loose, false},
        {"NUL inside", text.substr(0, 40) + std::string(1, '\0') + text.substr(41), false},
        {"a key, not a signature", Base64(raw.substr(0, 32)), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BYTE out[64] = {};
        EXPECT_EQ(CBootSignature::ParseSignatureFile(Bytes(c.text), static_cast<INT_PTR>(c.text.size()), out),
                  c.accepted ? TRUE : FALSE);
        if (c.accepted) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 64), raw);
        }
    }
}

// 32 bytes make 44 characters with one "=". Unlike a signature file, a key may not even have a
// line end here, though blanks around a registry value are accepted further down.
TEST(BootSignature, Key_ExactlyThirtyTwoBytesNothingAround) {
    SigningKey key;
    const std::string text = key.PublicBase64();
    // The last text has 44 characters, the length of a real key, so its blanks and commas must be
    // what refuses it; "AAAA" is valid Base64 of three bytes.
    const char* kRefused[] = {"", "AAAA", " ", "not base64 at all, not base64 at all, not ba"};
    BYTE out[32];
    EXPECT_TRUE(CBootSignature::ParseKey(text.c_str(), out));
    EXPECT_FALSE(CBootSignature::ParseKey(nullptr, out));
    for (const std::string& bad : {text + "\n", " " + text, text.substr(0, 43), text + "A"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(CBootSignature::ParseKey(bad.c_str(), out));
    }
    for (const char* bad : kRefused) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(CBootSignature::ParseKey(bad, out));
    }
}

TEST(BootSignature, Verifies_TheExactBytesUnderAKeyHeld) {
    SigningKey publisher;
    SigningKey other;
    const std::string boot = "[ADD.CODE]\r\nA.DLL=A\r\n[A]\r\nFILE=http://x/A.DLL\r\n";
    std::string changed = boot;
    changed[5] ^= 0x20;  // one letter's case: the upper-cased text would match
    // The explicit 5 is needed: built from the literal alone, the string would end at the NUL
    // after "a".
    const std::string binary = std::string("a\0b\x81\xff", 5);
    struct Case {
        const char* name;
        std::string keys;
        std::string data;
        std::string sig;
        bool verifies;
    };
    // Keys may be parted by a blank or a comma, and one match is enough. The flipped-bit row swaps
    // one byte for another, so the signature keeps its length and has to fail in the verification
    // itself, not in parsing.
    const Case kCases[] = {
        {"signed", publisher.PublicBase64(), boot, publisher.Sign(boot), true},
        {"NUL and high bytes signed", publisher.PublicBase64(), binary, publisher.Sign(binary), true},
        {"empty boot file signed", publisher.PublicBase64(), "", publisher.Sign(""), true},
        {"second of two keys", other.PublicBase64() + " " + publisher.PublicBase64(), boot,
         publisher.Sign(boot), true},
        {"first of two keys, comma", publisher.PublicBase64() + "," + other.PublicBase64(), boot,
         publisher.Sign(boot), true},
        {"signature of other bytes", publisher.PublicBase64(), boot, publisher.Sign(boot + " "), false},
        {"one byte changed after signing", publisher.PublicBase64(), changed, publisher.Sign(boot), false},
        {"bytes cut after signing", publisher.PublicBase64(), boot.substr(0, boot.size() - 1),
         publisher.Sign(boot), false},
        {"another publisher's key", other.PublicBase64(), boot, publisher.Sign(boot), false},
        {"key that is no key", "AAAA", boot, publisher.Sign(boot), false},
        {"no key at all", "", boot, publisher.Sign(boot), false},
        {"malformed signature", publisher.PublicBase64(), boot, "garbage\n", false},
        {"truncated signature", publisher.PublicBase64(), boot, publisher.Sign(boot).substr(0, 60), false},
        {"signature with a bit flipped", publisher.PublicBase64(), boot,
         Base64(std::string(publisher.SignRaw(boot)).replace(0, 1, 1, publisher.SignRaw(boot)[0] ^ 1)) + "\n",
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CBootSignature keys;
        keys.LoadKeys(c.keys.c_str());
        EXPECT_EQ(Verifies(keys, c.data, c.sig), c.verifies ? TRUE : FALSE);
    }
}

TEST(BootSignature, WeakKeys_RefusedAndNoForgedSignatureVerifies) {
    ASSERT_GE(sodium_init(), 0);
    struct Case {
        std::string name;
        std::string raw;
    };
    std::vector<Case> cases;
    for (const char* point : kSmallOrderPoints)
        cases.push_back({std::string("small order ") + point, FromHex(point)});
    // Encodings whose coordinate is not below the field's prime: each names
    // a small point again.
    cases.push_back({"identity, sign bit set", FromHex("01" + std::string(60, '0') + "80")});
    cases.push_back({"y = p", FromHex("ed" + std::string(60, 'f') + "7f")});
    cases.push_back({"y = p + 1", FromHex("ee" + std::string(60, 'f') + "7f")});
    cases.push_back({"order 2, sign bit set", FromHex("ec" + std::string(60, 'f') + "ff")});
    // A real key with a point of order 8 added: right length, on the curve,
    // outside the prime-order group.
    SigningKey real;
    BYTE realRaw[32];
    ASSERT_TRUE(CBootSignature::ParseKey(real.PublicBase64().c_str(), realRaw));
    std::string mixed(32, '\0');
    ASSERT_EQ(
        crypto_core_ed25519_add(reinterpret_cast<unsigned char*>(mixed.data()), realRaw,
                                reinterpret_cast<const unsigned char*>(FromHex(kSmallOrderPoints[4]).data())),
        0);
    cases.push_back({"real key plus a point of order 8", mixed});

    const std::vector<std::string> forged = ForgedSignatures();
    const std::string texts[] = {
        "", "[ADD.CODE]\nEVIL.EXE=E\n[E]\nFILE=http://x/EVIL.EXE\nRUN=1\n", "a", "b", "c", "d", "e", "f", "g",
        "h"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Base64(c.raw);
        BYTE out[32];
        EXPECT_EQ(CBootSignature::ReadKey(text.c_str(), out), CBootSignature::kKeyWeak);
        EXPECT_FALSE(CBootSignature::ParseKey(text.c_str(), out));
        EXPECT_FALSE(CBootSignature::IsAcceptableKey(reinterpret_cast<const BYTE*>(c.raw.data())));
        // Loaded from a container's list and from the root, the key still
        // makes signatures required, and none of the forgeries passes.
        CBootSignature pinned;
        pinned.LoadKeys(text.c_str());
        EXPECT_TRUE(pinned.IsRequired());
        vt::test::ScopedRoot root(vt::test::ScopedRoot::SystemFiles::Omit);
        TrustKey("Weak", text);
        CBootSignature fromRoot;
        fromRoot.LoadRootKeys();
        EXPECT_TRUE(fromRoot.IsRequired());
        for (const std::string& data : texts)
            for (const std::string& sig : forged) {
                EXPECT_FALSE(Verifies(pinned, data, sig)) << data;
                EXPECT_FALSE(Verifies(fromRoot, data, sig)) << data;
            }
    }
    // Beside a weak key, a real one still works.
    CBootSignature both;
    both.LoadKeys((Base64(FromHex(kSmallOrderPoints[0])) + " " + real.PublicBase64()).c_str());
    EXPECT_TRUE(Verifies(both, "x", real.Sign("x")));
    EXPECT_FALSE(Verifies(both, "x", forged[1]));
}

TEST(BootSignature, Signature_OnlyTheCanonicalFormOfAGoodOneVerifies) {
    SigningKey publisher;
    const std::string boot = "[ADD.CODE]\n";
    const std::string raw = publisher.SignRaw(boot);
    const std::string r = raw.substr(0, 32);
    const std::string sScalar = raw.substr(32);
    struct Case {
        const char* name;
        std::string sig;
        bool verifies;
    };
    const Case kCases[] = {
        {"as made", raw, true},
        {"S + L", r + PlusGroupOrder(sScalar), false},
        {"S with the top bits set", r + sScalar.substr(0, 31) + static_cast<char>(sScalar[31] | 0xE0), false},
        {"S = L", r + FromHex(kGroupOrder), false},
        {"R the identity, S zero", FromHex(kSmallOrderPoints[0]) + std::string(32, '\0'), false},
        {"R of order 8, S as made", FromHex(kSmallOrderPoints[4]) + sScalar, false},
        {"all zero", std::string(64, '\0'), false},
    };
    CBootSignature keys;
    keys.LoadKeys(publisher.PublicBase64().c_str());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verifies(keys, boot, Base64(c.sig) + "\n"), c.verifies ? TRUE : FALSE);
    }
}

// With only junk configured a signature is required and none verifies, so a mistyped key does not
// switch the check off. With no value Verifies is FALSE as well, so a caller has to ask IsRequired
// first.
TEST(BootSignature, RootKeys_RequiredOnceAnyValueIsConfigured) {
    SigningKey publisher;
    const std::string boot = "[ADD.CODE]\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        bool required;
        bool verifies;
    };
    const Case kCases[] = {
        {"no key", {}, false, false},
        {"the publisher's key", {{"Publisher", publisher.PublicBase64()}}, true, true},
        {"key with blanks around", {{"Publisher", "  " + publisher.PublicBase64() + "\n"}}, true, true},
        {"junk, then the key", {{"A", "junk"}, {"B", publisher.PublicBase64()}}, true, true},
        {"only junk", {{"A", "junk"}}, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own root, made before TrustKey writes and LoadRootKeys reads, so
        // values of earlier rows cannot count.
        vt::test::ScopedRoot root(vt::test::ScopedRoot::SystemFiles::Omit);
        for (const auto& value : c.values)
            TrustKey(value.first, value.second);
        CBootSignature keys;
        keys.LoadRootKeys();
        EXPECT_EQ(keys.IsRequired(), c.required ? TRUE : FALSE);
        EXPECT_EQ(Verifies(keys, boot, publisher.Sign(boot)), c.verifies ? TRUE : FALSE);
    }
}

// Neither value can give a key: one is a number, the other 1000 characters where a key has 44. A
// configured value still has to make a signature required.
TEST(BootSignature, RootKeys_ValueThatIsNotTextStillRequiresASignature) {
    vt::test::ScopedRoot root(vt::test::ScopedRoot::SystemFiles::Omit);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, VTSTARTER_TRUSTED_KEYS, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    std::string big(1000, 'A');
    // The size counts the ending NUL, which belongs to the data of a REG_SZ value: 1001 bytes.
    RegSetValueExA(key, "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(big.c_str()),
                   static_cast<DWORD>(big.size() + 1));
    RegCloseKey(key);
    CBootSignature keys;
    keys.LoadRootKeys();
    EXPECT_TRUE(keys.IsRequired());
}

}  // namespace
