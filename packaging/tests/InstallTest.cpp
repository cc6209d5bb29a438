// The installed system, as a user meets it: `cmake --install` into a
// staging folder (DESTDIR), the prefix then moved somewhere else, and the
// moved vthost run from a folder outside the source and build trees with a
// platform root it sets up itself. It must find its platform library, its
// modules and the WinInet stand-in in the moved prefix alone: nothing
// installed names the trees it was built from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/Nginx.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `argv` in `cwd` with the environment changed by `env` ("NAME=value"
// sets, "NAME" removes), standard output and error to files in `scratch`.
Result Spawn(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
             const fs::path& scratch) {
    fs::path out = scratch / "stdout";
    fs::path err = scratch / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) {
            size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    Result run;
    int rc = 0;
    if (pid > 0 && waitpid(pid, &rc, 0) == pid && WIFEXITED(rc))
        run.status = WEXITSTATUS(rc);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

// One install for the whole program: staged under DESTDIR with the prefix
// /opt/vantorel, then moved to <tmp>/moved/elsewhere (another depth, so a
// path counted from the old place would miss).
class Installed {
public:
    static Installed& Get() {
        static Installed installed;
        return installed;
    }
    const fs::path& prefix() const { return prefix_; }
    const fs::path& tmp() const { return tmp_; }
    const std::string& failure() const { return failure_; }

private:
    Installed() {
        char pattern[] = "/tmp/vt-install.XXXXXX";
        tmp_ = mkdtemp(pattern);
        fs::create_directories(tmp_ / "scratch");
        Result run = Spawn({CMAKE_COMMAND, "--install", VT_BUILD_DIR, "--prefix", "/opt/vantorel", "--strip"},
                           tmp_, {"DESTDIR=" + (tmp_ / "stage").string()}, tmp_ / "scratch");
        if (run.status != 0) {
            failure_ = "cmake --install failed (" + std::to_string(run.status) + "):\n" + run.out + run.err;
            return;
        }
        prefix_ = tmp_ / "moved/elsewhere";
        fs::create_directories(prefix_.parent_path());
        fs::rename(tmp_ / "stage/opt/vantorel", prefix_);
        fs::remove_all(tmp_ / "stage");
    }
    ~Installed() { fs::remove_all(tmp_); }

    fs::path tmp_;
    fs::path prefix_;
    std::string failure_;
};

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        Installed& installed = Installed::Get();
        ASSERT_EQ(installed.failure(), "");
        prefix_ = installed.prefix();
        // Each case gets folders of its own, outside both trees, with short
        // paths: the browser makes a socket under TMPDIR, and a socket's
        // path holds at most 107 bytes.
        static int cases = 0;
        work_ = installed.tmp() / std::to_string(++cases);
        fs::remove_all(work_);
        fs::create_directories(work_ / "outside");
        fs::create_directories(work_ / "scratch");
        vthost_ = (prefix_ / "bin/vthost").string();
    }
    // The installed vthost, run from a folder outside the trees with the
    // fresh platform root `root` (made by vthost on first use).
    Result Vthost(std::vector<std::string> args, const fs::path& root) {
        args.insert(args.begin(), vthost_);
        return Spawn(
            args, work_ / "outside",
            {"VT_ROOT=" + root.string(), "LD_LIBRARY_PATH", "TMPDIR=" + (work_ / "scratch").string()},
            work_ / "scratch");
    }
    // A copy of the installed example site, its boot file written by the
    // installed generator for `base`.
    fs::path Site(const std::string& base, const std::vector<std::string>& options = {}) {
        fs::path site = work_ / "site";
        fs::create_directories(site);
        // The programs are links into lib/; a copy holds the files.
        for (const fs::directory_entry& e : fs::directory_iterator(prefix_ / "share/vantorel/example-site"))
            fs::copy_file(e.path(), site / e.path().filename());
        std::vector<std::string> argv = {(prefix_ / "share/vantorel/make-boot-inf").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {site.string(), base});
        Result run = Spawn(argv, work_ / "outside", {}, work_ / "scratch");
        EXPECT_EQ(run.status, 0) << run.err;
        return site;
    }
    std::unique_ptr<vt::test::Nginx> Serve(const fs::path& site) {
        vt::test::Nginx::Options options;
        options.root = site;
        options.address = vt::test::LoopbackAddress(31, 1);
        options.port80 = true;
        return std::make_unique<vt::test::Nginx>(options);
    }

    fs::path prefix_;
    fs::path work_;
    std::string vthost_;
};

