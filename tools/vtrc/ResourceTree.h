// The resources of one module, keyed by type, name and language, and their
// serialisation as a PE resource directory: directory tables for the three
// levels, the name strings, the data entries and the data, in that order.
// Data entry offsets are relative to the start of the output (base 0), which
// is how our ELF modules carry the directory in their .rsrc section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vtrc {

// A numeric identifier or a name (names are kept upper-cased).
struct ResId {
    std::variant<uint16_t, std::u16string> value;
    static ResId number(uint16_t n) { return ResId{n}; }
    static ResId name(std::u16string s);
    bool isName() const { return value.index() == 1; }
    std::string describe() const;
    // Names sort before numbers; names by their units, numbers by value.
    bool operator<(const ResId& other) const;
    bool operator==(const ResId& other) const { return value == other.value; }
};

class ResourceTree {
public:
    // False when (type, name, language) is already present.
    bool add(const ResId& type, const ResId& name, uint16_t language, std::vector<uint8_t> data);
    bool contains(const ResId& type, const ResId& name, uint16_t language) const;
    std::vector<uint8_t> serialize() const;

private:
    std::map<ResId, std::map<ResId, std::map<uint16_t, std::vector<uint8_t>>>> types_;
};

}  // namespace vtrc
