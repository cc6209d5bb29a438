// Text functions: ExtTextOutA, TextOutA, GetTextExtentPoint32A, DrawTextA and
// CreateFontIndirectA, on top of FontRenderer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/LastError.h"
#include "base/WinError.h"
#include "gdi/DcAccess.h"
#include "gdi/FontRenderer.h"
#include "gdi/GdiTable.h"
#include "gdi/WinGdi.h"

using namespace vt::gdi;

namespace {

font::Style StyleOf(const DcObject& dc) {
    auto* f = FindAs<FontObject>(dc.font, Kind::kFont);
    if (f == nullptr)
        f = FindAs<FontObject>(DefaultFont(), Kind::kFont);
    return font::Style{f->pixelHeight, f->bold};
}

// Fails with ERROR_FILE_NOT_FOUND, telling stderr once why, when there is no
// font to draw with.
bool RequireFont(const font::Style& style) {
    if (font::Available(style))
        return true;
    static bool told = false;
    if (!told) {
        told = true;
        std::fprintf(stderr, "vtplatform: cannot draw text: %s\n", font::Error().c_str());
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

// The length of `text` as the count argument gives it: -1 means up to the NUL.
bool TextLength(LPCSTR text, int count, size_t& length) {
    if (count == -1) {
        if (text == nullptr)
            return false;
        length = std::strlen(text);
        return true;
    }
    if (count < 0 || (count > 0 && text == nullptr))
        return false;
    length = static_cast<size_t>(count);
    return true;
}

// Draws one run of text with its cell's top-left at device (x, top): the
// background cell first when the mode is opaque, then the glyphs.
void DrawRun(DcObject& dc, const RECT& clip, int x, int top, const font::Style& style,
             std::string_view text) {
    font::LineMetrics m = font::Metrics(style);
    if (dc.bkMode == OPAQUE) {
        RECT cell{x, top, x + font::Measure(style, text), top + m.ascent + m.descent};
        Fill(dc, Intersect(cell, clip), dc.bkColor);
    }
    font::Draw(*dc.surface, clip, x, top + m.ascent, style, text, dc.textColor);
}

// Text with its mnemonic markers removed: "&&" stands for "&", a lone "&"
// marks the next character and disappears.
struct Shown {
    std::string text;
    size_t mnemonic = std::string::npos;  // index of the first marked character
};

Shown StripPrefixes(std::string_view text) {
    Shown out;
    out.text.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '&' && out.mnemonic == std::string::npos)
                out.mnemonic = out.text.size();
        } else if (text[i] == '&') {
            continue;
        }
        out.text += text[i];
    }
    return out;
}

// Tab handling of one DrawTextA call: with DT_EXPANDTABS a tab moves the pen
// to the next stop, every eight widths of "x" from the line's start.
struct Tabs {
    bool expand = false;
    int stop = 0;
};

// Walks the tab-separated pieces of a line: fn(piece, offset) with the pen
// offset of each piece; returns the width of the line.
template <class Fn>
int ForEachPiece(const font::Style& style, std::string_view line, const Tabs& tabs, Fn fn) {
    if (!tabs.expand || tabs.stop <= 0) {
        fn(line, 0);
        return font::Measure(style, line);
    }
    std::int64_t pen = 0;
    while (true) {
        size_t tab = line.find('\t');
        std::string_view piece = line.substr(0, tab);
        fn(piece, ClampCoord(pen));
        pen += font::Measure(style, piece);
        if (tab == std::string_view::npos)
            break;
        pen = (pen / tabs.stop + 1) * tabs.stop;
        line.remove_prefix(tab + 1);
    }
    return ClampCoord(pen);
}

int LineWidth(const font::Style& style, std::string_view line, const Tabs& tabs) {
    return ForEachPiece(style, line, tabs, [](std::string_view, int) {});
}

