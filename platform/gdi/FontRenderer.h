// Internal: the one place that talks to FreeType. Renders text in the ANSI
// code page with the bundled sans-serif face (its bold cut for bold fonts),
// anti-aliased, blended over a surface.
//
// Callers hold the drawing lock (GdiTable.h): FreeType objects are not safe
// for concurrent use, and the glyph cache is shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/WinTypes.h"
#include "gdi/Surface.h"

namespace vt::gdi::font {

struct Style {
    int pixelHeight = 11;  // em height in pixels
    bool bold = false;
};

struct LineMetrics {
    int ascent = 0;   // pixels above the baseline
    int descent = 0;  // pixels below the baseline
    int height = 0;   // baseline-to-baseline distance
};

// False when no font file could be loaded; Error() then says which files were
// looked for and which package provides them.
bool Available(const Style& style);
const std::string& Error();

LineMetrics Metrics(const Style& style);

// The pen advance of the whole string, in pixels.
int Measure(const Style& style, std::string_view text);

// The em height that gives a cell (ascent + descent) of `cellHeight` pixels.
int EmForCellHeight(int cellHeight, bool bold);

// Blends `text` in colour `rgb` (0x00RRGGBB) into `surface`, the pen starting
// at device x with the baseline at device y, touching only pixels inside `clip`.
void Draw(Surface& surface, const RECT& clip, int x, int baseline, const Style& style, std::string_view text,
          std::uint32_t rgb);

}  // namespace vt::gdi::font
