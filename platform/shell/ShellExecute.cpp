#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"
#include "shell/ProcessLauncher.h"
#include "shell/ShellApi.h"

namespace {

// What a successful call returns: any value above 32 means success, and the
// handle is not meant to be used, so it is always this one.
constexpr std::uintptr_t kStarted = 42;

// The one table from Win32 error numbers to ShellExecuteA results. Numbers
// the table does not list come back as 0 ("out of resources").
struct ResultRow {
    DWORD error;
    std::uintptr_t result;
};
constexpr ResultRow kResults[] = {
    {ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
    {ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
    {ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED},
    {ERROR_NOT_ENOUGH_MEMORY, SE_ERR_OOM},
    {ERROR_OUTOFMEMORY, SE_ERR_OOM},
    {ERROR_BAD_FORMAT, ERROR_BAD_FORMAT},
    {ERROR_SHARING_VIOLATION, SE_ERR_SHARE},
    {ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
};

HINSTANCE Fail(DWORD error) {
    SetLastError(error);
    for (const ResultRow& row : kResults) {
        if (row.error == error)
            return reinterpret_cast<HINSTANCE>(row.result);
    }
    return nullptr;
}

HINSTANCE FailFromErrno(int err, const std::string& hostPath) {
    if (err == ENOEXEC)
        return Fail(ERROR_BAD_FORMAT);
    return Fail(vt::Win32ErrorForPath(err, hostPath));
}

bool IsDefaultVerb(LPCSTR verb) {
    if (verb == nullptr || *verb == '\0')
        return true;
    std::string_view v(verb);
    return v.size() == 4 && (v[0] | 0x20) == 'o' && (v[1] | 0x20) == 'p' && (v[2] | 0x20) == 'e' &&
           (v[3] | 0x20) == 'n';
}

}  // namespace

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND /*owner*/, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                          LPCSTR directory, INT /*show*/) {
    if (file == nullptr || *file == '\0')
        return Fail(ERROR_FILE_NOT_FOUND);
    if (!IsDefaultVerb(verb))
        return Fail(ERROR_NO_ASSOCIATION);

    std::string workDir;
    if (directory != nullptr && *directory != '\0') {
        workDir = vt::path::ToHost(directory);
        struct stat dirSt {};
        if (stat(workDir.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode))
            return Fail(ERROR_PATH_NOT_FOUND);
    }

    // A relative name is looked for in the working directory when one is
    // given, as the default action does, else in the current one; either way
    // the child gets an absolute path, since it starts in the working directory.
    std::string hostPath = vt::path::ToHost(file);
    if (hostPath.empty())
        return Fail(ERROR_FILE_NOT_FOUND);
    if (hostPath.front() != '/') {
        std::string base = workDir;
        if (base.empty()) {
            std::error_code ec;
            base = std::filesystem::current_path(ec).string();
        }
        hostPath = base + "/" + hostPath;
    }
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0)
        return FailFromErrno(errno, hostPath);

    std::vector<std::string> argv;
    if (S_ISREG(st.st_mode) && access(hostPath.c_str(), X_OK) == 0) {
        // A program: started as it is, the parameters one argument as given.
        argv.push_back(hostPath);
        if (parameters != nullptr && *parameters != '\0')
            argv.emplace_back(parameters);
    } else {
        // A document (or a folder): the desktop's opener decides.
        std::string opener = vt::shell::FindOnPath("xdg-open");
        if (opener.empty())
            return Fail(ERROR_NO_ASSOCIATION);
        argv = {opener, hostPath};
    }
    if (int err = vt::shell::SpawnDetached(argv, workDir))
        return FailFromErrno(err, argv[0]);
    return reinterpret_cast<HINSTANCE>(kStarted);
}
