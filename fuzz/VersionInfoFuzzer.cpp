// The version-block reader on any file bytes: an ELF module, a PE image or
// neither. The bytes go through GetFileVersionInfoSizeA, GetFileVersionInfoA
// (into a buffer of the size asked for, and one cut in half) and
// VerQueryValueA for the root, the translations and the usual string values
// of each translation. Every answer must lie inside the caller's buffer.
#include <windows.h>
#include <winver.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzRoot.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "versioninfo: %s\n", what);
        std::abort();
    }
}

constexpr const char* kStringNames[] = {"CompanyName",  "FileDescription", "FileVersion",
                                        "InternalName", "LegalCopyright",  "OriginalFilename",
                                        "ProductName",  "ProductVersion"};

// The bytes of [p, p + n) lie in [begin, end).
bool Inside(const void* p, size_t n, const std::vector<uint8_t>& block) {
    auto* b = static_cast<const uint8_t*>(p);
    return b >= block.data() && b + n <= block.data() + block.size();
}

void QueryAll(const std::vector<uint8_t>& block) {
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block.data(), "\\", &value, &length)) {
        Check(length == sizeof(VS_FIXEDFILEINFO), "root value of another size");
        Check(Inside(value, length, block), "root value outside the block");
    }
    std::vector<std::pair<WORD, WORD>> translations;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length)) {
        Check(Inside(value, length, block), "translations outside the block");
        for (UINT i = 0; i + 4 <= length && translations.size() < 8; i += 4) {
            WORD pair[2];
            std::memcpy(pair, static_cast<const uint8_t*>(value) + i, sizeof pair);
            translations.emplace_back(pair[0], pair[1]);
        }
    }
    translations.emplace_back(0x0409, 0x04b0);
    for (const auto& [language, codePage] : translations) {
        char table[32];
        std::snprintf(table, sizeof table, "\\StringFileInfo\\%04x%04x\\", language, codePage);
        for (const char* name : kStringNames) {
            const std::string path = std::string(table) + name;
            if (!VerQueryValueA(block.data(), path.c_str(), &value, &length))
                continue;
            Check(Inside(value, 1, block), "text outside the block");
            const size_t room = block.data() + block.size() - static_cast<const uint8_t*>(value);
            Check(memchr(value, '\0', room) != nullptr, "text without its end inside the block");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = vt::fuzz::WriteScratchFile("module.bin", data, size);
    DWORD handle = 1;
    const DWORD needed = GetFileVersionInfoSizeA(path.c_str(), &handle);
    Check(handle == 0, "handle not set to 0");
    if (needed == 0)
        return 0;
    Check(needed < (256u << 20), "implausible block size");
    std::vector<uint8_t> block(needed);
    if (GetFileVersionInfoA(path.c_str(), 0, needed, block.data()))
        QueryAll(block);
    std::vector<uint8_t> half(needed / 2);
    if (!half.empty() && GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(half.size()), half.data()))
        QueryAll(half);
    return 0;
}