// No installed file names the source or the build tree (a run path, a
// default folder, a script's path): each would break once the trees go. A
// sanitizer build keeps the names of its source files for the reports it
// prints, so there only the build tree is looked for.
TEST_F(Install, NothingNamesTheTreesItWasBuiltFrom) {
    std::vector<std::string> trees = {fs::canonical(VT_BUILD_DIR).string()};
    if (!VT_SANITIZED)
        trees.push_back(fs::canonical(VT_SOURCE_DIR).string());
    size_t files = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(prefix_)) {
        if (e.is_symlink()) {
            std::string target = fs::read_symlink(e.path()).string();
            EXPECT_FALSE(target.starts_with("/")) << e.path() << " links to " << target;
            EXPECT_TRUE(fs::exists(e.path())) << e.path() << " is a broken link";
            continue;
        }
        if (!e.is_regular_file())
            continue;
        ++files;
        std::string bytes = ReadAll(e.path());
        for (const std::string& tree : trees)
            EXPECT_EQ(bytes.find(tree), std::string::npos) << e.path() << " names " << tree;
    }
    EXPECT_GT(files, 10u);
    for (const char* path :
         {"bin/vthost", VT_INSTALL_LIBDIR "/libvtplatform.so", VT_INSTALL_LIBDIR "/VTPULLWIRE.OCX",
          VT_INSTALL_LIBDIR "/VTSTARTER.OCX", VT_INSTALL_LIBDIR "/tv09inet.dll",
          VT_INSTALL_LIBDIR "/system/wininet.dll", "share/vantorel/example-site/BOOT.INF",
          "share/vantorel/example-site/install.html", "share/vantorel/make-boot-inf",
          "share/doc/vantorel/README.md", "share/doc/vantorel/docs/install.md",
          "share/doc/vantorel/copyright", "share/bash-completion/completions/vthost"})
        EXPECT_TRUE(fs::exists(prefix_ / path)) << path << " is not installed";
}

TEST_F(Install, MovedVersionGetAndUpdateFromAFreshRoot) {
    fs::path root = work_ / "root";
    Result version = Vthost({"--version"}, root);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind(std::string("vthost ") + VT_VERSION + ", ", 0), 0u) << version.out;
    for (const char* line : {"VTPULLWIRE.OCX 1.0.0.3", "VTSTARTER.OCX 1.0.0.2", "tv09inet.dll 0.0.0.0",
                             "system/wininet.dll 1.0.0.1"})
        EXPECT_NE(version.out.find(line), std::string::npos) << line << " missing from\n" << version.out;

    const std::string base = "http://" + vt::test::LoopbackAddress(31, 1);
    fs::path site = Site(base);
    auto nginx = Serve(site);
    if (!nginx->running())
        GTEST_SKIP() << nginx->skipReason();

    fs::path notes = work_ / "outside/notes.txt";
    Result get = Vthost({"get", "--quiet", "--fail", "-o", notes.string(), base + "/NOTES.TXT"}, root);
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(ReadAll(notes), ReadAll(site / "NOTES.TXT"));

    fs::path app = work_ / "app";
    Result update = Vthost({"update", "--quiet", "--create-dirs", app.string(), base + "/BOOT.INF"}, root);
    EXPECT_EQ(update.status, 0) << update.err;
    for (const char* f : {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(fs::exists(app / f));
        EXPECT_EQ(ReadAll(app / f), ReadAll(site / f));
    }
    for (int i = 0; i < 100 && !fs::exists(app / "VIEWER.RUN"); ++i)
        usleep(50000);
    EXPECT_TRUE(fs::exists(app / "VIEWER.RUN")) << "VIEWER.EXE was not launched";

    // The root was set up from the moved prefix: its WinInet stand-in is the
    // installed (stripped) one, and the controls registered are the moved
    // prefix's files.
    EXPECT_EQ(ReadAll(root / "drive_c/WINDOWS/SYSTEM32/wininet.dll"),
              ReadAll(prefix_ / VT_INSTALL_LIBDIR "/system/wininet.dll"));
    std::string registry = ReadAll(root / "registry.txt");
    EXPECT_NE(registry.find((prefix_ / VT_INSTALL_LIBDIR "/VTPULLWIRE.OCX").string()), std::string::npos)
        << registry;
    EXPECT_NE(registry.find((prefix_ / VT_INSTALL_LIBDIR "/VTSTARTER.OCX").string()), std::string::npos)
        << registry;
    EXPECT_NE(registry.find("UTILS.DLL"), std::string::npos) << "UTILS.DLL did not register";
    EXPECT_EQ(registry.find(VT_BUILD_DIR), std::string::npos) << registry;
}

