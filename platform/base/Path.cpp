/*
 * Turns Windows-style paths into host paths by working on the text alone, apart from asking for
 * the platform root. ToHost sends a drive path through Normalise and rebuilds it beneath the root;
 * other paths only have their backslashes turned.
 */
#include "base/Path.h"

#include <cctype>
#include <vector>

#include "base/Root.h"

namespace vt::path {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool HasDrive(std::string_view p) {
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) != 0 && p[1] == ':';
}

// The components of a drive path after "X:", with "." dropped and ".."
// taking back one component but never climbing above the drive.
std::vector<std::string_view> Normalise(std::string_view rest) {
    // The parts are views into the caller's text, which must outlive them.
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) {
            ++i;
        }
        size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j])) {
            ++j;
        }
        // Trailing separators leave an empty part here, which is dropped below.
        const std::string_view part = rest.substr(i, j - i);
        if (part == "..") {
            // With nothing left to take back, ".." is ignored: "\A\..\..\B" ends as just B.
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j;
    }
    return parts;
}

}  // namespace

std::string ToHost(std::string_view winPath) {
    if (!HasDrive(winPath)) {
        std::string host(winPath);
        for (char& c : host) {
            if (c == '\\') {
                c = '/';
            }
        }
        return host;
    }
    // For example, "C:\App\..\X.DLL" becomes <root>/drive_c/X.DLL.
    std::string host = root::Dir();
    host += "/drive_";
    host += static_cast<char>(std::tolower(static_cast<unsigned char>(winPath[0])));
    const std::string_view rest = winPath.substr(2);
    const std::vector<std::string_view> parts = Normalise(rest);
    for (std::string_view part : parts) {
        host += '/';
        host += part;
    }
    // A trailing separator is kept, except for a bare drive: "C:\" gives <root>/drive_c. Having
    // parts also means rest is not empty, so back() is valid.
    if (!parts.empty() && IsSeparator(rest.back())) {
        host += '/';
    }
    return host;
}

bool IsExecutableName(std::string_view name) {
    if (name.size() < 4 || name[name.size() - 4] != '.') {
        return false;
    }
    std::string ext;
    for (char c : name.substr(name.size() - 3)) {
        ext += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return ext == "EXE" || ext == "COM" || ext == "BAT" || ext == "CMD";
}

unsigned CreationMode(std::string_view name) {
    return IsExecutableName(name) ? 0777u : 0666u;
}

}  // namespace vt::path
