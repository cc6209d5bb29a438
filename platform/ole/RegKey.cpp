/*
 * Wraps registry access in an owning handle and builds the HKEY_CLASSES_ROOT helpers on top of it.
 * Open and Create hand a handle to a RegKey only after the system call succeeds, and the
 * destructor closes it, so the helpers can return early from any point. Deletion goes by path
 * under the root instead of through a RegKey.
 */
#include "ole/RegKey.h"

#include <utility>

namespace vt::ole {

RegKey::~RegKey() {
    if (key_ != nullptr)
        RegCloseKey(key_);
}

RegKey::RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    // Without this check a self-move would close the handle and then keep using it.
    if (this != &other) {
        if (key_ != nullptr)
            RegCloseKey(key_);
        key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
}

LONG RegKey::Open(HKEY parent, const std::string& path, RegKey* out) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key);
    // Assigning an empty RegKey first closes whatever out held before. On failure out keeps its
    // previous key.
    if (rc == ERROR_SUCCESS)
        *out = RegKey(), out->key_ = key;
    return rc;
}

LONG RegKey::Create(HKEY parent, const std::string& path, RegKey* out) {
    HKEY key = nullptr;
    // An existing key is opened, not replaced, and missing parent keys are created along the way.
    LONG rc = RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS)
        *out = RegKey(), out->key_ = key;
    return rc;
}

LONG RegKey::SetString(const std::string& name, const std::string& value) const {
    // The stored size includes the terminating zero, so "abc" is written as 4 bytes.
    return RegSetValueExA(key_, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
}

std::optional<std::string> RegKey::GetString(const std::string& name) const {
    DWORD type = 0;
    DWORD size = 0;
    const char* valueName = name.empty() ? nullptr : name.c_str();
    // The first query passes no buffer and only learns type and size; anything but REG_SZ counts
    // as absent.
    if (RegQueryValueExA(key_, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    std::string value(size, '\0');
    if (RegQueryValueExA(key_, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(size);
    // Stored strings normally carry their terminator, which must not become part of the
    // std::string.
    while (!value.empty() && value.back() == '\0')
        value.pop_back();
    return value;
}

std::vector<std::string> RegKey::SubkeyNames() const {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[512];
        // The call overwrites len with the name's length, so it is reset for each subkey.
        DWORD len = sizeof name;
        if (RegEnumKeyExA(key_, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, len);
    }
    return names;
}

LONG SetClassesValue(const std::string& path, const std::string& name, const std::string& value) {
    RegKey key;
    LONG rc = RegKey::Create(HKEY_CLASSES_ROOT, path, &key);
    return rc != ERROR_SUCCESS ? rc : key.SetString(name, value);
}

std::optional<std::string> GetClassesValue(const std::string& path, const std::string& name) {
    RegKey key;
    if (RegKey::Open(HKEY_CLASSES_ROOT, path, &key) != ERROR_SUCCESS)
        return std::nullopt;
    return key.GetString(name);
}

LONG DeleteClassesTree(const std::string& path) {
    return RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
}

bool ClassesKeyExists(const std::string& path) {
    RegKey key;
    return RegKey::Open(HKEY_CLASSES_ROOT, path, &key) == ERROR_SUCCESS;
}

void DeleteClassesKeyIfEmpty(const std::string& path) {
    {
        RegKey key;
        if (RegKey::Open(HKEY_CLASSES_ROOT, path, &key) != ERROR_SUCCESS || !key.SubkeyNames().empty())
            return;
        char name[8];
        DWORD len = sizeof name;
        // A value name too long for this small buffer gives a different error, which still proves
        // that a value exists.
        if (RegEnumValueA(key.get(), 0, name, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_NO_MORE_ITEMS)
            return;
    }
    // The inner block has closed the key by now.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
}

}  // namespace vt::ole
