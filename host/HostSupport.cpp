/*
 * Moves text between BSTRs and plain bytes, writes the JSON events and the error lines, records
 * stop signals, and registers a bundled module on demand. Two process-wide variables carry state
 * between calls: g_events, the stream PrintJson writes to, and g_stopSignal, which the handler
 * sets and StopSignal reads. A command that wants its events kept apart calls
 * KeepStandardOutputForEvents before the first PrintJson, and one that polls StopSignal calls
 * InstallStopHandlers first. EnsureRegistered turns to LoadFailureText to explain a failed load.
 */
#include "HostSupport.h"

#include <windows.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ProgressView.h"
#include "vtplatform.h"

namespace vthost {

namespace {

// The host path of the system or Windows directory, as the loader searches it.
std::string SystemFolder(UINT (*getter)(LPSTR, UINT)) {
    char dir[MAX_PATH] = "";
    UINT n = getter(dir, sizeof dir);
    // On success the getter returns the length without the terminator, but for a buffer that is
    // too small it returns the size it needs, so n >= sizeof dir means there is no usable path in
    // dir.
    return n > 0 && n < sizeof dir ? VtHostPath(dir) : std::string();
}

// Where PrintJson writes: standard output until KeepStandardOutputForEvents.
std::FILE* g_events = nullptr;

std::FILE* Events() {
    return g_events != nullptr ? g_events : stdout;
}

// Whether the root's registration of `clsid` names the bundled module
// `file`, the one in vthost's own folder. A registration made by a vthost
// installed elsewhere, or before its folder moved, names another file (or
// one that is gone).
bool RegisteredIsBundled(REFCLSID clsid, const char* file) {
    OLECHAR wide[64];
    int chars = StringFromGUID2(clsid, wide, 64);
    if (chars <= 0)
        return false;
    std::string key = "CLSID\\";
    // The count includes the terminating null: a GUID gives 39, and the loop copies the 38
    // characters from brace to brace.
    for (int i = 0; i + 1 < chars; ++i)
        key += static_cast<char>(wide[i]);
    key += "\\InprocServer32";
    char server[MAX_PATH] = "";
    LONG size = sizeof server;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), server, &size) != ERROR_SUCCESS)
        return false;
    std::error_code ec;
    // A failed read_symlink sets ec and gives an empty path, which the first !ec below keeps out
    // of the comparison. equivalent compares the files themselves, so another spelling of the same
    // path still matches, and a file that is gone gives false.
    std::filesystem::path bundled = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / file;
    return !ec && std::filesystem::equivalent(VtHostPath(server), bundled, ec) && !ec;
}

}  // namespace

std::string Utf8(BSTR bstr) {
    int chars = bstr != nullptr ? static_cast<int>(SysStringLen(bstr)) : 0;
    if (chars == 0)
        return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, bstr, chars, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, bstr, chars, out.data(), bytes, nullptr, nullptr);
    return out;
}

BSTR AnsiBstr(std::string_view bytes) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text skips both calls and
    // yields an empty BSTR, not a null one.
    int chars = bytes.empty() ? 0
                              : MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                    nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
    if (chars > 0 && out != nullptr)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out, chars);
    return out;
}

bool ForEachAnsiPiece(BSTR bstr, const std::function<bool(const char* bytes, size_t size)>& sink) {
    const UINT total = bstr != nullptr ? SysStringLen(bstr) : 0;
    const UINT kPiece = 1u << 20;
    std::vector<char> buffer(std::min(kPiece, total));
    for (UINT done = 0; done < total;) {
        int chars = static_cast<int>(std::min(kPiece, total - done));
        // The output room equals the character count, which relies on one byte per character; a
        // conversion that needs more fails and ends the walk. A text of 2.5 Mi characters goes out
        // as pieces of 1 Mi, 1 Mi and 0.5 Mi.
        int bytes =
            WideCharToMultiByte(CP_ACP, 0, bstr + done, chars, buffer.data(), chars, nullptr, nullptr);
        if (bytes <= 0 || !sink(buffer.data(), static_cast<size_t>(bytes)))
            return false;
        done += static_cast<UINT>(chars);
    }
    return true;
}

