/*
 * Answers the resource calls from the cached directory of each module. A resource handle is the
 * address of a ResourceLeaf inside that directory, so loading and sizing just read its fields and
 * ignore the module argument. LoadStringA uses the same lookup, then walks the string block it
 * finds and copies one string out.
 */
#include "resource/ResourceApi.h"

#include <cstring>

#include "base/LastError.h"
#include "base/WinError.h"
#include "resource/ModuleResources.h"
#include "resource/TextConversion.h"

using vt::rsrc::ResourceDirectory;
using vt::rsrc::ResourceId;
using vt::rsrc::ResourceLeaf;

namespace {

const ResourceLeaf* leafOf(HRSRC handle) {
    return reinterpret_cast<const ResourceLeaf*>(handle);
}

// Passes exactLanguage as false, so a language the module lacks falls back to another one. The
// last error is set here only when nothing is found.
const ResourceLeaf* find(HMODULE module, const ResourceId& type, const ResourceId& name, WORD language) {
    DWORD error = 0;
    const ResourceDirectory* directory = vt::rsrc::DirectoryOfModule(module, error);
    const ResourceLeaf* leaf = directory ? directory->Find(type, name, language, false, error) : nullptr;
    if (!leaf)
        SetLastError(error);
    return leaf;
}

}  // namespace

extern "C" {

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    // The order changes here: this function takes the name before the type, FindResourceExA the
    // type before the name.
    return FindResourceExA(hModule, lpType, lpName, 0);
}

HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
    if (lpType == nullptr || lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const ResourceLeaf* leaf =
        find(hModule, ResourceId::FromArgument(lpType), ResourceId::FromArgument(lpName), wLanguage);
    return reinterpret_cast<HRSRC>(const_cast<ResourceLeaf*>(leaf));
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<uint8_t*>(leafOf(hResInfo)->data);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return leafOf(hResInfo)->size;
}

BOOL WINAPI FreeResource(HGLOBAL) {
    return FALSE;
}

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (lpBuffer == nullptr || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Terminated before the lookup, so the failures below leave an empty string in the buffer.
    lpBuffer[0] = '\0';
    if (uID > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // String uID lives in block uID / 16 + 1, at position uID % 16; each of
    // the block's 16 strings is a length word followed by that many units.
    const ResourceLeaf* leaf =
        find(hInstance, ResourceId::Number(6), ResourceId::Number(static_cast<uint16_t>((uID >> 4) + 1)), 0);
    if (leaf == nullptr)
        return 0;
    auto data = ResourceDirectory::Data(*leaf);
    size_t at = 0;
    for (UINT i = 0;; ++i) {
        // The check on length below keeps at within the data, so this subtraction cannot wrap. A
        // block that ends before the wanted position counts as a missing string.
        if (data.size() - at < 2) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return 0;
        }
        size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length * 2 > data.size() - at) {
            SetLastError(ERROR_INVALID_DATA);
            return 0;
        }
        // For uID 37 the block is 37 / 16 + 1 = 3 and the position 37 % 16 = 5, so five strings
        // are stepped over first.
        if (i == (uID & 15)) {
            std::string text = vt::rsrc::ToAnsi(vt::rsrc::ReadUtf16(data.subspan(at), length));
            size_t n = std::min(text.size(), static_cast<size_t>(cchBufferMax - 1));
            std::memcpy(lpBuffer, text.data(), n);
            lpBuffer[n] = '\0';
            // A buffer of one character also ends up here, even when the string has text.
            if (n == 0)
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return static_cast<int>(n);
        }
        at += length * 2;
    }
}

}  // extern "C"
