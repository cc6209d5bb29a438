// The Win32 registry functions over the registry store. Open keys are
// generational handles that remember the key's path; every call resolves
// the path in the store's current content, so a key deleted by another
// handle or process is reported as ERROR_KEY_DELETED.
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/LastError.h"
#include "registry/KeyTree.h"
#include "registry/Registry.h"
#include "registry/RegistryStore.h"

namespace {

using vt::registry::Key;
using vt::registry::KeyTree;
using vt::registry::RegistryStore;

// A key by position rather than by pointer: a root index in the order of kRootNames and the names
// below it. It stays meaningful when the store's content is replaced between calls.
struct KeyRef {
    size_t root = 0;
    std::vector<std::string> path;
};

// A slot without a key is free for reuse. The generation outlives the key, which is what exposes
// old handles.
struct HandleSlot {
    uint32_t generation = 1;
    std::optional<KeyRef> key;
};

class HandleTable {
public:
    static HandleTable& Instance() {
        // Allocated once and never deleted, so calls made while static objects are being destroyed
        // still find a live table.
        static HandleTable* table = new HandleTable;
        return *table;
    }

    HKEY Add(KeyRef key) {
        std::lock_guard lock(mutex_);
        // The first free slot is taken, and the table grows just when there is none.
        size_t index = slots_.size();
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i].key) {
                index = i;
                break;
            }
        }
        if (index == slots_.size()) {
            slots_.emplace_back();
        }
        slots_[index].key = std::move(key);
        // Generation in the high half, slot number plus one in the low half: the first handle is
        // 0x100000001. The plus one keeps the low half from being zero, so a null handle never
        // matches. A 64-bit pointer is needed to hold both halves.
        const uint64_t value = (static_cast<uint64_t>(slots_[index].generation) << 32) | (index + 1);
        return reinterpret_cast<HKEY>(static_cast<uintptr_t>(value));
    }

    // The key behind a handle: a predefined key, or an open one.
    std::optional<KeyRef> Resolve(HKEY key) {
        const auto raw = reinterpret_cast<uintptr_t>(key);
        // Predefined keys occupy no slot and are recognised by value, so they need no lock.
        for (size_t i = 0; i < vt::registry::kRootCount; ++i) {
            if (raw == reinterpret_cast<uintptr_t>(Predefined(i))) {
                return KeyRef{i, {}};
            }
        }
        std::lock_guard lock(mutex_);
        HandleSlot* slot = Find(raw);
        // Returns a copy, so the caller can work on the store after the lock is released, even if
        // another thread closes the handle meanwhile.
        return slot != nullptr ? slot->key : std::nullopt;
    }

    bool Close(HKEY key) {
        std::lock_guard lock(mutex_);
        HandleSlot* slot = Find(reinterpret_cast<uintptr_t>(key));
        if (slot == nullptr) {
            return false;
        }
        slot->key.reset();
        // Makes copies of the closed handle invalid even when the slot is reused: after
        // 0x100000001 is closed, the same slot next gives 0x200000001.
        ++slot->generation;
        return true;
    }

    static HKEY Predefined(size_t index) {
        // Same order as kRootNames, because the index becomes KeyRef::root and selects the root in
        // the tree.
        static const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
        return kRoots[index];
    }

    static bool IsPredefined(HKEY key) {
        for (size_t i = 0; i < vt::registry::kRootCount; ++i) {
            if (key == Predefined(i)) {
                return true;
            }
        }
        return false;
    }

private:
    // The caller must hold mutex_, and the pointer is good just as long: Add may grow the vector
    // and move the slots.
    HandleSlot* Find(uint64_t raw) {
        const uint64_t low = raw & 0xFFFFFFFFu;
        if (low == 0 || low > slots_.size()) {
            return nullptr;
        }
        HandleSlot& slot = slots_[low - 1];
        return slot.key && slot.generation == (raw >> 32) ? &slot : nullptr;
    }

    std::mutex mutex_;
    std::vector<HandleSlot> slots_;
};