// Draws one line of DrawTextA with its cell's top-left at device (x, top),
// underlining the character at `mnemonic` when there is one.
void DrawLine(DcObject& dc, const RECT& clip, int x, int top, const font::Style& style, std::string_view line,
              const Tabs& tabs, size_t mnemonic) {
    ForEachPiece(style, line, tabs, [&](std::string_view piece, int offset) {
        DrawRun(dc, clip, ClampCoord(std::int64_t{x} + offset), top, style, piece);
    });
    if (mnemonic >= line.size())
        return;
    const font::LineMetrics m = font::Metrics(style);
    const std::int64_t left = std::int64_t{x} + LineWidth(style, line.substr(0, mnemonic), tabs);
    const int width = font::Measure(style, line.substr(mnemonic, 1));
    const std::int64_t y = std::int64_t{top} + m.ascent + 1;
    RECT bar{ClampCoord(left), ClampCoord(y), ClampCoord(left + width), ClampCoord(y + 1)};
    Fill(dc, Intersect(bar, clip), dc.textColor);
}

// Splits into lines at CR LF, LF or CR; with word breaking, also wraps at
// spaces so that each line fits `width` where a word boundary allows.
std::vector<std::string> SplitLines(std::string_view text, bool singleLine, bool wordBreak, int width,
                                    const font::Style& style) {
    std::vector<std::string> hard;
    if (singleLine) {
        std::string line;
        for (char c : text) {
            if (c != '\r' && c != '\n')
                line += c;
        }
        hard.push_back(std::move(line));
        return hard;
    }
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            hard.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        current += c;
    }
    hard.push_back(std::move(current));
    if (!wordBreak)
        return hard;

    // Widths add up word by word, so a long paragraph costs linear time.
    std::vector<std::string> lines;
    for (const std::string& line : hard) {
        std::string pending;
        int pendingWidth = 0;
        bool started = false;
        size_t pos = 0;
        while (pos <= line.size()) {
            size_t space = line.find(' ', pos);
            std::string word = line.substr(pos, space == std::string::npos ? line.npos : space - pos);
            if (!started) {
                pending = word;
                pendingWidth = font::Measure(style, word);
                started = true;
            } else {
                const int spaced = font::Measure(style, " " + word);
                if (pendingWidth + spaced > width) {
                    lines.push_back(std::move(pending));
                    pending = word;
                    pendingWidth = font::Measure(style, word);
                } else {
                    pending += ' ';
                    pending += word;
                    pendingWidth += spaced;
                }
            }
            if (space == std::string::npos)
                break;
            pos = space + 1;
        }
        lines.push_back(std::move(pending));
    }
    return lines;
}

}  // namespace