std::string AnsiText(BSTR bstr) {
    std::string out;
    ForEachAnsiPiece(bstr, [&](const char* bytes, size_t size) {
        out.append(bytes, size);
        return true;
    });
    return out;
}

std::string OneLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return ProgressView::Clean(text);
}

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    g_stopSignal = signal;
}

}  // namespace

void InstallStopHandlers() {
    // The zeroed flags leave SA_RESTART off, so a blocking system call can return with EINTR and
    // let the command look at StopSignal.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

int StopSignal() {
    return g_stopSignal;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

bool KeepStandardOutputForEvents() {
    // Text still buffered must leave before descriptor 1 changes, or it would end up on standard
    // error.
    std::fflush(stdout);
    // The minimum of 3 keeps the copy off the standard descriptors, and close-on-exec keeps
    // launched programs from inheriting the event stream.
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return false;
    std::FILE* events = fdopen(fd, "w");
    if (events == nullptr) {
        close(fd);
        return false;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(events);
        return false;
    }
    // Set last, so after a failure Events still returns the untouched standard output.
    g_events = events;
    return true;
}

void PrintJson(const nlohmann::ordered_json& line) {
    // Indent -1 keeps the object on one line. The replace handler turns invalid UTF-8 into U+FFFD
    // where the default handler would throw.
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), Events());
    std::fflush(Events());
}

void PrintError(long error, std::string_view text) {
    std::fprintf(stderr, "error %ld: %s\n", error, OneLine(text).c_str());
}

void UsageError(const char* command, const char* synopsis, const std::string& why) {
    std::fprintf(stderr, "vthost %s: %s (usage: %s; vthost %s --help lists the options)\n", command,
                 OneLine(why).c_str(), synopsis, command);
}

bool EnsureRegistered(const char* progId, const char* file, bool quiet) {
    CLSID clsid;
    BSTR wide = AnsiBstr(progId);
    HRESULT known = CLSIDFromProgID(wide, &clsid);
    SysFreeString(wide);
    if (known == S_OK && RegisteredIsBundled(clsid, file))
        return true;
    HMODULE module = LoadLibraryA(file);
    if (module == nullptr) {
        unsigned long error = GetLastError();
        std::fprintf(stderr, "vthost: cannot load %s: %s\n", file, LoadFailureText(file, error).c_str());
        return false;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    // A module without the export counts as E_FAIL, and a result other than S_OK, S_FALSE
    // included, is reported as a failure.
    HRESULT hr = fn != nullptr ? fn() : E_FAIL;
    FreeLibrary(module);
    if (hr != S_OK) {
        std::fprintf(stderr, "vthost: registering %s failed (0x%08X)\n", file, static_cast<unsigned>(hr));
        return false;
    }
    if (!quiet)
        std::fprintf(stderr, "vthost: registered %s in %s\n", file, VtRootDirectory().c_str());
    return true;
}

std::string LoadFailureText(const char* module, unsigned long error) {
    std::string name = module;
    bool isPath = name.find_first_of("/\\") != std::string::npos;
    std::string text = "error " + std::to_string(error) + ": ";
    if (error == ERROR_MOD_NOT_FOUND) {
        // Without a separator find_last_of gives npos, and adding 1 wraps to 0, so base is the
        // whole name. Testing base alone keeps a dot in a folder from counting: "/a.b/mod" still
        // gets ".dll".
        std::string base = name.substr(name.find_last_of("/\\") + 1);
        if (base.find('.') == std::string::npos)
            name += ".dll";
        if (isPath) {
            text += "not found (looked for " + VtHostPath(name.c_str()) + ")";
        } else {
            std::error_code ec;
            std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
            text += "not found (looked for " + name + " in " + program + ", " +
                    SystemFolder(GetSystemDirectoryA) + ", " + SystemFolder(GetWindowsDirectoryA) +
                    " and the folders of PATH)";
        }
    } else if (error == ERROR_BAD_EXE_FORMAT) {
        text += "not a module of this platform (" + (isPath ? VtHostPath(name.c_str()) : name) +
                " is not a shared object this system can load)";
    } else if (error == ERROR_ACCESS_DENIED) {
        text += "access denied";
    } else {
        text += "the module could not be loaded";
    }
    return text;
}

}  // namespace vthost
