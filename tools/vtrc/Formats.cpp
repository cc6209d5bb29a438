/*
 * Builds the binary bodies of Windows resources and reads the image files they are made from. The
 * encoders write through a ByteWriter and hand its buffer back, patching a length afterwards where
 * it depends on nested content. Images arrive in two ways: icon and bitmap files are checked and
 * cut apart, while text drawings are parsed into palette indices and encoded as 4-bit DIBs. Either
 * way icons end as IconImage records, which encodeIconGroup lists under their ids. Bad input files
 * are reported as CompileError.
 */
#include "Formats.h"

#include <sstream>

#include "ByteWriter.h"

namespace vtrc {

namespace {

constexpr size_t kMaxArtSide = 256;

// The two forms share one field: 0xFFFF announces a number, and anything else is the start of a
// zero-terminated string. An empty string is a single zero unit.
void writeIdOrText(ByteWriter& out, const std::variant<uint16_t, std::u16string>& v) {
    if (v.index() == 0) {
        out.u16(0xFFFF);
        out.u16(std::get<0>(v));
    } else {
        out.utf16(std::get<1>(v), true);
    }
}

void writeVersionNode(ByteWriter& out, const VersionNode& node) {
    // Padding comes before the start is noted, so it counts towards the parent's length and not
    // this node's.
    out.align(4);
    size_t start = out.size();
    out.u16(0);  // wLength, patched below
    if (node.isText) {
        // Characters including the terminating zero; no value at all is 0.
        out.u16(node.hasValue ? static_cast<uint16_t>(node.text.size() + 1) : 0);
    } else {
        // A binary value is measured in bytes, a text value in characters.
        out.u16(static_cast<uint16_t>(node.binary.size()));
    }
    out.u16(node.isText ? 1 : 0);
    out.utf16(node.key, true);
    // The value starts on a 4-byte boundary. With an 11-character key the header and key take 6 +
    // 24 = 30 bytes, so two zero bytes follow and the value starts at 32.
    out.align(4);
    if (node.isText) {
        if (node.hasValue)
            out.utf16(node.text, true);
    } else {
        out.bytes(node.binary);
    }
    for (const auto& child : node.children)
        writeVersionNode(out, child);
    // Only now are all children written; the length covers them together with the node's own
    // header, key and value.
    out.put16At(start, static_cast<uint16_t>(out.size() - start));
}

// The standard 16-colour palette as RGBQUADs (blue, green, red, 0).
constexpr uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

// A finished image has width * height entries, which encodeDib relies on when it indexes them.
struct ArtImage {
    int width = 0, height = 0;
    std::vector<int> pixels;  // palette index, -1 transparent; top row first
};

// Works line by line in two states: with rowsLeft at 0 it looks for an image header, otherwise the
// line is a pixel row of the open image.
std::vector<ArtImage> parseArt(const std::string& text, const std::string& file) {
    std::vector<ArtImage> images;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    ArtImage* open = nullptr;
    int rowsLeft = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Without this a file with CRLF line ends would have every row one pixel too long.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        SourcePos pos{file, lineNo};
        if (rowsLeft == 0) {
            // Blank lines and comments are allowed only between images; inside one, each line must
            // be a row.
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream header(line);
            std::string word;
            int w = 0, h = 0;
            if (!(header >> word >> w >> h) || word != "image")
                throw CompileError(pos, "expected \"image <width> <height>\"");
            if (w <= 0 || h <= 0 || static_cast<size_t>(w) > kMaxArtSide ||
                static_cast<size_t>(h) > kMaxArtSide)
                throw CompileError(pos, "image size must be 1 to 256 pixels each way");
            images.push_back({w, h, {}});
            // Taken anew after each push_back, which may move the vector's elements.
            open = &images.back();
            rowsLeft = h;
            continue;
        }
        if (static_cast<int>(line.size()) != open->width)
            throw CompileError(pos, "row has " + std::to_string(line.size()) + " pixels, expected " +
                                        std::to_string(open->width));
        for (char c : line) {
            if (c >= '0' && c <= '9')
                open->pixels.push_back(c - '0');
            else if (c >= 'a' && c <= 'f')
                open->pixels.push_back(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                open->pixels.push_back(c - 'A' + 10);
            else if (c == '.')
                open->pixels.push_back(-1);
            else
                throw CompileError(pos, std::string("unknown pixel '") + c + "'");
        }
        --rowsLeft;
    }
    // The text ran out inside an image; the error names the last line read.
    if (rowsLeft != 0)
        throw CompileError({file, lineNo}, "image ends early: " + std::to_string(rowsLeft) + " rows missing");
    if (images.empty())
        throw CompileError({file, lineNo}, "no image in the file");
    return images;
}

// A 4-bit DIB: header, palette, colour rows bottom-up, then for icons the
// 1-bit AND mask (set = transparent), also bottom-up.
std::vector<uint8_t> encodeDib(const ArtImage& image, bool withMask) {
    // Rows are padded to whole 32-bit words. 17 pixels need 68 bits of colour, so 12 bytes, and 17
    // bits of mask, so 4 bytes.
    size_t colourRow = ((image.width * 4 + 31) / 32) * 4;
    size_t maskRow = ((image.width + 31) / 32) * 4;
    size_t imageBytes = colourRow * image.height + (withMask ? maskRow * image.height : 0);
    ByteWriter out;
    out.u32(40);
    out.i32(image.width);
    // An icon's header counts the colour rows and the mask rows together, hence the doubled
    // height.
    out.i32(withMask ? image.height * 2 : image.height);
    out.u16(1);
    out.u16(4);
    out.u32(0);  // BI_RGB
    out.u32(static_cast<uint32_t>(imageBytes));
    out.i32(0);
    out.i32(0);
    out.u32(16);
    out.u32(0);
    for (const auto& c : kPalette) {
        // The table holds red first, so each entry is written back to front.
        out.u8(c[2]);
        out.u8(c[1]);
        out.u8(c[0]);
        out.u8(0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(colourRow, 0);
        for (int x = 0; x < image.width; ++x) {
            int p = image.pixels[static_cast<size_t>(y * image.width + x)];
            // A transparent pixel gets colour 0, black, which leaves the background unchanged
            // where the mask bit is set.
            uint8_t v = static_cast<uint8_t>(p < 0 ? 0 : p);
            // Two pixels share a byte, the left one in the high half: colours 1 and 2 give 0x12.
            row[x / 2] |= (x % 2 == 0) ? static_cast<uint8_t>(v << 4) : v;
        }
        out.bytes(row);
    }
    if (withMask) {
        for (int y = image.height - 1; y >= 0; --y) {
            std::vector<uint8_t> row(maskRow, 0);
            for (int x = 0; x < image.width; ++x)
                if (image.pixels[static_cast<size_t>(y * image.width + x)] < 0)
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            out.bytes(row);
        }
    }
    return out.take();
}

// Does no range check; callers must have made sure that at + 1 lies inside the data.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(get16(b, at)) | (static_cast<uint32_t>(get16(b, at + 2)) << 16);
}

}  // namespace

std::vector<uint8_t> encodeStringBlock(const std::array<std::u16string, 16>& strings) {
    ByteWriter out;
    for (const auto& s : strings) {
        // A string is found by its place in the block, so an empty one still writes its zero
        // length. No terminator follows the text.
        out.u16(static_cast<uint16_t>(s.size()));
        out.utf16(s, false);
    }
    return out.take();
}

std::vector<uint8_t> encodeMessageTable(const std::map<uint32_t, std::u16string>& messages) {
    struct Block {
        uint32_t low, high;
        std::vector<const std::u16string*> texts;
    };
    std::vector<Block> blocks;
    for (const auto& [id, text] : messages) {
        // The map runs in ascending id order, so a gap is seen by comparing with the last id
        // alone: 1, 2 and 5 give the blocks 1 to 2 and 5 to 5.
        if (blocks.empty() || blocks.back().high + 1 != id)
            blocks.push_back({id, id, {}});
        blocks.back().high = id;
        blocks.back().texts.push_back(&text);
    }
    ByteWriter out;
    out.u32(static_cast<uint32_t>(blocks.size()));
    // Offset of the first body, behind the count and 12 bytes for each block: 28 with two blocks.
    size_t entries = 4 + 12 * blocks.size();
    std::vector<ByteWriter> bodies(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (const auto* text : blocks[i].texts) {
            // The length includes the 4-byte header, the terminator and the padding: two
            // characters need 4 + 6 = 10 bytes, rounded up to 12. It must agree with what align(4)
            // produces below, as a reader steps from entry to entry by it.
            size_t length = (4 + 2 * (text->size() + 1) + 3) & ~size_t{3};
            bodies[i].u16(static_cast<uint16_t>(length));
            bodies[i].u16(1);  // Unicode text
            bodies[i].utf16(*text, true);
            bodies[i].align(4);
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        out.u32(blocks[i].low);
        out.u32(blocks[i].high);
        // Offsets count from the start of the table, and bodies are appended below in this same
        // order.
        out.u32(static_cast<uint32_t>(entries));
        entries += bodies[i].size();
    }
    for (const auto& body : bodies)
        out.bytes(body.data());
    return out.take();
}

std::vector<uint8_t> encodeDialog(const Dialog& dialog) {
    ByteWriter out;
    out.u32(dialog.style);
    out.u32(dialog.exStyle);
    out.u16(static_cast<uint16_t>(dialog.items.size()));
    out.i16(dialog.x);
    out.i16(dialog.y);
    out.i16(dialog.cx);
    out.i16(dialog.cy);
    out.u16(0);  // no menu
    out.u16(0);  // the predefined dialog class
    out.utf16(dialog.caption, true);
    // The font fields are present only if there is a font. Windows looks for them when the style
    // has DS_SETFONT, so dialog.style, written as given, has to agree.
    if (dialog.font) {
        out.u16(dialog.font->first);
        out.utf16(dialog.font->second, true);
    }
    for (const auto& item : dialog.items) {
        // Each item starts on a 4-byte boundary; the strings before it can end off one.
        out.align(4);
        out.u32(item.style);
        out.u32(item.exStyle);
        out.i16(item.x);
        out.i16(item.y);
        out.i16(item.cx);
        out.i16(item.cy);
        out.u16(item.id);
        writeIdOrText(out, item.windowClass);
        writeIdOrText(out, item.text);
        out.u16(0);  // no creation data
    }
    return out.take();
}

std::vector<uint8_t> encodeVersion(const FixedVersion& fixed, const std::vector<VersionNode>& blocks) {
    ByteWriter out;
    // The total length, patched at the end. The 52 after it is the size of the fixed part, 13
    // values of 4 bytes.
    out.u16(0);
    out.u16(52);
    out.u16(0);
    out.utf16(u"VS_VERSION_INFO", true);
    // Header and key take 6 + 32 = 38 bytes, so the fixed part starts at 40 and the first block at
    // 92.
    out.align(4);
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fixed.fileMS, fixed.fileLS, fixed.productMS, fixed.productLS,
                       fixed.flagsMask, fixed.flags, fixed.os, fixed.type, fixed.subtype, 0u, 0u})
        out.u32(v);
    for (const auto& block : blocks)
        writeVersionNode(out, block);
    out.put16At(0, static_cast<uint16_t>(out.size()));
    return out.take();
}