// The key a handle names in the tree; nullptr when it has been deleted.
Key* Lookup(KeyTree& tree, const KeyRef& ref) {
    return tree.Find(ref.root, ref.path);
}

std::string NameOf(LPCSTR name) {
    return name != nullptr ? std::string(name) : std::string();
}

// Checks a subkey argument: a leading backslash is refused.
bool ValidSubKey(LPCSTR subKey) {
    // NULL passes and means the key itself. Doubled or trailing backslashes are not refused;
    // SplitPath skips the empty parts.
    return subKey == nullptr || subKey[0] != '\\';
}

KeyRef Below(const KeyRef& parent, LPCSTR subKey) {
    KeyRef ref = parent;
    // SplitPath returns strings that own their text, so the temporary from NameOf may end before
    // the loop body runs.
    for (std::string& part : vt::registry::SplitPath(NameOf(subKey))) {
        ref.path.push_back(std::move(part));
    }
    return ref;
}

// Public functions return through here, so the last error is set on success too and always equals
// the returned status.
LONG Status(LONG status) {
    SetLastError(static_cast<DWORD>(status));
    return status;
}

// Copies data into a caller's buffer by the documented rules: no buffer
// asks only for the size; a short one fails with ERROR_MORE_DATA and the
// size needed.
LONG CopyData(const std::string& data, LPBYTE buffer, LPDWORD size) {
    if (buffer != nullptr && size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    // Read the capacity before it is overwritten with the needed size. For 5 bytes and a buffer of
    // 3, *size becomes 5, the buffer is untouched and ERROR_MORE_DATA is returned.
    const DWORD available = *size;
    *size = static_cast<DWORD>(data.size());
    if (buffer == nullptr) {
        return ERROR_SUCCESS;
    }
    if (available < data.size()) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, data.data(), data.size());
    return ERROR_SUCCESS;
}

// Copies a name with its NUL into a buffer of *count characters; on return
// *count is the length without the NUL.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD count) {
    if (buffer == nullptr || count == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // "CLSID" needs a count of 6 and returns 5. On a short buffer the count stays as it was,
    // unlike in CopyData. Callers that loop must set it again before each call, since success
    // lowers it to the name's length.
    if (*count < name.size() + 1) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Resolves a handle and a subkey argument into the key the handle names and
// the key below it.
LONG ResolveSubKey(HKEY hKey, LPCSTR lpSubKey, KeyRef& parent, KeyRef& target) {
    // Looks at the handle table and not at the store, so success does not mean that either key
    // still exists.
    const auto resolved = HandleTable::Instance().Resolve(hKey);
    if (!resolved) {
        return ERROR_INVALID_HANDLE;
    }
    if (!ValidSubKey(lpSubKey)) {
        return ERROR_BAD_PATHNAME;
    }
    parent = *resolved;
    target = Below(parent, lpSubKey);
    return ERROR_SUCCESS;
}

LONG CreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyRef parent;
    KeyRef ref;
    if (const LONG status = ResolveSubKey(hKey, lpSubKey, parent, ref); status != ERROR_SUCCESS) {
        return status;
    }
    // Stays "opened" unless at least one name on the path has to be added.
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    const LONG status = RegistryStore::Write([&](KeyTree& tree, bool& changed) -> LONG {
        // The parent must still exist: a key deleted behind an open handle is reported, not
        // created again.
        Key* key = Lookup(tree, parent);
        if (key == nullptr) {
            return ERROR_KEY_DELETED;
        }
        // Starts below the parent, whose own names were just looked up. With an empty subkey the
        // loop does nothing and the caller gets a second handle to the same key.
        for (size_t i = parent.path.size(); i < ref.path.size(); ++i) {
            if (Key* child = key->Child(ref.path[i]); child != nullptr) {
                key = child;
            } else {
                key = &key->AddChild(ref.path[i]);
                changed = true;
                disposition = REG_CREATED_NEW_KEY;
            }
        }
        return ERROR_SUCCESS;
    });
    // A handle is issued only after the write succeeded, so on failure *phkResult is untouched and
    // no slot is taken.
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *phkResult = HandleTable::Instance().Add(std::move(ref));
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = disposition;
    }
    return ERROR_SUCCESS;
}

