#include "support/TestRoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "vtplatform.h"
#include "windows.h"
#include "wininet/ConnectedState.h"

namespace vt::test {

namespace {

// With no interface but loopback up (as in the private network namespace
// scripts/test.sh uses for a user who may not bind port 80) the WinInet
// stand-in would call the machine offline and refuse every request; the
// tests' servers are all on loopback, so a root made there counts as online,
// as the demo's does. The stand-in's own check decides.
void AssumeOnlineWhenOnlyLoopback() {
    if (vt::wininet::NonLoopbackInterfaceUp())
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot write the WinInet settings of the new root";
        return;
    }
    const DWORD one = 1;
    RegSetValueExA(key, "VantorelAssumeOnline", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                   sizeof one);
    RegCloseKey(key);
}

}  // namespace

ScopedRoot::ScopedRoot(SystemFiles systemFiles) {
    if (const char* old = std::getenv("VT_ROOT"); old != nullptr) {
        previous_ = old;
    }
    char templ[] = "/tmp/vtroot-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary platform root";
        return;
    }
    path_ = templ;
    setenv("VT_ROOT", path_.c_str(), 1);
    VtRootDirectory();  // set the root up now, so tests see its directories
    AssumeOnlineWhenOnlyLoopback();
    if (systemFiles == SystemFiles::Omit) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(SystemDir(), ec)) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
}

ScopedRoot::~ScopedRoot() {
    if (previous_) {
        setenv("VT_ROOT", previous_->c_str(), 1);
    } else {
        unsetenv("VT_ROOT");
    }
    if (!path_.empty()) {
        std::error_code ec;
        // Read-only files and directories are removed too: the owner may
        // always change their permissions.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }
}

std::string ScopedRoot::WindowsDir() const {
    return path_ + "/drive_c/WINDOWS";
}

std::string ScopedRoot::SystemDir() const {
    return path_ + "/drive_c/WINDOWS/SYSTEM32";
}

void ScopedRoot::RemoveSystemFile(const std::string& name) const {
    std::error_code ec;
    std::filesystem::remove(SystemDir() + "/" + name, ec);
}

}  // namespace vt::test
