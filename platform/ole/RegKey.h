// An open registry key of platform/registry with RAII closing, and the few
// operations the registration code needs. Internal to platform/ole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "registry/Registry.h"

namespace vt::ole {

class RegKey {
public:
    RegKey() = default;
    ~RegKey();
    RegKey(RegKey&& other) noexcept;
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens (Open) or creates (Create) parent\path; the error code on failure.
    static LONG Open(HKEY parent, const std::string& path, RegKey* out);
    static LONG Create(HKEY parent, const std::string& path, RegKey* out);

    HKEY get() const { return key_; }
    bool Valid() const { return key_ != nullptr; }

    // name "" is the default value.
    LONG SetString(const std::string& name, const std::string& value) const;
    std::optional<std::string> GetString(const std::string& name) const;
    std::vector<std::string> SubkeyNames() const;

private:
    HKEY key_ = nullptr;
};

// Creates HKCR\path and sets its value name to value. The error code.
LONG SetClassesValue(const std::string& path, const std::string& name, const std::string& value);
// The value of HKCR\path, when it exists.
std::optional<std::string> GetClassesValue(const std::string& path, const std::string& name = "");
// Removes HKCR\path with everything below it; ERROR_FILE_NOT_FOUND when absent.
LONG DeleteClassesTree(const std::string& path);
bool ClassesKeyExists(const std::string& path);
// Removes HKCR\path when it has neither subkeys nor values: the parent keys
// (CLSID, TypeLib, Interface) that a registration created go with it.
void DeleteClassesKeyIfEmpty(const std::string& path);

}  // namespace vt::ole
