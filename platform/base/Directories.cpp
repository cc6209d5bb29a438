#include "base/Directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/LastError.h"
#include "base/Path.h"
#include "base/Root.h"
#include "base/SystemInfo.h"
#include "base/Win32Errno.h"
#include "base/WinError.h"

namespace {

constexpr std::string_view kWindowsDir = "C:\\WINDOWS";
constexpr std::string_view kSystemDir = "C:\\WINDOWS\\SYSTEM32";
constexpr std::string_view kTempDir = "C:\\WINDOWS\\TEMP\\";

// The documented sizing rule of the directory functions: the length copied
// without the NUL, or the size needed with it when the buffer is short.
UINT CopyOut(std::string_view text, LPSTR buffer, UINT size) {
    if (buffer == nullptr || size < text.size() + 1) {
        return static_cast<UINT>(text.size() + 1);
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return static_cast<UINT>(text.size());
}

UINT FailWith(DWORD error) {
    SetLastError(error);
    return 0;
}

std::string TempName(const std::string& dir, char separator, std::string_view prefix, UINT unique) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", unique);
    std::string name = dir;
    if (!name.empty() && name.back() != '\\' && name.back() != '/') {
        name += separator;
    }
    name += prefix;
    name += hex;
    name += ".TMP";
    return name;
}

}  // namespace

extern "C" UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    vt::root::Dir();  // the directory exists once its name is handed out
    return CopyOut(kWindowsDir, lpBuffer, uSize);
}

extern "C" UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    vt::root::Dir();
    return CopyOut(kSystemDir, lpBuffer, uSize);
}

extern "C" DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    vt::root::Dir();
    return CopyOut(kTempDir, lpBuffer, nBufferLength);
}

extern "C" UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                 LPSTR lpTempFileName) {
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    const std::string dir = lpPathName;
    if (dir.size() > MAX_PATH - 14) {
        return FailWith(ERROR_BUFFER_OVERFLOW);
    }
    const std::string_view prefix =
        std::string_view(lpPrefixString != nullptr ? lpPrefixString : "").substr(0, 3);
    // Host-style directories get a slash, Windows-style ones a backslash.
    const char separator =
        dir.find('\\') == std::string::npos && dir.find('/') != std::string::npos ? '/' : '\\';

    if (uUnique != 0) {
        const std::string name = TempName(dir, separator, prefix, uUnique & 0xFFFF);
        if (name.size() >= MAX_PATH) {
            return FailWith(ERROR_BUFFER_OVERFLOW);
        }
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }

    // Start from the clock and try each 16-bit number once, skipping 0,
    // until a name is free; the file is created exclusively so that two
    // processes never get the same one.
    UINT number = ((GetTickCount() ^ (GetCurrentProcessId() << 8)) & 0xFFFF);
    for (UINT attempt = 0; attempt < 0xFFFF; ++attempt) {
        if (number == 0) {
            number = 1;
        }
        const std::string name = TempName(dir, separator, prefix, number);
        if (name.size() >= MAX_PATH) {
            return FailWith(ERROR_BUFFER_OVERFLOW);
        }
        const std::string host = vt::path::ToHost(name);
        const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return number;
        }
        if (errno != EEXIST) {
            return FailWith(vt::Win32ErrorForPath(errno, host));
        }
        number = (number + 1) & 0xFFFF;
    }
    return FailWith(ERROR_FILE_EXISTS);
}