LONG OpenKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyRef parent;
    KeyRef ref;
    if (const LONG status = ResolveSubKey(hKey, lpSubKey, parent, ref); status != ERROR_SUCCESS) {
        return status;
    }
    const LONG status = RegistryStore::Read([&](KeyTree& tree) -> LONG {
        // The parent is checked first to tell a deleted handle key from a subkey that was never
        // there.
        if (Lookup(tree, parent) == nullptr) {
            return ERROR_KEY_DELETED;
        }
        return Lookup(tree, ref) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (status == ERROR_SUCCESS) {
        *phkResult = HandleTable::Instance().Add(std::move(ref));
    }
    return status;
}

LONG DeleteKey(HKEY hKey, LPCSTR lpSubKey, bool recursive) {
    KeyRef parent;
    KeyRef ref;
    if (const LONG status = ResolveSubKey(hKey, lpSubKey, parent, ref); status != ERROR_SUCCESS) {
        return status;
    }
    // True for a tree delete that names no subkey. It empties the key but keeps it, and so is also
    // allowed on a predefined key.
    const bool wholeTree = recursive && (lpSubKey == nullptr || *lpSubKey == 0);
    if (ref.path.empty() && !wholeTree) {
        return ERROR_ACCESS_DENIED;  // a predefined key is never deleted
    }
    return RegistryStore::Write([&](KeyTree& tree, bool& changed) -> LONG {
        Key* key = Lookup(tree, ref);
        if (key == nullptr) {
            return Lookup(tree, parent) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
        }
        if (wholeTree) {
            // RegDeleteTreeA without a subkey empties the key itself.
            changed = !key->subkeys.empty() || !key->values.empty();
            key->subkeys.clear();
            key->values.clear();
            return ERROR_SUCCESS;
        }
        // The plain delete refuses a key with subkeys; the recursive one goes on, and removing the
        // key destroys everything below it.
        if (!recursive && !key->subkeys.empty()) {
            return ERROR_ACCESS_DENIED;
        }
        // The path is not empty here, because the check before the write turned that case away
        // unless the whole tree was meant. The parent must exist too, as the key itself was just
        // found through it.
        std::vector<std::string> parentPath(ref.path.begin(), ref.path.end() - 1);
        tree.Find(ref.root, parentPath)->RemoveChild(ref.path.back());
        changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

// The unnamed arguments have no effect: a key created with REG_OPTION_VOLATILE takes the same path
// as any other.
extern "C" LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/,
                                DWORD /*dwOptions*/, REGSAM /*samDesired*/,
                                LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                                LPDWORD lpdwDisposition) {
    return Status(CreateKey(hKey, lpSubKey, phkResult, lpdwDisposition));
}

extern "C" LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return Status(CreateKey(hKey, lpSubKey, phkResult, nullptr));
}

extern "C" LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/,
                              PHKEY phkResult) {
    return Status(OpenKey(hKey, lpSubKey, phkResult));
}

// When the same handle comes back, no slot is added for it, so closing the result also closes the
// original.
extern "C" LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    // Without a subkey the documented result is the same handle.
    if (phkResult != nullptr && (lpSubKey == nullptr || *lpSubKey == 0) &&
        HandleTable::Instance().Resolve(hKey)) {
        *phkResult = hKey;
        return Status(ERROR_SUCCESS);
    }
    return Status(OpenKey(hKey, lpSubKey, phkResult));
}