std::vector<IconImage> readIcoFile(const std::vector<uint8_t>& file, const SourcePos& pos) {
    // The size test comes first because get16 does not check its range.
    if (file.size() < 6 || get16(file, 0) != 0 || get16(file, 2) != 1)
        throw CompileError(pos, "not an icon file");
    // The whole directory, 6 bytes and 16 for each entry, must be present before the loop reads
    // from it.
    size_t count = get16(file, 4);
    if (count == 0 || 6 + 16 * count > file.size())
        throw CompileError(pos, "icon file directory is truncated");
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
        size_t e = 6 + 16 * i;
        uint32_t bytes = get32(file, e + 8);
        uint32_t offset = get32(file, e + 12);
        // Subtracting after the first test avoids adding two 32-bit numbers, whose sum could wrap
        // and pass.
        if (offset > file.size() || bytes > file.size() - offset)
            throw CompileError(pos, "icon image lies outside the file");
        IconImage img;
        img.width = file[e];
        img.height = file[e + 1];
        img.colorCount = file[e + 2];
        img.planes = get16(file, e + 4);
        img.bitCount = get16(file, e + 6);
        img.dib.assign(file.begin() + offset, file.begin() + offset + bytes);
        images.push_back(std::move(img));
    }
    return images;
}

// Needs an id for each image, in the same order. An entry is like one of an icon file, but ends in
// a 16-bit id where the file has a 32-bit offset.
std::vector<uint8_t> encodeIconGroup(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids) {
    ByteWriter out;
    out.u16(0);
    out.u16(1);
    out.u16(static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const auto& img = images[i];
        out.u8(img.width);
        out.u8(img.height);
        out.u8(img.colorCount);
        out.u8(0);
        out.u16(img.planes);
        out.u16(img.bitCount);
        out.u32(static_cast<uint32_t>(img.dib.size()));
        out.u16(ids[i]);
    }
    return out.take();
}

