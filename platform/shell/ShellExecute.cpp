#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"
#include "registry/Registry.h"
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
    {ERROR_INVALID_DATA, SE_ERR_ASSOCINCOMPLETE},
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

// The default value of a key under HKEY_CLASSES_ROOT, or nullopt when the
// key is missing or its value empty.
std::optional<std::string> ClassesValue(const std::string& subKey) {
    LONG size = 0;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, subKey.c_str(), nullptr, &size) != ERROR_SUCCESS || size <= 0)
        return std::nullopt;
    std::string data(static_cast<size_t>(size), '\0');
    if (RegQueryValueA(HKEY_CLASSES_ROOT, subKey.c_str(), data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(strnlen(data.c_str(), data.size()));
    if (data.empty())
        return std::nullopt;
    return data;
}

// The extension of the last component of a path, with its dot ("" when the
// name has none).
std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return {};
    return path.substr(dot);
}

// The open command of a class: HKEY_CLASSES_ROOT\<class>\shell\open\command.
std::optional<std::string> ClassCommand(const std::string& className) {
    return ClassesValue(className + "\\shell\\open\\command");
}

// The open command registered for a file: for a folder that of the class
// "Directory", then "Folder"; for a file the class named by
// HKEY_CLASSES_ROOT\.ext, then a command under the extension's own key.
std::optional<std::string> OpenCommandFor(const std::string& hostPath, bool isFolder) {
    if (isFolder) {
        if (auto command = ClassCommand("Directory"))
            return command;
        return ClassCommand("Folder");
    }
    const std::string extension = ExtensionOf(hostPath);
    if (extension.empty())
        return std::nullopt;
    if (auto className = ClassesValue(extension)) {
        if (auto command = ClassCommand(*className))
            return command;
    }
    return ClassCommand(extension);
}

// Splits a command line the way programs of the system split theirs:
// blanks separate arguments, double quotes group (and are dropped). Empty
// when a quote is left open.
std::optional<std::vector<std::string>> SplitCommand(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// Fills in a command's placeholders: %1 and %L are the file, %* the
// parameters, %% a percent sign; %2 to %9 and other letters have nothing to
// stand for here and go. An argument that was only "%*" without parameters
// goes as well. Without %1 or %L anywhere, the file is added at the end, as
// the shell of the system does.
std::vector<std::string> ExpandCommand(const std::vector<std::string>& words, const std::string& file,
                                       const std::string& parameters) {
    std::vector<std::string> argv;
    bool namedFile = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (i > 0 && word == "%*" && parameters.empty())
            continue;
        std::string out;
        for (size_t at = 0; at < word.size(); ++at) {
            if (word[at] != '%' || at + 1 == word.size()) {
                out += word[at];
                continue;
            }
            const char code = word[++at];
            if (code == '1' || code == 'L' || code == 'l') {
                out += file;
                namedFile = true;
            } else if (code == '*') {
                out += parameters;
            } else if (code == '%') {
                out += '%';
            }
        }
        argv.push_back(std::move(out));
    }
    if (!namedFile)
        argv.push_back(file);
    return argv;
}

// The host program a command names: a path (either slash, or a drive
// letter) is translated, a bare name is looked up on PATH.
std::string ProgramOf(const std::string& name) {
    const bool isPath =
        name.find_first_of("/\\") != std::string::npos || (name.size() >= 2 && name[1] == ':');
    if (isPath)
        return vt::path::ToHost(name);
    return vt::shell::FindOnPath(name);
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
        // A document (or a folder): opened by the command the root's
        // registry associates with its extension, never by whatever the
        // machine happens to have installed.
        const std::optional<std::string> command = OpenCommandFor(hostPath, S_ISDIR(st.st_mode));
        if (!command)
            return Fail(ERROR_NO_ASSOCIATION);
        const auto words = SplitCommand(*command);
        if (!words || words->empty())
            return Fail(ERROR_INVALID_DATA);
        argv = ExpandCommand(*words, hostPath, parameters != nullptr ? parameters : "");
        argv[0] = ProgramOf(argv[0]);
        if (argv[0].empty())
            return Fail(ERROR_FILE_NOT_FOUND);
    }
    if (int err = vt::shell::SpawnDetached(argv, workDir))
        return FailFromErrno(err, argv[0]);
    return reinterpret_cast<HINSTANCE>(kStarted);
}