extern "C" {

BOOL WINAPI ExtTextOutA(HDC handle, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                        const INT* /*dx*/) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return FALSE;
    if (count > 0 && text == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT clip = DrawableBox(*dc);
    if (rect != nullptr) {
        RECT box = ToDevice(*dc, *rect);
        if ((options & ETO_OPAQUE) != 0)
            Fill(*dc, box, dc->bkColor);
        if ((options & ETO_CLIPPED) != 0)
            clip = Intersect(clip, box);
    }
    if (count == 0)
        return TRUE;
    font::Style style = StyleOf(*dc);
    if (!RequireFont(style))
        return FALSE;
    DrawRun(*dc, clip, ClampCoord(std::int64_t{x} - dc->origin.x), ClampCoord(std::int64_t{y} - dc->origin.y),
            style, std::string_view(text, count));
    return TRUE;
}

BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

BOOL WINAPI GetTextExtentPoint32A(HDC handle, LPCSTR text, int count, LPSIZE size) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return FALSE;
    size_t length = 0;
    if (size == nullptr || count < 0 || !TextLength(text, count, length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    font::Style style = StyleOf(*dc);
    if (!RequireFont(style))
        return FALSE;
    font::LineMetrics m = font::Metrics(style);
    size->cx = font::Measure(style, std::string_view(text, length));
    size->cy = m.ascent + m.descent;
    return TRUE;
}

int WINAPI DrawTextA(HDC handle, LPCSTR text, int count, LPRECT rect, UINT format) {
    auto lock = Lock();
    DcObject* dc = FindDc(handle);
    if (dc == nullptr)
        return 0;
    size_t length = 0;
    if (rect == nullptr || !TextLength(text, count, length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    font::Style style = StyleOf(*dc);
    if (!RequireFont(style))
        return 0;

    std::string_view raw(text, length);
    Shown shown = (format & DT_NOPREFIX) != 0 ? Shown{std::string(raw)} : StripPrefixes(raw);
    const bool single = (format & DT_SINGLELINE) != 0;
    // Mnemonic underlines are drawn for single lines.
    size_t mnemonic = single && (format & DT_HIDEPREFIX) == 0 ? shown.mnemonic : std::string::npos;
    if (mnemonic != std::string::npos) {
        // A single line drops its line breaks, which moves the marked character.
        mnemonic -= static_cast<size_t>(std::count_if(shown.text.begin(), shown.text.begin() + mnemonic,
                                                      [](char c) { return c == '\r' || c == '\n'; }));
    }
    Tabs tabs{(format & DT_EXPANDTABS) != 0, 8 * font::Measure(style, "x")};
    const int boxWidth = ClampCoord(std::int64_t{rect->right} - rect->left);
    std::vector<std::string> lines =
        SplitLines(shown.text, single, (format & DT_WORDBREAK) != 0, boxWidth, style);

    font::LineMetrics m = font::Metrics(style);
    const int lineHeight = m.ascent + m.descent;
    const int textHeight = ClampCoord(std::int64_t{lineHeight} * static_cast<std::int64_t>(lines.size()));
    std::vector<int> widths;
    int widest = 0;
    for (const std::string& line : lines) {
        widths.push_back(LineWidth(style, line, tabs));
        widest = std::max(widest, widths.back());
    }

    // Vertical placement applies to single lines only, as documented.
    int top = rect->top;
    if (single && (format & DT_VCENTER) != 0) {
        top = ClampCoord(rect->top + (std::int64_t{rect->bottom} - rect->top - textHeight) / 2);
    } else if (single && (format & DT_BOTTOM) != 0) {
        top = ClampCoord(std::int64_t{rect->bottom} - textHeight);
    }

    if ((format & DT_CALCRECT) != 0) {
        rect->right = ClampCoord(std::int64_t{rect->left} + widest);
        rect->bottom = ClampCoord(std::int64_t{rect->top} + textHeight);
        return textHeight;
    }

    RECT clip = DrawableBox(*dc);
    if ((format & DT_NOCLIP) == 0)
        clip = Intersect(clip, ToDevice(*dc, *rect));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::int64_t x = rect->left;
        if ((format & DT_CENTER) != 0) {
            x = rect->left + (std::int64_t{boxWidth} - widths[i]) / 2;
        } else if ((format & DT_RIGHT) != 0) {
            x = std::int64_t{rect->right} - widths[i];
        }
        const std::int64_t lineTop = top + std::int64_t{lineHeight} * static_cast<std::int64_t>(i);
        DrawLine(*dc, clip, ClampCoord(x - dc->origin.x), ClampCoord(lineTop - dc->origin.y), style, lines[i],
                 tabs, mnemonic);
    }
    if (single && (format & (DT_VCENTER | DT_BOTTOM)) != 0)
        return ClampCoord(std::int64_t{top} - rect->top + textHeight);
    return textHeight;
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* logFont) {
    if (logFont == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto lock = Lock();
    auto f = std::make_unique<FontObject>();
    f->bold = logFont->lfWeight >= FW_BOLD;
    if (logFont->lfHeight < 0) {
        f->pixelHeight = -logFont->lfHeight;
    } else if (logFont->lfHeight > 0) {
        f->pixelHeight = font::EmForCellHeight(logFont->lfHeight, f->bold);
    } else {
        f->pixelHeight = FindAs<FontObject>(DefaultFont(), Kind::kFont)->pixelHeight;
    }
    f->pixelHeight = std::clamp(f->pixelHeight, 1, 1000);
    HFONT result = static_cast<HFONT>(Insert(std::move(f)));
    if (result == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return result;
}

}  // extern "C"
