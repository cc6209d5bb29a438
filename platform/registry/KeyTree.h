// Platform-internal: the registry's keys and values in memory, and their
// text form. Not thread-safe; the store serialises all use.
//
// Text form, one key per section, every existing key listed (also keys
// without values), sorted by name ignoring case:
//
//   [HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32]
//   @=sz:"C:\\WINDOWS\\SYSTEM32\\X.OCX"
//   "ThreadingModel"=sz:"Apartment"
//   "Flags"=dword:00000002
//   "Blob"=hex:01,ff
//   "Odd"=hex(7):61,00,00
//
// Quoted text escapes '\\', '"', and any byte outside printable ASCII as \xHH.
// String types (sz, expand_sz, multi_sz) are written as text when their data
// ends with a NUL byte, which the text leaves out; any other data is written
// as hex(type). In section names '%', '[', ']' and bytes outside printable
// ASCII are written as %HH. Lines starting with ';' or '#' are comments.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/WinTypes.h"

namespace vt::registry {

struct Value {
    std::string name;  // "" is the default value
    DWORD type = 0;
    std::string data;  // the bytes as stored
};

// Names compared ignoring ASCII case, as key and value names are.
std::string Fold(std::string_view name);

struct Key {
    std::string name;  // as created, for display
    // Subkeys by folded name; the map keeps them in enumeration order.
    std::map<std::string, std::unique_ptr<Key>> subkeys;
    // Values in the order they were first set.
    std::vector<Value> values;

    Key* Child(std::string_view name) const;
    Key& AddChild(std::string_view name);
    bool RemoveChild(std::string_view name);
    const Value* FindValue(std::string_view name) const;
    void SetValue(std::string_view name, DWORD type, std::string data);
    bool RemoveValue(std::string_view name);
};

// The four predefined keys, in the order of their handle values.
constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                      "HKEY_USERS"};
constexpr size_t kRootCount = 4;

struct ParseError {
    int line = 0;
    std::string message;
};

class KeyTree {
public:
    KeyTree();

    Key& Root(size_t index) { return *roots_[index]; }
    const Key& Root(size_t index) const { return *roots_[index]; }

    // Follows a path of names below a root; nullptr when a key is missing.
    Key* Find(size_t root, const std::vector<std::string>& path);

    // Replaces the content with the parsed text; on error the tree is left
    // empty and the error says where.
    std::optional<ParseError> Parse(std::string_view text);
    std::string Serialise() const;

private:
    std::unique_ptr<Key> roots_[kRootCount];
};

// Splits "a\b\c" into names; empty components are skipped.
std::vector<std::string> SplitPath(std::string_view path);

}  // namespace vt::registry
