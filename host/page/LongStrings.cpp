#include "page/LongStrings.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <random>

namespace vthost::page {

namespace {

// UTF-16 units of one piece: 16 MiB of body as Windows-1252, 32 MiB as
// UTF-16LE, whose Base64 (43 MiB) stays well inside the 100 MiB the
// browser's end of the pipe takes in one message. Larger pieces gain
// nothing: the browser works on one piece while vthost encodes the next.
const size_t kPieceUnits = 16u << 20;

const char kWindows1252[] = "text/plain; charset=windows-1252";
const char kUtf16[] = "text/plain; charset=utf-16le";

// 128 random bits as hex: a page cannot guess another string's pieces.
std::string Token(int text, size_t piece) {
    std::random_device random;
    std::string token;
    char hex[16];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
        token += hex;
    }
    return token + "-" + std::to_string(text) + "-" + std::to_string(piece);
}

bool HighSurrogate(OLECHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

}  // namespace

LongStrings::~LongStrings() {
    for (auto& [id, text] : texts_)
        SysFreeString(text.text);
}

nlohmann::json LongStrings::Take(const Owner& owner, BSTR text) {
    const int id = nextText_++;
    const size_t length = text != nullptr ? SysStringLen(text) : 0;
    nlohmann::json tokens = nlohmann::json::array();
    for (size_t at = 0; at < length || tokens.empty();) {
        size_t n = std::min(kPieceUnits, length - at);
        // Never between the two halves of a surrogate pair: each piece is
        // decoded on its own.
        if (at + n < length && n > 1 && HighSurrogate(text[at + n - 1]))
            --n;
        std::string token = Token(id, tokens.size());
        pieces_[token] = {id, at, n};
        tokens.push_back(std::move(token));
        at += n;
    }
    texts_[id] = {owner, text, tokens.size()};
    return {{"$blob", std::move(tokens)}};
}

nlohmann::json LongStrings::Copy(const Owner& owner, const OLECHAR* text, size_t length) {
    return Take(owner, SysAllocStringLen(text, static_cast<UINT>(length)));
}

bool LongStrings::Fetch(const std::string& token, const std::string& session, std::string* scratch,
                        Body* out) {
    auto piece = pieces_.find(token);
    if (piece == pieces_.end())
        return false;
    auto text = texts_.find(piece->second.text);
    if (text == texts_.end() || text->second.owner.first != session)
        return false;
    const OLECHAR* from = text->second.text + piece->second.at;
    const size_t n = piece->second.length;
    pieces_.erase(piece);
    // One byte a character when the code page has every one of them; the
    // page decodes with the same table (the five bytes the code page leaves
    // undefined stand for U+0081, U+008D, U+008F, U+0090 and U+009D on both
    // sides). Otherwise the string's own bytes, as they lie in memory.
    static_assert(std::endian::native == std::endian::little, "UTF-16LE is the string's own layout");
    scratch->resize(n);
    BOOL usedDefault = FALSE;
    const int narrowed = n == 0 ? 0
                                : WideCharToMultiByte(CP_ACP, 0, from, static_cast<int>(n), scratch->data(),
                                                      static_cast<int>(n), nullptr, &usedDefault);
    if (narrowed == static_cast<int>(n) && !usedDefault) {
        *out = {*scratch, kWindows1252};
    } else {
        scratch->assign(reinterpret_cast<const char*>(from), n * sizeof(OLECHAR));
        *out = {*scratch, kUtf16};
    }
    if (--text->second.piecesLeft == 0)
        Forget(text);
    return true;
}

void LongStrings::Drop(const Owner& owner) {
    for (auto it = texts_.begin(); it != texts_.end();) {
        auto next = std::next(it);
        if (it->second.owner == owner)
            Forget(it);
        it = next;
    }
}

void LongStrings::Forget(std::map<int, Text>::iterator text) {
    for (auto it = pieces_.begin(); it != pieces_.end();)
        it = it->second.text == text->first ? pieces_.erase(it) : std::next(it);
    SysFreeString(text->second.text);
    texts_.erase(text);
}

}  // namespace vthost::page
