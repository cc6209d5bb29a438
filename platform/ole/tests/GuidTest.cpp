/*
 * Checks the conversions between GUID structures and their braced text in both directions,
 * including buffer size, letter case, malformed input and the ownership of allocated text.
 */
#include <gtest/gtest.h>
#include <ole2.h>

#include <string>

namespace {

// Widens byte by byte without decoding, so it is only right for ASCII text such as the GUID
// strings here.
std::u16string Wide(const char* s) {
    std::u16string out;
    for (; *s != 0; ++s)
        out += static_cast<char16_t>(*s);
    return out;
}

TEST(Guid, TextRoundTrip) {
    const GUID guids[] = {
        {0x6B1C2A13, 0x4D3E, 0x4F50, {0x9A, 0x61, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F, 0x21}},
        {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const GUID& g : guids) {
        OLECHAR text[39];
        // The text has 38 characters: 32 digits, 4 hyphens and 2 braces. The returned 39 includes
        // the terminator.
        ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
        GUID back{};
        ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
        EXPECT_TRUE(IsEqualGUID(g, back));
    }
    OLECHAR text[39];
    StringFromGUID2(guids[0], text, 39);
    EXPECT_EQ(std::u16string(text), Wide("{6B1C2A13-4D3E-4F50-9A61-7B8C9D0E1F21}"));
    // 38 units would hold the characters but not the terminator, so the result is 0.
    EXPECT_EQ(StringFromGUID2(guids[0], text, 38), 0) << "a short buffer is refused";
}

TEST(Guid, ParsesBothCasesAndRefusesMalformedText) {
    struct Case {
        const char* text;
        HRESULT clsidResult;
        HRESULT iidResult;
    };
    const Case kCases[] = {
        {"{6b1c2a13-4d3e-4f50-9a61-7b8c9d0e1f21}", S_OK, S_OK},
        {"{6B1C2A13-4D3E-4F50-9A61-7B8C9D0E1F2}", CO_E_CLASSSTRING, E_INVALIDARG},
        {"{6B1C2A13-4D3E-4F50-9A61-7B8C9D0E1F2G}", CO_E_CLASSSTRING, E_INVALIDARG},
        {"{6B1C2A13+4D3E-4F50-9A61-7B8C9D0E1F21}", CO_E_CLASSSTRING, E_INVALIDARG},
        {"{6B1C2A13-4D3E-4F50-9A61-7B8C9D0E1F21", CO_E_CLASSSTRING, E_INVALIDARG},
        {"{}", CO_E_CLASSSTRING, E_INVALIDARG},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::u16string w = Wide(c.text);
        GUID g{};
        // Both parsers get the same text, but they report malformed input with different codes.
        EXPECT_EQ(CLSIDFromString(w.c_str(), &g), c.clsidResult);
        EXPECT_EQ(IIDFromString(w.c_str(), &g), c.iidResult);
    }
}

TEST(Guid, AllocatedTextIsTaskMemory) {
    // The small trailing bytes check zero padding: 1 and 2 must print as "0102".
    const GUID g = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
    EXPECT_EQ(std::u16string(text), Wide("{12345678-9ABC-DEF0-0102-030405060708}"));
    CoTaskMemFree(text);
}

}  // namespace
