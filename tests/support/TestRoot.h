// A fresh platform root for one test: a new directory under /tmp, made the
// process's root through VT_ROOT for the object's lifetime. On destruction
// the tree is removed and VT_ROOT restored, so roots nest (last made, first
// ended). The variable is process-wide: tests must not run platform code on
// other threads while a root is made or ended.
#pragma once

#include <optional>
#include <string>

namespace vt::test {

class ScopedRoot {
public:
    enum class SystemFiles {
        // The root's system directory gets the platform's system files
        // (the WinInet stand-in), as a new root always does.
        Include,
        // The system directory is emptied after the root is set up: a
        // machine without WinInet.
        Omit,
    };

    explicit ScopedRoot(SystemFiles systemFiles = SystemFiles::Include);
    ~ScopedRoot();
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

    // Host paths of the root and its directories.
    const std::string& Path() const { return path_; }
    std::string WindowsDir() const;
    std::string SystemDir() const;

    // Deletes one file from the root's system directory.
    void RemoveSystemFile(const std::string& name) const;

private:
    std::string path_;
    std::optional<std::string> previous_;
};

}  // namespace vt::test
