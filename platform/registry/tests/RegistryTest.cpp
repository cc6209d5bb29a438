/*
 * Exercises the registry calls from outside and the text form through KeyTree directly. Tests that
 * use the store first make a ScopedRoot and then read, or plant, registry.txt under its path.
 * Persistence and locking are checked with forked children, which report through their exit codes
 * because a failed expectation inside a child would not reach the parent's test result. Where a
 * KeyTree is searched directly, the first argument of Find picks the root: 0 is HKEY_CLASSES_ROOT
 * and 2 is HKEY_LOCAL_MACHINE.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "registry/KeyTree.h"
#include "support/TestRoot.h"
#include "windows.h"

namespace {

// A file that cannot be opened reads as an empty string, so comparisons against expected text fail
// instead of crashing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The size returned counts the closing zero, which is cut off: "Apartment" is stored as 10 bytes
// and comes back as 9 characters. An error and an empty value both give an empty string; pass
// status to tell them apart.
std::string QueryString(HKEY key, const char* name, LONG* status = nullptr) {
    char buf[512] = {};
    DWORD size = sizeof buf;
    DWORD type = 0;
    const LONG st = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (status != nullptr) {
        *status = st;
    }
    return st == ERROR_SUCCESS ? std::string(buf, size > 0 ? size - 1 : 0) : std::string();
}

// The extra byte is the zero that c_str() guarantees after the text, so the stored data is
// terminated.
LONG SetString(HKEY key, const char* name, const std::string& value, DWORD type = REG_SZ) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

// Runs fn in a child process, which reads the store from disk afresh;
// returns the child's exit status, bounded by a reaper time-out.
int InChild(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so
        // the child cannot print the parent's pending output a second time.
        _exit(fn());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // Polling, unlike a blocking wait, lets the deadline be checked between rounds. After the kill
    // a blocking wait is fine, and it is needed to reap the child. The result -1 cannot be
    // mistaken for an exit code, which lies between 0 and 255; it also stands for a child that
    // died from a signal.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Registry, CreateOpenAndValuesAcrossProcesses) {
    vt::test::ScopedRoot root;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{0000AAAA-1}\\InprocServer32", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // A null name sets the key's default value, which is read back below under the empty name.
    EXPECT_EQ(SetString(key, nullptr, "C:\\WINDOWS\\SYSTEM32\\X.OCX"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "ThreadingModel", "Apartment"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY again = nullptr;
    // Creating the same path in another spelling must open the existing key, with both values
    // still in it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "clsid\\{0000aaaa-1}\\INPROCSERVER32", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY)) << "names ignore case";
    EXPECT_EQ(QueryString(again, ""), "C:\\WINDOWS\\SYSTEM32\\X.OCX");
    EXPECT_EQ(QueryString(again, "threadingmodel"), "Apartment");
    RegCloseKey(again);

    // Another process sees exactly what this one stored.
    EXPECT_EQ(InChild([] {
                  HKEY k = nullptr;
                  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{0000AAAA-1}\\InprocServer32", 0, KEY_READ,
                                    &k) != 0) {
                      return 1;
                  }
                  if (QueryString(k, "ThreadingModel") != "Apartment") {
                      return 2;
                  }
                  char name[64];
                  if (RegEnumKeyA(HKEY_CLASSES_ROOT, 0, name, sizeof name) != 0 ||
                      std::strcmp(name, "CLSID") != 0) {
                      return 3;  // the case of creation is kept for display
                  }
                  return 0;
              }),
              0);
    // The file must carry the spelling of the first creation, not that of the second call.
    EXPECT_NE(ReadFile(root.Path() + "/registry.txt")
                  .find("[HKEY_CLASSES_ROOT\\CLSID\\{0000AAAA-1}\\InprocServer32]"),
              std::string::npos);
}

TEST(Registry, ValueTypesSurviveTheFile) {
    vt::test::ScopedRoot root;
    HKEY key = nullptr;
    // The name holds spaces, quotes and brackets, characters that also delimit things in the text
    // form, so the section header must be written in a way that reads back unchanged.
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Vt \"odd\" [name]\\x", &key), ERROR_SUCCESS);
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    const DWORD number = 0x12345678;
    // The explicit lengths keep embedded zeros that a plain C string would lose: "one\0two\0\0"
    // with length 9 holds both strings, their zeros and the final one. Some entries deliberately
    // do not fit their type, such as two bytes stored as REG_DWORD or a REG_SZ without a zero; the
    // bytes must be kept as given.
    const Case kCases[] = {
        {"Text", REG_SZ, std::string("a \"quoted\" \\ back\nslash\t\x80\xFF", 27) + '\0'},
        {"Expand", REG_EXPAND_SZ, std::string("%WINDIR%\\x") + '\0'},
        {"Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {"Number", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4)},
        {"Blob", REG_BINARY, std::string("\x00\x01\xFE", 3)},
        {"EmptyBlob", REG_BINARY, std::string()},
        {"Unterminated", REG_SZ, "no terminator"},
        {"Short dword", REG_DWORD, "ab"},
        {"Name with \"quotes\" and \\", REG_SZ, std::string("v") + '\0'},
        {"", REG_SZ, std::string("default") + '\0'},
    };
    for (const Case& c : kCases) {
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    }
    RegCloseKey(key);
    // A fresh process parses the file and must find every byte again.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            InChild([&] {
                HKEY k = nullptr;
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\vt \"ODD\" [NAME]\\X", 0, KEY_READ, &k) !=
                    0) {
                    return 1;
                }
                char buf[64];
                DWORD size = sizeof buf;
                DWORD type = 0;
                if (RegQueryValueExA(k, c.name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != 0) {
                    return 2;
                }
                // Comparing with the returned size makes a terminator that was added or dropped on
                // the way show up as code 3.
                return type == c.type && std::string(buf, size) == c.data ? 0 : 3;
            }),
            0);
    }
}

TEST(Registry, BufferRulesAndErrors) {
    vt::test::ScopedRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Buffers", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, "V", "0123456789"), ERROR_SUCCESS);

    DWORD size = 0;
    DWORD type = 0;
    // Without a data buffer the call reports just type and size: ten digits and the closing zero
    // make 11.
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    char small[4];
    // The size is both input and output, so it must be set to the buffer's real length again
    // before each call that passes a buffer.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u) << "a short buffer learns the size needed";

    HKEY missing = nullptr;
    struct Case {
        const char* what;
        LONG got;
        LONG want;
    };
    // The calls run while the array is being built, in the order written, and the loop below just
    // compares the results. An empty subkey name in the last entry refers to the predefined key
    // itself, which must not be deletable.
    const Case kCases[] = {
        {"missing value", RegQueryValueExA(key, "nope", nullptr, nullptr, nullptr, &size),
         ERROR_FILE_NOT_FOUND},
        {"missing key", RegOpenKeyExA(HKEY_CURRENT_USER, "No\\Such", 0, KEY_READ, &missing),
         ERROR_FILE_NOT_FOUND},
        {"delete missing value", RegDeleteValueA(key, "nope"), ERROR_FILE_NOT_FOUND},
        {"delete missing key", RegDeleteKeyA(HKEY_CURRENT_USER, "No\\Such"), ERROR_FILE_NOT_FOUND},
        {"leading backslash", RegCreateKeyA(HKEY_CURRENT_USER, "\\x", &missing), ERROR_BAD_PATHNAME},
        {"no result pointer", RegOpenKeyExA(HKEY_CURRENT_USER, "Buffers", 0, KEY_READ, nullptr),
         ERROR_INVALID_PARAMETER},
        {"bogus handle", RegSetValueExA(reinterpret_cast<HKEY>(0x1234), "x", 0, REG_SZ, nullptr, 0),
         ERROR_INVALID_HANDLE},
        {"predefined key", RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // After the first close the handle value must be refused, both by a second close and by a
    // query. A predefined key is different: closing it succeeds.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST(Registry, DeletingKeysAndEnumerating) {
    vt::test::ScopedRoot root;
    HKEY parent = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Vt.Tree", &parent), ERROR_SUCCESS);
    // "beta\\deep" creates two levels at once, which gives beta the subkey needed further down.
    // The creation order beta, Alpha, gamma differs from the order expected from enumeration, so
    // listing by creation would fail.
    for (const char* sub : {"beta\\deep", "Alpha", "gamma"}) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyA(parent, sub, &k), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Subkeys enumerate in name order ignoring case, with their own case.
    std::vector<std::string> names;
    char name[32];
    DWORD index = 0;
    LONG status;
    // The index moves on with each call, so 0, 1 and 2 give names and 3 ends the loop with the
    // status checked next.
    while ((status = RegEnumKeyA(parent, index++, name, sizeof name)) == ERROR_SUCCESS) {
        names.push_back(name);
    }
    EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    // Three characters cannot hold "Alpha", which needs six with its zero.
    DWORD tiny = 3;
    EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    // A key with subkeys is not deleted; the tree function removes it all.
    HKEY beta = nullptr;
    // Opened before the deletion so that this handle outlives its key. The deletions must run in
    // this order: beta is refused while deep exists and can go once deep is gone.
    ASSERT_EQ(RegOpenKeyA(parent, "BETA", &beta), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(parent, "beta"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(parent, "beta\\deep"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(parent, "beta"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(beta, "x", "y"), ERROR_KEY_DELETED) << "an open handle of a deleted key";
    RegCloseKey(beta);
    // Alpha and gamma are still below the key here, so this removes a key that has subkeys.
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Vt.Tree"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Vt.Tree\\gamma", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    RegCloseKey(parent);

    // The default-value helpers.
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Vt.Prog.1\\CLSID", REG_SZ, "{1234}", 0), ERROR_SUCCESS);
    char value[16];
    LONG size = sizeof value;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "Vt.Prog.1\\CLSID", value, &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "{1234}");
    // Six characters and the closing zero.
    EXPECT_EQ(size, 7);
    size = sizeof value;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "Vt.Prog.1", value, &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "") << "a key without a default value reads as empty";

    // Values enumerate in the order they were first set.
    HKEY vals = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Vt.Values", &vals), ERROR_SUCCESS);
    SetString(vals, "Zeta", "1");
    SetString(vals, "Alpha", "2");
    // This differs from the first name only in case, so it replaces that value's data. Index 0
    // then keeps its place and its spelling "Zeta" but holds "3", and with two values in all,
    // index 2 is past the end.
    SetString(vals, "zeta", "3");
    char valueName[16];
    DWORD nameLen = sizeof valueName;
    BYTE data[16];
    DWORD dataLen = sizeof data;
    EXPECT_EQ(RegEnumValueA(vals, 0, valueName, &nameLen, nullptr, nullptr, data, &dataLen), ERROR_SUCCESS);
    EXPECT_STREQ(valueName, "Zeta");
    EXPECT_STREQ(reinterpret_cast<char*>(data), "3");
    nameLen = sizeof valueName;
    EXPECT_EQ(RegEnumValueA(vals, 2, valueName, &nameLen, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(vals);
}

TEST(Registry, CorruptStoreIsReportedAndNeverRewritten) {
    struct Case {
        const char* what;
        const char* text;
        const char* line;
    };
    const Case kCases[] = {
        {"garbage line", "[HKEY_CLASSES_ROOT\\A]\n\"x\"=sz:\"ok\"\nthis is not registry text\n", "line 3"},
        {"unknown root", "[HKEY_NOWHERE\\A]\n", "line 1"},
        {"bad dword", "[HKEY_CLASSES_ROOT\\A]\n\"n\"=dword:12zz\n", "line 2"},
        {"open quote", "[HKEY_CLASSES_ROOT\\A]\n\"n=sz:\"x\"\n", "line 2"},
        {"value outside a section", "\"n\"=sz:\"x\"\n", "line 1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        vt::test::ScopedRoot root;
        const std::string file = root.Path() + "/registry.txt";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the first registry call reads it.
        std::ofstream(file, std::ios::binary) << c.text;

        // Capturing has to start before the first call, because the store prints its message once
        // for a given version of a file and the later calls stay silent.
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        const LONG create = RegCreateKeyA(HKEY_CLASSES_ROOT, "B", &key);
        const LONG open = RegOpenKeyExA(HKEY_CLASSES_ROOT, "A", 0, KEY_READ, &key);
        const LONG set =
            RegSetValueExA(HKEY_CLASSES_ROOT, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
        const LONG del = RegDeleteTreeA(HKEY_CLASSES_ROOT, "A");
        const std::string messages = testing::internal::GetCapturedStderr();

        // Creating, opening, setting and deleting must all fail alike, even for key B, which the
        // damaged text never mentions.
        for (LONG status : {create, open, set, del}) {
            EXPECT_EQ(status, ERROR_REGISTRY_CORRUPT);
        }
        EXPECT_NE(messages.find(file), std::string::npos) << messages;
        EXPECT_NE(messages.find(c.line), std::string::npos) << messages;
        EXPECT_EQ(ReadFile(file), c.text) << "the corrupt file is left as it was";
    }
}

TEST(Registry, TextFormToleratesHandEditsAndIsStable) {
    // The text mixes both line endings, trailing blanks, comments, an empty line and a root name
    // in lower case. %5b and %5d are escaped brackets, so that key is called "[odd]", and hex(7)
    // with nothing after it is a REG_MULTI_SZ without data.
    const std::string text =
        "; a comment\r\n"
        "# another\n"
        "[HKEY_CLASSES_ROOT\\Vt.A\\Sub]  \r\n"
        "@=sz:\"C:\\\\X.OCX\"\t\n"
        "\"N\"=dword:0000002a\n"
        "\n"
        "[hkey_classes_root\\VT.A]\n"  // the same key again, other case
        "\"Bin\"=hex:00,ff\n"
        "\"Q\"=qword:0000000100000002\n"
        "[HKEY_LOCAL_MACHINE\\%5bodd%5d]\n"
        "\"E\"=hex(7):\n";
    vt::registry::KeyTree tree;
    const auto error = tree.Parse(text);
    ASSERT_FALSE(error) << error->message << " at line " << error->line;
    const vt::registry::Key* a = tree.Find(0, {"vt.a"});
    ASSERT_NE(a, nullptr);
    // Vt.A first comes into being as the parent in the header of Sub, before its own section
    // spells it VT.A; that first spelling has to win.
    EXPECT_EQ(a->name, "Vt.A") << "the first spelling is kept";
    ASSERT_NE(a->FindValue("bin"), nullptr);
    EXPECT_EQ(a->FindValue("bin")->data, std::string("\x00\xff", 2));
    const vt::registry::Key* sub = tree.Find(0, {"Vt.A", "Sub"});
    ASSERT_NE(sub, nullptr);
    // The doubled backslash in the text stands for a single one, and parsing an sz value adds the
    // closing zero that the file does not show.
    EXPECT_EQ(sub->FindValue("")->data, std::string("C:\\X.OCX") + '\0');
    EXPECT_EQ(sub->FindValue("N")->type, static_cast<DWORD>(REG_DWORD));
    const vt::registry::Key* odd = tree.Find(2, {"[odd]"});
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->FindValue("E")->type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_TRUE(odd->FindValue("E")->data.empty());

    // Writing and reading again changes nothing.
    const std::string written = tree.Serialise();
    vt::registry::KeyTree again;
    ASSERT_FALSE(again.Parse(written));
    // The written form is compared with its own second writing, not with the input, whose
    // comments, line endings and repeated spellings need not come back.
    EXPECT_EQ(again.Serialise(), written);
}

// One registration as a module's registration helper would make it.
bool Register(int writer, int round) {
    const std::string clsid = "{" + std::to_string(writer) + "-" + std::to_string(round) + "}";
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + clsid + "\\InprocServer32").c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // A failed step skips the ones after it, but the key is closed in either case.
    bool ok = SetString(key, nullptr, "C:\\M" + std::to_string(writer) + ".OCX") == ERROR_SUCCESS &&
              SetString(key, "ThreadingModel", "Apartment") == ERROR_SUCCESS;
    RegCloseKey(key);
    const std::string progId = "Vt.Writer" + std::to_string(writer) + "." + std::to_string(round);
    ok = ok && RegSetValueA(HKEY_CLASSES_ROOT, (progId + "\\CLSID").c_str(), REG_SZ, clsid.c_str(), 0) == 0;
    return ok;
}

TEST(Registry, ConcurrentRegistrationsFromManyProcessesLoseNothing) {
    vt::test::ScopedRoot root;
    constexpr int kWriters = 8;
    constexpr int kRounds = 50;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit on both paths, so it never returns to the outer loop
            // to fork children of its own.
            for (int r = 0; r < kRounds; ++r) {
                if (!Register(w, r)) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // One deadline covers all the writers together; time spent waiting for the first is not given
    // again to the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "a writer did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A writer that was killed fails here too, since it did not exit normally.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // The file parses, and every registration is there.
    vt::registry::KeyTree tree;
    // The file's bytes are parsed here directly, so the result depends on what reached the disk
    // and not on anything the store keeps in memory.
    const auto error = tree.Parse(ReadFile(root.Path() + "/registry.txt"));
    ASSERT_FALSE(error) << error->message << " at line " << error->line;
    int missing = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (int r = 0; r < kRounds; ++r) {
            const std::string clsid = "{" + std::to_string(w) + "-" + std::to_string(r) + "}";
            const vt::registry::Key* server = tree.Find(0, {"CLSID", clsid, "InprocServer32"});
            const vt::registry::Key* prog =
                tree.Find(0, {"Vt.Writer" + std::to_string(w) + "." + std::to_string(r), "CLSID"});
            // The null checks let a lost key be counted as missing, where using the pointer would
            // end the test with a crash.
            const vt::registry::Value* path = server != nullptr ? server->FindValue("") : nullptr;
            const vt::registry::Value* model =
                server != nullptr ? server->FindValue("ThreadingModel") : nullptr;
            const vt::registry::Value* back = prog != nullptr ? prog->FindValue("") : nullptr;
            // The stored strings include their closing zero, hence the added '\0'. The program's
            // key must also lead back to the same class identifier.
            if (path == nullptr || model == nullptr || back == nullptr ||
                path->data != "C:\\M" + std::to_string(w) + ".OCX" + '\0' || back->data != clsid + '\0') {
                ++missing;
            }
        }
    }
    EXPECT_EQ(missing, 0);
    // With 8 writers and 50 rounds this is exactly 400, which also rules out stray or duplicated
    // keys.
    EXPECT_EQ(tree.Root(0).Child("CLSID")->subkeys.size(), static_cast<size_t>(kWriters * kRounds));
}

}  // namespace