extern "C" LONG RegCloseKey(HKEY hKey) {
    // Closing a predefined key succeeds and changes nothing, so callers need not tell the two
    // kinds of handle apart. A second close of an ordinary handle gives ERROR_INVALID_HANDLE.
    if (HandleTable::IsPredefined(hKey)) {
        return Status(ERROR_SUCCESS);
    }
    return Status(HandleTable::Instance().Close(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

extern "C" LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                               const BYTE* lpData, DWORD cbData) {
    const auto ref = HandleTable::Instance().Resolve(hKey);
    if (!ref) {
        return Status(ERROR_INVALID_HANDLE);
    }
    // A null pointer is accepted with a size of zero and stores an empty value.
    if (lpData == nullptr && cbData != 0) {
        return Status(ERROR_INVALID_PARAMETER);
    }
    std::string data(reinterpret_cast<const char*>(lpData), lpData != nullptr ? cbData : 0);
    return Status(RegistryStore::Write([&](KeyTree& tree, bool& changed) -> LONG {
        Key* key = Lookup(tree, *ref);
        if (key == nullptr) {
            return ERROR_KEY_DELETED;
        }
        const vt::registry::Value* old = key->FindValue(NameOf(lpValueName));
        // Writing the same type and bytes again leaves changed false, which tells the store that
        // there is nothing new.
        if (old == nullptr || old->type != dwType || old->data != data) {
            key->SetValue(NameOf(lpValueName), dwType, std::move(data));
            changed = true;
        }
        return ERROR_SUCCESS;
    }));
}

extern "C" LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                 LPBYTE lpData, LPDWORD lpcbData) {
    const auto ref = HandleTable::Instance().Resolve(hKey);
    if (!ref) {
        return Status(ERROR_INVALID_HANDLE);
    }
    if (lpReserved != nullptr) {
        return Status(ERROR_INVALID_PARAMETER);
    }
    return Status(RegistryStore::Read([&](KeyTree& tree) -> LONG {
        Key* key = Lookup(tree, *ref);
        if (key == nullptr) {
            return ERROR_KEY_DELETED;
        }
        const vt::registry::Value* value = key->FindValue(NameOf(lpValueName));
        if (value == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Set before the copy, so the type is delivered even when the buffer is too short. A
        // missing value leaves both outputs alone.
        if (lpType != nullptr) {
            *lpType = value->type;
        }
        return CopyData(value->data, lpData, lpcbData);
    }));
}

extern "C" LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    const auto ref = HandleTable::Instance().Resolve(hKey);
    if (!ref) {
        return Status(ERROR_INVALID_HANDLE);
    }
    return Status(RegistryStore::Write([&](KeyTree& tree, bool& changed) -> LONG {
        Key* key = Lookup(tree, *ref);
        if (key == nullptr) {
            return ERROR_KEY_DELETED;
        }
        // One result serves both purposes: a value that was not found means no change and
        // ERROR_FILE_NOT_FOUND.
        changed = key->RemoveValue(NameOf(lpValueName));
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }));
}

extern "C" LONG RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD /*cbData*/) {
    if (dwType != REG_SZ || lpData == nullptr) {
        return Status(ERROR_INVALID_PARAMETER);
    }
    HKEY sub = nullptr;
    // Creating the key and setting the value are two separate writes. If another process deletes
    // the key in between, the second one reports ERROR_KEY_DELETED.
    if (const LONG status = CreateKey(hKey, lpSubKey, &sub, nullptr); status != ERROR_SUCCESS) {
        return Status(status);
    }
    // The size is taken from the string and not from the caller's count: "abc" is stored as 4
    // bytes, with its NUL.
    const LONG status = RegSetValueExA(sub, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpData),
                                       std::strlen(lpData) + 1);
    RegCloseKey(sub);
    // RegCloseKey has just overwritten the last error, so the status of the write is set again.
    return Status(status);
}

