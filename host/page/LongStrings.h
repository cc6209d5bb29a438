// Long strings on their way to page script. Through the DevTools protocol's
// JSON text a string costs the browser far more than a response body does,
// so one longer than a delivery should carry waits here instead, cut into
// pieces that each have a random token; the page fetches every piece from
// the bridge's host, and vthost answers with the piece as the body (the
// Fetch domain), encoded when it is fetched. A piece goes as Windows-1252
// bytes (one byte a character: a response body of the request control, made
// of that code page's characters, always does) or else as UTF-16LE, and the
// body's Content-Type names which. Used on the container's thread only.
#pragma once

#include <oleauto.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace vthost::page {

class LongStrings {
public:
    // The document a string belongs to: its session and execution context.
    using Owner = std::pair<std::string, int>;

    struct Body {
        std::string_view bytes;
        const char* contentType = "";
    };

    LongStrings() = default;
    ~LongStrings();
    LongStrings(const LongStrings&) = delete;
    LongStrings& operator=(const LongStrings&) = delete;

    // Keeps `text` for `owner` and returns what stands for it in a message,
    // {"$blob": [token, ...]}. The string is taken: it is freed here, once
    // its last piece has been fetched or its owner has gone.
    nlohmann::json Take(const Owner& owner, BSTR text);
    // The same for a string that stays its caller's: kept as a copy.
    nlohmann::json Copy(const Owner& owner, const OLECHAR* text, size_t length);

    // The body of piece `token` for a request of `session`, which must be
    // the owner's; the piece is forgotten then. `*scratch` holds the bytes
    // when they are not the string's own. False when no such piece waits
    // for that session.
    bool Fetch(const std::string& token, const std::string& session, std::string* scratch, Body* out);

    // Frees every string of `owner`.
    void Drop(const Owner& owner);

private:
    struct Text {
        Owner owner;
        BSTR text = nullptr;
        size_t piecesLeft = 0;
    };
    struct Piece {
        int text = 0;
        size_t at = 0;      // first UTF-16 unit
        size_t length = 0;  // units
    };

    void Forget(std::map<int, Text>::iterator text);

    std::map<int, Text> texts_;
    std::map<std::string, Piece> pieces_;
    int nextText_ = 1;
};

}  // namespace vthost::page
