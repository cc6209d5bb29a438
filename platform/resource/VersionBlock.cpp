/*
 * Looks up version nodes by decoding headers on demand, without building a tree. Find starts at
 * Root and goes down one path segment at a time through Child, which parses siblings in turn with
 * the parent's end as their limit. Offsets count from the start of the block, so the 4-byte
 * alignment is relative to it and not to memory.
 */
#include "resource/VersionBlock.h"

namespace vt::rsrc {

namespace {

size_t align4(size_t v) {
    return (v + 3) & ~size_t{3};
}

char16_t fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool sameKey(const std::u16string& key, std::string_view segment) {
    if (key.size() != segment.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (fold(key[i]) != fold(static_cast<unsigned char>(segment[i])))
            return false;
    return true;
}

}  // namespace

std::optional<VersionNode> VersionBlock::Parse(size_t at, size_t limit) const {
    auto word = [&](size_t p) { return static_cast<uint16_t>(bytes_[p] | (bytes_[p + 1] << 8)); };
    if (limit > bytes_.size() || at > limit || limit - at < 6)
        return std::nullopt;
    VersionNode node;
    node.start = at;
    uint16_t length = word(at);
    if (length < 6 || length > limit - at)
        return std::nullopt;
    node.end = at + length;
    node.valueLength = word(at + 2);
    node.type = word(at + 4);
    size_t p = at + 6;
    for (;; p += 2) {
        // p moves on only after two bytes were available, so it never passes the node's end.
        if (node.end - p < 2)
            return std::nullopt;  // the key has no terminator inside the node
        char16_t c = static_cast<char16_t>(word(p));
        if (c == 0)
            break;
        node.key.push_back(c);
    }
    // The root's key has 15 characters, so its terminator is at 6 + 30 = 36 and the value starts
    // at 38 rounded up to 40. The limit matters for a node that ends before its padding.
    node.valueStart = std::min(align4(p + 2), node.end);
    // Text lengths count characters, so a length of 5 means 10 bytes.
    size_t wanted = node.type == 1 ? size_t{node.valueLength} * 2 : node.valueLength;
    node.valueBytes = std::min(wanted, node.end - node.valueStart);
    node.childrenStart = std::min(align4(node.valueStart + node.valueBytes), node.end);
    return node;
}

std::optional<VersionNode> VersionBlock::Root() const {
    auto root = Parse(0, bytes_.size());
    // The root's key must match in case too, unlike the keys Child compares.
    if (!root || root->key != u"VS_VERSION_INFO")
        return std::nullopt;
    return root;
}

std::optional<VersionNode> VersionBlock::Child(const VersionNode& parent, std::string_view key) const {
    // Every node is at least 6 bytes, so the walk ends within the parent.
    for (size_t at = parent.childrenStart; at < parent.end;) {
        auto child = Parse(at, parent.end);
        if (!child)
            return std::nullopt;
        if (sameKey(child->key, key))
            return child;
        // Rounding up may step past the parent's end, which simply ends the loop.
        at = align4(child->end);
    }
    return std::nullopt;
}

std::optional<VersionNode> VersionBlock::Find(std::string_view path) const {
    auto node = Root();
    while (node && !path.empty()) {
        size_t sep = path.find('\\');
        std::string_view segment = path.substr(0, sep);
        path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
        // The leading backslash yields an empty segment, which is skipped; so are doubled ones.
        if (!segment.empty())
            node = Child(*node, segment);
    }
    return node;
}

}  // namespace vt::rsrc
