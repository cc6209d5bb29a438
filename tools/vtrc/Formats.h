// The binary layouts of the resource types vtrc writes. Each encoder takes
// already-checked values and returns the bytes of one resource; the readers
// of image files (.ico, .bmp) and of our pixel-art text check their input and
// throw CompileError at the given position.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ResourceTree.h"
#include "lexer/Diagnostic.h"

namespace vtrc {

using vt::lex::CompileError;
using vt::lex::SourcePos;

// One block of a string table: strings id*16-16 .. id*16-1, each counted.
std::vector<uint8_t> encodeStringBlock(const std::array<std::u16string, 16>& strings);

// A message table of Unicode entries, consecutive ids grouped into blocks.
std::vector<uint8_t> encodeMessageTable(const std::map<uint32_t, std::u16string>& messages);

struct DialogItem {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;
    std::variant<uint16_t, std::u16string> windowClass;  // atom (0x80 button ...) or name
    std::variant<uint16_t, std::u16string> text;         // resource ordinal or text
};

struct Dialog {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::u16string caption;
    std::optional<std::pair<uint16_t, std::u16string>> font;  // point size, face; sets DS_SETFONT
    std::vector<DialogItem> items;
};
std::vector<uint8_t> encodeDialog(const Dialog& dialog);

// A node of a version block: a key with a text value, a binary value, or none,
// and children (BLOCK statements).
struct VersionNode {
    std::u16string key;
    bool hasValue = false;  // VALUE statements have one, BLOCKs none
    bool isText = true;
    std::u16string text;          // with isText
    std::vector<uint8_t> binary;  // without isText
    std::vector<VersionNode> children;
};

struct FixedVersion {
    uint32_t fileMS = 0, fileLS = 0, productMS = 0, productLS = 0;
    uint32_t flagsMask = 0x3F, flags = 0, os = 0x40004, type = 0, subtype = 0;
};
// VS_VERSIONINFO: the fixed information as the root's value, then the blocks.
std::vector<uint8_t> encodeVersion(const FixedVersion& fixed, const std::vector<VersionNode>& blocks);

// One image of an icon: its directory fields and its DIB bytes.
struct IconImage {
    uint8_t width = 0, height = 0, colorCount = 0;
    uint16_t planes = 1, bitCount = 0;
    std::vector<uint8_t> dib;
};
std::vector<IconImage> readIcoFile(const std::vector<uint8_t>& file, const SourcePos& pos);
// RT_GROUP_ICON: the directory of the images, naming them by their RT_ICON ids.
std::vector<uint8_t> encodeIconGroup(const std::vector<IconImage>& images, const std::vector<uint16_t>& ids);

// A .bmp file without its 14-byte file header, as RT_BITMAP holds it.
std::vector<uint8_t> readBmpFile(const std::vector<uint8_t>& file, const SourcePos& pos);

// Pixel art: a text of "image <width> <height>" headers, each followed by
// <height> rows of <width> characters, 0-9a-f for the 16 standard colours and
// '.' for a transparent pixel (icons only); '#' starts a comment line.
// Images are written as 4-bit DIBs with the standard 16-colour palette.
std::vector<IconImage> readArtIcons(const std::string& text, const std::string& file);
std::vector<uint8_t> readArtBitmap(const std::string& text, const std::string& file);

}  // namespace vtrc