// The installed generator signs a copy of the site with the installed
// vthost (found beside it, not on PATH): a root that trusts the key runs
// it, a root that trusts another key refuses it with 316.
TEST_F(Install, MovedGeneratorSignsTheSiteItWrites) {
    fs::path key = work_ / "outside/publisher.pem";
    fs::path other = work_ / "outside/other.pem";
    Result made = Vthost({"keygen", key.string()}, work_ / "keys");
    Result otherMade = Vthost({"keygen", other.string()}, work_ / "keys");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(otherMade.status, 0) << otherMade.err;
    const std::string base = "http://" + vt::test::LoopbackAddress(31, 1);
    fs::path site = Site(base, {"--sign", key.string()});
    ASSERT_TRUE(fs::exists(site / "BOOT.INF.sig"));
    auto nginx = Serve(site);
    if (!nginx->running())
        GTEST_SKIP() << nginx->skipReason();
    struct Case {
        const char* root;
        const Result* trusted;
        int status;
        const char* says;
    };
    const Case kCases[] = {{"signed-by-it", &made, 0, "update done"},
                           {"signed-by-other", &otherMade, 1, "316"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.root);
        fs::path root = work_ / c.root;
        std::string publicKey = c.trusted->out.substr(0, c.trusted->out.find('\n'));
        Result trust = Vthost({"trust", "add", publicKey}, root);
        ASSERT_EQ(trust.status, 0) << trust.err;
        // Only loopback is up here, which the WinInet stand-in takes for
        // offline: told otherwise, the starter's second try after a failure
        // (on that transport) meets the same signature.
        std::ofstream(root / "registry.txt", std::ios::app)
            << "\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
               "\"VantorelAssumeOnline\"=dword:00000001\n";
        Result update =
            Vthost({"update", "--create-dirs", (root / "app").string(), base + "/BOOT.INF"}, root);
        EXPECT_EQ(update.status, c.status) << update.err;
        EXPECT_NE(update.err.find(c.says), std::string::npos) << update.err;
        EXPECT_EQ(fs::exists(root / "app/VIEWER.EXE"), c.status == 0);
    }
}

// A root keeps the registrations of the controls it was first used with.
// Once the prefix moves, they name files that are gone, and vthost
// registers its own controls again instead of failing to create them.
TEST_F(Install, MovedPrefixTakesOverARootItRegisteredBefore) {
    const std::string base = "http://" + vt::test::LoopbackAddress(31, 1);
    fs::path site = Site(base);
    auto nginx = Serve(site);
    if (!nginx->running())
        GTEST_SKIP() << nginx->skipReason();
    fs::path root = work_ / "root";
    fs::path first = work_ / "first";
    fs::path second = work_ / "second";
    fs::copy(prefix_, first, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const fs::path& at : {first, second}) {
        SCOPED_TRACE(at);
        if (at == second)
            fs::rename(first, second);
        vthost_ = (at / "bin/vthost").string();
        fs::path notes = work_ / "outside/notes.txt";
        fs::remove(notes);
        Result get = Vthost({"get", "--fail", "-o", notes.string(), base + "/NOTES.TXT"}, root);
        EXPECT_EQ(get.status, 0) << get.err;
        EXPECT_EQ(ReadAll(notes), ReadAll(site / "NOTES.TXT"));
        std::string registry = ReadAll(root / "registry.txt");
        EXPECT_NE(registry.find((at / VT_INSTALL_LIBDIR "/VTPULLWIRE.OCX").string()), std::string::npos)
            << registry;
    }
}

bool HaveChromium() {
    const char* given = std::getenv("VT_CHROMIUM");
    if (given != nullptr && *given != '\0')
        return access(given, X_OK) == 0;
    return access("/usr/bin/chromium", X_OK) == 0;
}

TEST_F(Install, MovedPageHeadlessInstallsTheExampleSite) {
    if (!HaveChromium())
        GTEST_SKIP() << "Chromium is not installed (scripts/deps.sh installs it)";
    const std::string base = "http://" + vt::test::LoopbackAddress(31, 1);
    fs::path site = Site(base);
    auto nginx = Serve(site);
    if (!nginx->running())
        GTEST_SKIP() << nginx->skipReason();
    fs::path root = work_ / "root";
    Result page =
        Vthost({"page", "--headless", "--timeout", "90", base + "/install.html?auto=1&close=1"}, root);
    std::string log;
    if (size_t at = page.err.find("the browser's log: "); at != std::string::npos)
        log = ReadAll(page.err.substr(at + 19, page.err.find(')', at) - at - 19));
    EXPECT_EQ(page.status, 0) << page.err << log;
    fs::path app = root / "drive_c/Program Files/Viewer";
    for (const char* f : {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(fs::exists(app / f)) << page.err;
        EXPECT_EQ(ReadAll(app / f), ReadAll(site / f));
    }
    for (int i = 0; i < 100 && !fs::exists(app / "VIEWER.RUN"); ++i)
        usleep(50000);
    EXPECT_TRUE(fs::exists(app / "VIEWER.RUN")) << "VIEWER.EXE was not launched";
}

}  // namespace