extern "C" LONG RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    KeyRef parent;
    KeyRef ref;
    if (const LONG status = ResolveSubKey(hKey, lpSubKey, parent, ref); status != ERROR_SUCCESS) {
        return Status(status);
    }
    return Status(RegistryStore::Read([&](KeyTree& tree) -> LONG {
        Key* key = Lookup(tree, ref);
        if (key == nullptr) {
            return Lookup(tree, parent) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
        }
        // A key without a default value reads as the empty string.
        const vt::registry::Value* value = key->FindValue("");
        // The substitute is a single NUL, so a size query for such a key answers 1.
        const std::string data = value != nullptr ? value->data : std::string(1, '\0');
        if (lpcbData == nullptr) {
            return lpData == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
        }
        // CopyData works on a DWORD, while this older function takes a LONG; the local carries the
        // size in and out, also when the buffer is too short.
        DWORD size = static_cast<DWORD>(*lpcbData);
        const LONG status = CopyData(data, reinterpret_cast<LPBYTE>(lpData), &size);
        *lpcbData = static_cast<LONG>(size);
        return status;
    }));
}

extern "C" LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    // An empty string is let through and names the handle's own key, which DeleteKey then removes
    // unless it is predefined.
    if (lpSubKey == nullptr) {
        return Status(ERROR_INVALID_PARAMETER);
    }
    return Status(DeleteKey(hKey, lpSubKey, false));
}

extern "C" LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    return Status(DeleteKey(hKey, lpSubKey, true));
}

extern "C" LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                              LPDWORD /*lpReserved*/, LPSTR lpClass, LPDWORD lpcchClass,
                              PFILETIME lpftLastWriteTime) {
    const auto ref = HandleTable::Instance().Resolve(hKey);
    if (!ref) {
        return Status(ERROR_INVALID_HANDLE);
    }
    return Status(RegistryStore::Read([&](KeyTree& tree) -> LONG {
        Key* key = Lookup(tree, *ref);
        if (key == nullptr) {
            return ERROR_KEY_DELETED;
        }
        // Each call counts in the store's current content. Deleting a subkey moves the later ones
        // down by one, so a loop that deletes as it goes should keep asking for index 0.
        if (dwIndex >= key->subkeys.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        auto it = key->subkeys.begin();
        std::advance(it, dwIndex);
        // Comes before the other outputs, so a short name buffer leaves them untouched.
        if (const LONG status = CopyName(it->second->name, lpName, lpcchName); status != ERROR_SUCCESS) {
            return status;
        }
        // Classes and write times are not kept, so callers get an empty class and a zero time.
        if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
            lpClass[0] = 0;
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime != nullptr) {
            *lpftLastWriteTime = FILETIME{0, 0};
        }
        return ERROR_SUCCESS;
    }));
}

extern "C" LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    // The Ex function writes the name's length back, so it gets a local copy; this caller has to
    // find the length from the NUL.
    DWORD count = cchName;
    return RegEnumKeyExA(hKey, dwIndex, lpName, &count, nullptr, nullptr, nullptr, nullptr);
}

extern "C" LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD /*lpReserved*/, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    const auto ref = HandleTable::Instance().Resolve(hKey);
    if (!ref) {
        return Status(ERROR_INVALID_HANDLE);
    }
    return Status(RegistryStore::Read([&](KeyTree& tree) -> LONG {
        Key* key = Lookup(tree, *ref);
        if (key == nullptr) {
            return ERROR_KEY_DELETED;
        }
        if (dwIndex >= key->values.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        // Values come in the order in which they were first set, not by name.
        const vt::registry::Value& value = key->values[dwIndex];
        if (const LONG status = CopyName(value.name, lpValueName, lpcchValueName); status != ERROR_SUCCESS) {
            return status;
        }
        if (lpType != nullptr) {
            *lpType = value.type;
        }
        // Name and type are already written by now, so ERROR_MORE_DATA from here concerns the data
        // buffer; from CopyName it would leave *lpcbData unchanged.
        return CopyData(value.data, lpData, lpcbData);
    }));
}
