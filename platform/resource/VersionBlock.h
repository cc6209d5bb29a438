// Platform-internal: the tree of a VS_VERSIONINFO block. Each node is a
// length, a value length, a type (1 text, 0 binary), a UTF-16 key, the value
// on a 4-byte boundary and the children, each on a 4-byte boundary. Nodes are
// checked against their parent's bounds; a node that does not fit ends the
// walk of its siblings (so a truncated block simply has fewer values).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vt::rsrc {

struct VersionNode {
    size_t start = 0;
    size_t end = 0;            // start + wLength
    uint16_t valueLength = 0;  // as stored: characters for text, bytes for binary
    uint16_t type = 0;
    std::u16string key;
    size_t valueStart = 0;
    size_t valueBytes = 0;  // clipped to the node
    size_t childrenStart = 0;
};

class VersionBlock {
public:
    // bytes: the block; its size bounds the root (whose wLength may be smaller).
    explicit VersionBlock(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // The root node, when it is a VS_VERSIONINFO node.
    std::optional<VersionNode> Root() const;
    // The node at a path such as "\StringFileInfo\040904b0\ProductVersion"
    // (segments compare without case; "\" alone is the root).
    std::optional<VersionNode> Find(std::string_view path) const;

private:
    std::optional<VersionNode> Parse(size_t at, size_t limit) const;
    std::optional<VersionNode> Child(const VersionNode& parent, std::string_view key) const;

    std::span<const uint8_t> bytes_;
};

}  // namespace vt::rsrc