std::vector<uint8_t> readBmpFile(const std::vector<uint8_t>& file, const SourcePos& pos) {
    if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M')
        throw CompileError(pos, "not a bitmap file");
    // Drops the 14-byte file header: a bitmap resource starts directly with the info header.
    return std::vector<uint8_t>(file.begin() + 14, file.end());
}

std::vector<IconImage> readArtIcons(const std::string& text, const std::string& file) {
    std::vector<IconImage> icons;
    for (const auto& art : parseArt(text, file)) {
        IconImage img;
        // The field is one byte, so 256 is stored as 0, as icon files do it.
        img.width = static_cast<uint8_t>(art.width == 256 ? 0 : art.width);
        img.height = static_cast<uint8_t>(art.height == 256 ? 0 : art.height);
        img.colorCount = 16;
        img.planes = 1;
        img.bitCount = 4;
        img.dib = encodeDib(art, true);
        icons.push_back(std::move(img));
    }
    return icons;
}

std::vector<uint8_t> readArtBitmap(const std::string& text, const std::string& file) {
    auto images = parseArt(text, file);
    if (images.size() != 1)
        throw CompileError({file, 1}, "a bitmap holds exactly one image");
    // There is no mask in a bitmap, so encodeDib would silently turn such a pixel black.
    for (int p : images[0].pixels)
        if (p < 0)
            throw CompileError({file, 1}, "a bitmap has no transparent pixels");
    return encodeDib(images[0], false);
}

}  // namespace vtrc
