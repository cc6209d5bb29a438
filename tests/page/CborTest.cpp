// The binary form of the DevTools protocol vthost page speaks on its pipe:
// what vthost writes reads back as the same JSON, the forms the browser
// writes that vthost never does (UTF-16 text, definite lengths, binary
// values) read as the browser means them, and malformed input is refused.
#include <gtest/gtest.h>

#include <string>

#include "page/Base64.h"
#include "page/Cbor.h"

namespace {

using Json = nlohmann::json;
using namespace vthost::page;

std::string Message(const Json& params) {
    std::string out;
    cbor::Append(Json{{"id", 7}, {"method", "Test.method"}, {"params", params}}, &out);
    return out;
}

// An envelope around `content`, as the browser frames each map.
std::string Envelope(const std::string& content) {
    std::string out = "\xD8\x18\x5A";
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((content.size() >> (8 * i)) & 0xFF));
    return out + content;
}

TEST(Cbor, WhatVthostWrites_ReadsBackTheSame) {
    struct Case {
        const char* name;
        Json value;
    };
    const Case kCases[] = {
        {"small and boundary integers",
         Json::array({0, 23, 24, 255, 256, 65535, 65536, -1, -24, -25, -256, -257})},
        {"the 32-bit limits", Json::array({2147483647, -2147483647 - 1})},
        {"beyond 32 bits, as doubles", Json::array({2147483648.0, -2147483649.0, 1e15})},
        {"other numbers", Json::array({1.5, -0.25, 0.0})},
        {"true, false, null", Json::array({true, false, nullptr})},
        {"text", Json::array({"", "ascii text", std::string(70000, 'x')})},
        {"text beyond ASCII", Json::array({"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::string("a\0b", 3)})},
        {"nesting", Json{{"a", Json::array({Json::object(), Json::array(), Json{{"b", {{"c", 1}}}}})}}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const Json params = {{"value", k.value}};
        const std::string bytes = Message(params);
        EXPECT_EQ(cbor::MessageSize(bytes), bytes.size());
        const Json back = cbor::Parse(bytes);
        ASSERT_FALSE(back.is_discarded());
        EXPECT_EQ(back["params"], params);
        EXPECT_EQ(back["id"], 7);
        EXPECT_EQ(back["method"], "Test.method");
    }
}

TEST(Cbor, TextBeyondAsciiAndBinary_GoAsTheBrowserReadsThem) {
    // Text beyond ASCII goes as UTF-16LE in an untagged byte string; a
    // byte that starts no UTF-8 sequence stands for U+FFFD.
    std::string text;
    cbor::AppendText("\xC3\xA9\xFF", &text);
    EXPECT_EQ(text, std::string("\x44\xE9\x00\xFD\xFF", 5));
    std::string ascii;
    cbor::AppendText("id", &ascii);
    EXPECT_EQ(ascii, "\x62id");
    // Binary values are byte strings of tag 22, and read back as Base64.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    std::string map;
    size_t opened = cbor::OpenMap(&map);
    cbor::AppendText("data", &map);
    cbor::AppendBinary(all, &map);
    cbor::CloseMap(opened, &map);
    EXPECT_EQ(map.substr(13, 4), std::string("\xD6\x59\x01\x00", 4));
    EXPECT_EQ(cbor::Parse(map)["data"], Base64(all));
}

TEST(Cbor, FormsOnlyTheBrowserWrites_AreRead) {
    // A definite-length map (0xA2) holding a UTF-16 string, a definite
    // array (0x82) and a single-precision float; and a lone surrogate.
    const std::string content =
        std::string("\xA2\x61s\x46\x41\x00\x2D\x4E\x00\xD8", 10) + std::string(
                                                                       "\x61"
                                                                       "a\x82\x01\xFA\x3F\xC0\x00\x00",
                                                                       9);
    const Json j = cbor::Parse(Envelope(content));
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["s"], "A\xE4\xB8\xAD\xEF\xBF\xBD");
    EXPECT_EQ(j["a"], Json::array({1, 1.5}));
}

TEST(Cbor, MalformedInput_IsRefused) {
    const std::string good = Message({{"x", 1}});
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string deep;
    for (int i = 0; i < 400; ++i)
        deep += "\x9F";
    const Case kCases[] = {
        {"cut short", good.substr(0, good.size() - 1)},
        {"bytes after the message", good + "\xF6"},
        {"not a map", Envelope("\x9F\xFF")},
        {"a key that is not text", Envelope("\xBF\x01\x01\xFF")},
        {"an unknown simple value", Envelope("\xBF\x61k\xF0\xFF")},
        {"a string longer than the message", Envelope("\xBF\x61k\x7A\x00\x01\x00\x00\xFF")},
        {"nesting without end", Envelope("\xBF\x61k" + deep)},
        {"a map without its break", Envelope("\xBF\x61k\x01")},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(cbor::Parse(k.bytes).is_discarded());
    }
}

TEST(Cbor, MessageSize_TellsCompleteIncompleteAndForeign) {
    const std::string good = Message({{"x", 1}});
    EXPECT_EQ(cbor::MessageSize(good), good.size());
    EXPECT_EQ(cbor::MessageSize(good + "\xD8\x18"), good.size());
    EXPECT_EQ(cbor::MessageSize(good.substr(0, 6)), 0u);
    EXPECT_EQ(cbor::MessageSize(""), 0u);
    EXPECT_EQ(cbor::MessageSize("{\"id\":1}"), std::string_view::npos);
}

}  // namespace
