/*
 * Finds a regular and a bold DejaVu Sans file, opens them through FreeType and turns ANSI text
 * into pen advances or blended pixels. The first public call builds one engine, which then lives
 * as long as the process; metrics and text calls pick a face from it by style. Measuring and
 * drawing take the same path: widen the bytes, look up each glyph index, add kerning against the
 * previous glyph, then fetch the rendered glyph. The caches sit in each face and are filled by
 * measuring too, so measuring is not a read-only operation.
 */
#include "gdi/FontRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/CodePage.h"

namespace vt::gdi::font {
namespace {

constexpr const char* kRegularName = "DejaVuSans.ttf";
constexpr const char* kBoldName = "DejaVuSans-Bold.ttf";
// Where Debian and other common layouts put the face; searched first, before
// a bounded walk of the font folders.
constexpr std::array<const char*, 3> kFontDirs = {
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/dejavu",
    "/usr/share/fonts/TTF",
};
constexpr std::array<const char*, 2> kSearchRoots = {"/usr/share/fonts", "/usr/local/share/fonts"};
// Counted over both roots together, to bound the time the first text call can spend walking
// directories.
constexpr int kMaxSearchEntries = 20000;
constexpr size_t kMaxCachedGlyphs = 4096;
constexpr size_t kMaxCachedPairs = 16384;

// Returns the first match, or an empty string. The error_code overloads keep a missing or
// unreadable folder from throwing: the error ends the walk of that root and the next root gets its
// turn.
std::string FindFontFile(const char* name) {
    std::error_code ec;
    for (const char* dir : kFontDirs) {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        if (std::filesystem::is_regular_file(p, ec))
            return p.string();
    }
    int seen = 0;
    for (const char* root : kSearchRoots) {
        std::filesystem::recursive_directory_iterator it(root, ec), end;
        for (; !ec && it != end && seen < kMaxSearchEntries; it.increment(ec), ++seen) {
            if (it->path().filename() == name && it->is_regular_file(ec))
                return it->path().string();
        }
    }
    return {};
}

struct Glyph {
    int left = 0;  // bitmap offset from the pen
    int top = 0;   // bitmap rows above the baseline
    int width = 0;
    int rows = 0;
    int advance = 0;
    std::vector<std::uint8_t> coverage;  // rows * width
};

struct FtLibraryDeleter {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// One font file with its caches. Load must have succeeded before any method but Loaded is used,
// because the others do not check face_.
class Face {
public:
    bool Load(FT_Library lib, const std::string& path) {
        FT_Face f = nullptr;
        if (FT_New_Face(lib, path.c_str(), 0, &f) != 0)
            return false;
        face_.reset(f);
        return true;
    }
    bool Loaded() const { return face_ != nullptr; }

    // A FreeType face has one current pixel size, which metrics, kerning and glyph loading all
    // depend on, so each of them sets it first. The width of 0 means "same as the height".
    void SetSize(int px) {
        if (px == size_)
            return;
        FT_Set_Pixel_Sizes(face_.get(), 0, static_cast<FT_UInt>(px));
        size_ = px;
    }

    // FreeType reports these in 1/64 pixel, so adding 32 and shifting by 6 rounds to the nearest
    // pixel: 672 (10.5 pixels) gives 704 >> 6 = 11. The descender is negative below the baseline
    // and is negated to give a positive depth.
    LineMetrics Metrics(int px) {
        SetSize(px);
        const FT_Size_Metrics& m = face_->size->metrics;
        return {static_cast<int>((m.ascender + 32) >> 6), static_cast<int>((-m.descender + 32) >> 6),
                static_cast<int>((m.height + 32) >> 6)};
    }

    // Scales the cell by em units over ascender-to-descender units, rounded to nearest. With an em
    // of 2048, ascender 1900 and descender -500, a cell of 24 gives (24 * 2048 + 1200) / 2400 =
    // 20.
    int EmForCell(int cell) const {
        int units = face_->ascender - face_->descender;
        if (units <= 0)
            return cell;
        return std::max(1, (cell * face_->units_per_EM + units / 2) / units);
    }

    // Both are looked up for every character each time text is measured
    // or drawn (a progress label is drawn again at each step), so their
    // answers are kept.
    FT_UInt Index(char16_t c) {
        auto it = indices_.find(c);
        if (it != indices_.end())
            return it->second;
        // A character the font lacks gets index 0, which is cached like any other answer and
        // selects the font's missing-glyph shape.
        return indices_.emplace(c, FT_Get_Char_Index(face_.get(), c)).first->second;
    }

    // Index 0 stands for the start of the text or a missing glyph, and neither is kerned. The
    // result is usually negative or zero, pulling the right glyph closer.
    int Kerning(int px, FT_UInt left, FT_UInt right) {
        if (left == 0 || right == 0 || !FT_HAS_KERNING(face_.get()))
            return 0;
        // Size in the top 16 bits, then 24 bits for each glyph index. Callers pass sizes clamped
        // to 1000, so the size cannot be shifted out of the key.
        const std::uint64_t key = (static_cast<std::uint64_t>(px) << 48) |
                                  (static_cast<std::uint64_t>(left & 0xFFFFFF) << 24) | (right & 0xFFFFFF);
        auto it = kerning_.find(key);
        if (it != kerning_.end())
            return it->second;
        SetSize(px);
        FT_Vector k{};
        // Default mode returns kerning already fitted to whole pixels, so the shift needs no
        // rounding term.
        const int value = FT_Get_Kerning(face_.get(), left, right, FT_KERNING_DEFAULT, &k) == 0
                              ? static_cast<int>(k.x >> 6)
                              : 0;
        if (kerning_.size() >= kMaxCachedPairs)
            kerning_.clear();
        kerning_.emplace(key, value);
        return value;
    }

    // Renders on a cache miss. If FreeType fails, the empty glyph is cached as well: it draws
    // nothing, advances by 0 and is not tried again until the cache is cleared.
    const Glyph& Get(int px, FT_UInt index) {
        std::uint64_t key = (static_cast<std::uint64_t>(px) << 32) | index;
        auto it = cache_.find(key);
        if (it != cache_.end())
            return it->second;
        Glyph g;
        SetSize(px);
        if (FT_Load_Glyph(face_.get(), index, FT_LOAD_DEFAULT) == 0 &&
            FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            FT_GlyphSlot slot = face_->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = static_cast<int>(bm.width);
            g.rows = static_cast<int>(bm.rows);
            g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
            g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows));
            for (int y = 0; y < g.rows; ++y) {
                // The pitch is the byte distance between bitmap rows and can exceed the width, so
                // rows are copied one by one into a tightly packed array.
                const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
                std::copy(row, row + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
            }
        }
        // Callers use a glyph only until their next Get, so a full cache can
        // simply start again.
        if (cache_.size() >= kMaxCachedGlyphs)
            cache_.clear();
        // The reference survives later insertions, since an unordered_map does not move its
        // elements when it grows; only the clear above ends its life.
        return cache_.emplace(key, std::move(g)).first->second;
    }

private:
    std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter> face_;
    int size_ = 0;
    std::unordered_map<std::uint64_t, Glyph> cache_;
    // At most one entry per UTF-16 unit.
    std::unordered_map<char16_t, FT_UInt> indices_;
    std::unordered_map<std::uint64_t, int> kerning_;
};

// The regular face is required and its absence sets the error text. The bold one is optional.
struct Engine {
    std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter> library;
    Face regular;
    Face bold;
    std::string error;

    Engine() {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) {
            error = "FreeType could not be initialised";
            return;
        }
        library.reset(lib);
        std::string path = FindFontFile(kRegularName);
        if (path.empty() || !regular.Load(lib, path)) {
            error = std::string("font file ") + kRegularName +
                    " not found (looked in /usr/share/fonts/truetype/dejavu and below /usr/share/fonts;"
                    " Debian package fonts-dejavu-core)";
            return;
        }
        std::string boldPath = FindFontFile(kBoldName);
        // The result may be ignored: if loading fails, bold stays unloaded and For falls back to
        // the regular face.
        if (!boldPath.empty())
            bold.Load(lib, boldPath);
    }

    Face* For(const Style& style) {
        if (!regular.Loaded())
            return nullptr;
        return style.bold && bold.Loaded() ? &bold : &regular;
    }
};

// The constructor runs once, on first use, so a failed font search is not repeated later in the
// process.
Engine& TheEngine() {
    // Never destroyed, so that drawing from static destructors stays safe.
    static Engine* engine = new Engine;
    return *engine;
}

// The text as UTF-16 units, one per ANSI byte.
std::u16string Widen(std::string_view text) {
    std::u16string wide(text.size(), u'\0');
    if (!text.empty()) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            static_cast<int>(wide.size()));
    }
    return wide;
}

int Clamp(int px) {
    return std::clamp(px, 1, 1000);
}

}  // namespace

bool Available(const Style& style) {
    return TheEngine().For(style) != nullptr;
}

const std::string& Error() {
    return TheEngine().error;
}

LineMetrics Metrics(const Style& style) {
    Face* face = TheEngine().For(style);
    return face != nullptr ? face->Metrics(Clamp(style.pixelHeight)) : LineMetrics{};
}

// The face matters here because the regular and bold files may have different proportions. Without
// a font the cell height is returned unchanged.
int EmForCellHeight(int cellHeight, bool bold) {
    Face* face = TheEngine().For(Style{cellHeight, bold});
    return face != nullptr ? face->EmForCell(cellHeight) : cellHeight;
}

int Measure(const Style& style, std::string_view text) {
    Face* face = TheEngine().For(style);
    if (face == nullptr)
        return 0;
    int px = Clamp(style.pixelHeight);
    int width = 0;
    FT_UInt previous = 0;
    for (char16_t c : Widen(text)) {
        FT_UInt index = face->Index(c);
        // With previous at 0 the first character gets no kerning. Draw moves its pen by the same
        // two amounts, so a width measured here matches the drawn text.
        width += face->Kerning(px, previous, index) + face->Get(px, index).advance;
        previous = index;
    }
    return width;
}

void Draw(Surface& surface, const RECT& clip, int x, int baseline, const Style& style, std::string_view text,
          std::uint32_t rgb) {
    Face* face = TheEngine().For(style);
    if (face == nullptr)
        return;
    // Cutting the clip down to the surface is what keeps the pixel writes below within bounds;
    // they have no check of their own.
    RECT box{std::max<LONG>(clip.left, 0), std::max<LONG>(clip.top, 0),
             std::min<LONG>(clip.right, surface.width), std::min<LONG>(clip.bottom, surface.height)};
    if (box.left >= box.right || box.top >= box.bottom)
        return;
    const int px = Clamp(style.pixelHeight);
    const int sr = (rgb >> 16) & 0xFF, sg = (rgb >> 8) & 0xFF, sb = rgb & 0xFF;
    // The pen runs in 64 bits: a long string may advance beyond any int.
    std::int64_t pen = x;
    FT_UInt previous = 0;
    for (char16_t c : Widen(text)) {
        // The extra px leaves room for glyphs that reach left of the pen. With a right edge of 100
        // and px 11, the loop ends once the pen is beyond 111.
        if (pen > std::int64_t{box.right} + px)
            break;  // the rest lies right of the clip
        FT_UInt index = face->Index(c);
        pen += face->Kerning(px, previous, index);
        previous = index;
        const Glyph& g = face->Get(px, index);
        // Device y grows downwards while g.top counts upwards from the baseline: baseline 20 and
        // top 9 put the first bitmap row at y 11.
        const std::int64_t x0 = pen + g.left, y0 = std::int64_t{baseline} - g.top;
        // Only the part of the glyph inside the box is visited.
        const int gxBegin = static_cast<int>(std::clamp<std::int64_t>(box.left - x0, 0, g.width));
        // A glyph of width 10 at x0 95 with the box ending at 100 stops at column 5. One wholly
        // outside the box gets equal begin and end, so its loop does not run.
        const int gxEnd = static_cast<int>(std::clamp<std::int64_t>(box.right - x0, 0, g.width));
        const int gyBegin = static_cast<int>(std::clamp<std::int64_t>(box.top - y0, 0, g.rows));
        const int gyEnd = static_cast<int>(std::clamp<std::int64_t>(box.bottom - y0, 0, g.rows));
        for (int gy = gyBegin; gy < gyEnd; ++gy) {
            const std::uint8_t* coverage = g.coverage.data() + static_cast<size_t>(gy) * g.width;
            std::uint32_t* row = surface.pixels.data() + static_cast<size_t>(y0 + gy) * surface.width;
            for (int gx = gxBegin; gx < gxEnd; ++gx) {
                const int a = coverage[gx];
                if (a == 0)
                    continue;
                std::uint32_t& d = row[x0 + gx];
                // Full coverage blends to the text colour itself.
                if (a == 255) {
                    d = rgb & 0xFFFFFFu;
                    continue;
                }
                const int dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
                // Integer division cuts towards zero, so the rounding term takes the sign of the
                // difference. Blending 255 towards 0 at coverage 128 gives 255 + (-32640 - 127) /
                // 255 = 127. The result stays between dst and src, so no channel spills into its
                // neighbour.
                auto mix = [a](int dst, int src) {
                    return dst + ((src - dst) * a + (src >= dst ? 127 : -127)) / 255;
                };
                d = (static_cast<std::uint32_t>(mix(dr, sr)) << 16) |
                    (static_cast<std::uint32_t>(mix(dg, sg)) << 8) | static_cast<std::uint32_t>(mix(db, sb));
            }
        }
        pen += g.advance;
    }
}

}  // namespace vt::gdi::font
