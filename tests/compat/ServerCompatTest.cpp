// Both transports of the request control, through vthost, against the real
// HTTP servers that publishers run: nginx with two name-based virtual hosts
// on one address, lighttpd, busybox httpd and Python's http.server, each on
// port 80 of a loopback address of its own. Every server serves the same
// files (empty, 1 KiB, 1 MiB of random bytes, a name with a space, the
// example site); each body must arrive byte for byte (the table prints its
// SHA-256), and `vthost update` must install the example site from each.
// A server killed in the middle of a body must fail the request on both
// transports and leave the -o file as it was.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/Nginx.h"
#include "support/PortCheck.h"
#include "support/ServerProcess.h"
#include "support/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using vt::test::Nginx;
using vt::test::ServerProcess;

const std::string kVthost = std::string(VT_BIN_DIR) + "/vthost";
const fs::path kExampleSite = fs::path(VT_BUILD_DIR) / "examples/site";
// The address the example site's boot file names; each server's copy names
// its own instead.
const std::string kExampleBase = "http://127.0.80.1/";
const char* const kSiteFiles[] = {"BOOT.INF",     "VIEWER.EXE",   "UTILS.DLL",
                                  "TV09INET.DLL", "install.html", "NOTES.TXT"};
const char* const kInstalled[] = {"VIEWER.EXE", "UTILS.DLL", "TV09INET.DLL"};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Random(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Outcome {
    int status = -1;
    std::string err;
};

// vthost with args, bounded by its own --timeout; the child inherits
// VT_ROOT.
Outcome Vthost(const std::vector<std::string>& args, const fs::path& scratch) {
    std::string command = Quote(kVthost);
    for (const std::string& a : args)
        command += " " + Quote(a);
    const fs::path err = scratch / "stderr";
    command += " >/dev/null 2>" + Quote(err.string()) + " </dev/null";
    Outcome run;
    const int rc = std::system(command.c_str());
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.err = ReadAll(err);
    return run;
}

// One file every server serves: the path as requested, the name on disk.
struct Served {
    std::string path;
    std::string name;
};

std::vector<Served> ServedFiles() {
    std::vector<Served> files = {
        {"/empty.bin", "empty.bin"},
        {"/kib.bin", "kib.bin"},
        {"/mib.bin", "mib.bin"},
        {"/with%20space.txt", "with space.txt"},
    };
    for (const char* name : kSiteFiles)
        files.push_back({std::string("/") + name, name});
    return files;
}

// Fills dir with the served files; the copy of the boot file names base.
// A decoy (another site's files under the same names) differs in every
// file.
void MakeSite(const fs::path& dir, const std::string& base, bool decoy) {
    fs::create_directories(dir);
    const std::string mark = decoy ? "decoy " : "";
    WriteAll(dir / "empty.bin", decoy ? "decoy" : "");
    WriteAll(dir / "kib.bin", mark + Random(1024, 1));
    WriteAll(dir / "mib.bin", mark + Random(1u << 20, 2));
    WriteAll(dir / "with space.txt", mark + "a file whose name holds a space\n");
    for (const char* name : kSiteFiles) {
        std::string bytes = ReadAll(kExampleSite / name);
        if (std::string(name) == "BOOT.INF")
            for (size_t at = 0; (at = bytes.find(kExampleBase, at)) != std::string::npos; at += base.size())
                bytes.replace(at, kExampleBase.size(), base);
        WriteAll(dir / name, mark + bytes);
    }
}

// One of the servers of the table, started on port 80 of address.
class Server {
public:
    virtual ~Server() = default;
    virtual bool running() const = 0;
    virtual std::string skipReason() const = 0;
};

class NginxServer : public Server {
public:
    explicit NginxServer(Nginx::Options options) : nginx_(std::move(options)) {}
    bool running() const override { return nginx_.running(); }
    std::string skipReason() const override { return nginx_.skipReason(); }

private:
    Nginx nginx_;
};

class ProcessServer : public Server {
public:
    explicit ProcessServer(ServerProcess::Options options) : server_(std::move(options)) {}
    bool running() const override { return server_.running(); }
    std::string skipReason() const override { return server_.skipReason(); }

private:
    ServerProcess server_;
};

// nginx: the default server of the address is a decoy with other files
// under the same names; the site is the virtual host named by the address
// itself, so only a request that names its host reaches it. A third name
// reaches the decoy.
std::unique_ptr<Server> StartNginx(const fs::path& site, const fs::path& decoy, const std::string& address) {
    Nginx::Options options;
    options.root = decoy;
    options.address = address;
    options.port80 = true;
    options.extraServerConfig = "    server_name decoy.test;\n";
    options.extraHttpConfig = "  server {\n    listen " + address + ":80;\n    server_name " + address +
                              ";\n    root " + site.string() + ";\n  }\n";
    return std::make_unique<NginxServer>(options);
}

std::unique_ptr<Server> StartLighttpd(const fs::path& site, const std::string& address) {
    ServerProcess::Options options;
    options.name = "lighttpd";
    options.package = "lighttpd";
    options.address = address;
    options.argv = {"/usr/sbin/lighttpd", "-D", "-f", "{dir}/lighttpd.conf"};
    options.files = {{"lighttpd.conf", "server.document-root = \"" + site.string() +
                                           "\"\n"
                                           "server.bind = \"" +
                                           address +
                                           "\"\n"
                                           "server.port = 80\n"
                                           "server.errorlog = \"{dir}/error.log\"\n"
                                           "mimetype.assign = (\"\" => \"application/octet-stream\")\n"}};
    return std::make_unique<ProcessServer>(options);
}

std::unique_ptr<Server> StartBusybox(const fs::path& site, const std::string& address) {
    ServerProcess::Options options;
    options.name = "busybox httpd";
    options.package = "busybox";
    options.address = address;
    options.argv = {"/bin/busybox", "httpd", "-f", "-p", address + ":80", "-h", site.string()};
    return std::make_unique<ProcessServer>(options);
}

std::unique_ptr<Server> StartPython(const fs::path& site, const std::string& address) {
    ServerProcess::Options options;
    options.name = "Python's http.server";
    options.package = "python3";
    options.address = address;
    options.argv = {"/usr/bin/python3", "-m",          "http.server", "--bind", address,
                    "--directory",      site.string(), "80"};
    return std::make_unique<ProcessServer>(options);
}

struct ServerRow {
    const char* name;
    int group;  // of the loopback address
};

const ServerRow kServers[] = {
    {"nginx", 61},
    {"lighttpd", 62},
    {"busybox", 63},
    {"python", 64},
};

std::ostream& operator<<(std::ostream& os, const ServerRow& row) {
    return os << row.name;
}

std::string RowName(const ::testing::TestParamInfo<ServerRow>& info) {
    return info.param.name;
}

const char kNoPort80[] =
    "port 80 of loopback addresses cannot be bound (needs root or CAP_NET_BIND_SERVICE; scripts/test.sh "
    "runs it in a private network namespace)";

class ServerCompat : public ::testing::TestWithParam<ServerRow> {
protected:
    void SetUp() override {
        if (!vt::test::CanBindPort80())
            GTEST_SKIP() << kNoPort80;
        ASSERT_TRUE(fs::exists(kExampleSite / "BOOT.INF")) << "the example site is not built";
        root_ = std::make_unique<vt::test::ScopedRoot>();
        scratch_ = fs::path(root_->Path()) / "compat";
        fs::create_directories(scratch_);
    }

    std::unique_ptr<vt::test::ScopedRoot> root_;
    fs::path scratch_;
};

TEST_P(ServerCompat, BothTransportsGetEveryFileAndUpdateInstallsTheSite) {
    const ServerRow& row = GetParam();
    const std::string address = vt::test::LoopbackAddress(row.group, 1);
    const std::string base = "http://" + address + "/";
    const fs::path site = scratch_ / "site";
    const fs::path decoy = scratch_ / "decoy";
    MakeSite(site, base, false);
    MakeSite(decoy, base, true);
    const std::string name = row.name;
    std::unique_ptr<Server> server = name == "nginx"      ? StartNginx(site, decoy, address)
                                     : name == "lighttpd" ? StartLighttpd(site, address)
                                     : name == "busybox"  ? StartBusybox(site, address)
                                                          : StartPython(site, address);
    if (!server->running())
        GTEST_SKIP() << server->skipReason();

    const std::vector<Served> files = ServedFiles();
    for (const char* transport : {"socket", "wininet"}) {
        SCOPED_TRACE(transport);
        const fs::path out = scratch_ / transport;
        fs::create_directories(out);
        std::vector<std::string> args = {"get", "--quiet", "--timeout", "120"};
        if (std::string(transport) == "wininet")
            args.push_back("--wininet");
        for (size_t i = 0; i < files.size(); ++i) {
            args.push_back("-o");
            args.push_back((out / std::to_string(i)).string());
            args.push_back("http://" + address + files[i].path);
        }
        const Outcome run = Vthost(args, scratch_);
        EXPECT_EQ(run.status, 0) << run.err;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string expected = ReadAll(site / files[i].name);
            const std::string got = ReadAll(out / std::to_string(i));
            const bool same = got == expected;
            std::printf("compat | %s | %s | %s | %zu bytes | %s | %s\n", row.name, transport,
                        files[i].path.c_str(), got.size(), Sha256(got).c_str(), same ? "same" : "DIFFERS");
            EXPECT_EQ(Sha256(got), Sha256(expected)) << files[i].path;
        }
        if (name == "nginx") {
            // Another name on the same address reaches its own host.
            const fs::path other = out / "other";
            std::vector<std::string> byName = {"get",
                                               "--quiet",
                                               "-H",
                                               "Host: decoy.test",
                                               "-o",
                                               other.string(),
                                               "http://" + address + "/kib.bin"};
            if (std::string(transport) == "wininet")
                byName.insert(byName.begin() + 1, "--wininet");
            const Outcome named = Vthost(byName, scratch_);
            EXPECT_EQ(named.status, 0) << named.err;
            EXPECT_EQ(Sha256(ReadAll(other)), Sha256(ReadAll(decoy / "kib.bin"))) << "Host: decoy.test";
        }
    }

    const fs::path app = scratch_ / "app";
    const Outcome update =
        Vthost({"update", "--quiet", "--timeout", "120", "--create-dirs", app.string(), base + "BOOT.INF"},
               scratch_);
    EXPECT_EQ(update.status, 0) << update.err;
    for (const char* file : kInstalled) {
        std::printf("compat | %s | update | %s | %s\n", row.name, file, Sha256(ReadAll(app / file)).c_str());
        EXPECT_EQ(Sha256(ReadAll(app / file)), Sha256(ReadAll(site / file))) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerCompat, ::testing::ValuesIn(kServers), RowName);

// Runs of vthost against one server set up for the case, in a fresh root.
class CompatRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vt::test::CanBindPort80())
            GTEST_SKIP() << kNoPort80;
        root_ = std::make_unique<vt::test::ScopedRoot>();
        scratch_ = fs::path(root_->Path()) / "killed";
        fs::create_directories(scratch_ / "site");
        WriteAll(scratch_ / "site" / "big.bin", Random(16u << 20, 3));
    }
    std::unique_ptr<vt::test::ScopedRoot> root_;
    fs::path scratch_;
};

// A server that dies in the middle of a body. vthost get runs with
// --events, so the test kills the server once the first body bytes are
// reported, never after a fixed delay.
TEST_F(CompatRun, ServerKilledMidBody_FailsOnBothTransportsAndKeepsTheOutputFile) {
    struct Case {
        const char* transport;
        std::vector<long> errors;  // any of these
    };
    // The kernel ends the dead server's connection with a close (the body
    // then falls short of its length) or, with data unread, a reset.
    const Case kCases[] = {
        {"socket", {11901, 10054}},
        {"wininet", {12030, 12031}},
    };
    int host = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.transport);
        const std::string address = vt::test::LoopbackAddress(65, host++);
        Nginx::Options options;
        options.root = scratch_ / "site";
        options.address = address;
        options.port80 = true;
        options.extraServerConfig = "    limit_rate 512k;\n";
        Nginx nginx(options);
        ASSERT_TRUE(nginx.running()) << nginx.skipReason();
        const fs::path file = scratch_ / "kept.bin";
        WriteAll(file, "the old contents");
        std::string command = Quote(kVthost) + " get --events --timeout 60 -o " + Quote(file.string());
        if (std::string(c.transport) == "wininet")
            command += " --wininet";
        command += " " + Quote("http://" + address + "/big.bin") + " 2>/dev/null </dev/null";
        FILE* events = popen(command.c_str(), "r");
        ASSERT_NE(events, nullptr);
        char line[4096];
        bool bodyStarted = false;
        long error = 0;
        while (std::fgets(line, sizeof line, events) != nullptr) {
            const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            if (!event.is_object())
                continue;
            if (!bodyStarted && event.value("event", "") == "Progress" && event.value("progress", 0) > 0) {
                bodyStarted = true;
                nginx.Kill();
            }
            if (event.value("event", "") == "Done")
                error = event.value("error", 0L);
        }
        const int rc = pclose(events);
        std::printf("compat | killed nginx | %s | Done error %ld\n", c.transport, error);
        EXPECT_TRUE(bodyStarted) << "no body bytes were reported";
        // curl's status for a body cut short, or for a reset connection.
        const int expectedStatus = error == 10054 || error == 12031 ? 56 : 18;
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == expectedStatus) << rc;
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end())
            << "Done error " << error;
        EXPECT_EQ(ReadAll(file), "the old contents");
        for (const auto& entry : fs::directory_iterator(scratch_))
            EXPECT_EQ(entry.path().filename().string().find(".vthost-"), std::string::npos) << entry.path();
    }
}

// An update whose boot file is on an https server: the socket transport
// refuses the URL at once, and the starter's one switch of transports takes
// the whole run to the WinInet transport, which speaks TLS on port 443.
// Port 80 of the same address serves the files and a boot file of its own
// that lists only one of them, which a plain-text request for the https
// URL would get.
TEST_F(CompatRun, HttpsBootFile_TheRunSwitchesToWinInet) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl is not installed";
    const std::string address = vt::test::LoopbackAddress(66, 1);
    const fs::path site = scratch_ / "plain-site";
    const fs::path secureSite = scratch_ / "tls-site";
    MakeSite(site, "http://" + address + "/", false);
    fs::create_directories(secureSite);
    fs::copy_file(site / "BOOT.INF", secureSite / "BOOT.INF");
    std::string plainBoot = ReadAll(site / "BOOT.INF");
    for (const char* entry : {"UTILS.DLL=UTILS\n", "VIEWER.EXE=VIEWER\n"}) {
        const size_t at = plainBoot.find(entry);
        ASSERT_NE(at, std::string::npos) << entry;
        plainBoot.erase(at, std::string(entry).size());
    }
    WriteAll(site / "BOOT.INF", plainBoot);
    const fs::path cert = scratch_ / "cert.pem";
    const fs::path key = scratch_ / "key.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + address +
                             " -addext subjectAltName=IP:" + address + " -keyout " + Quote(key.string()) +
                             " -out " + Quote(cert.string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    Nginx::Options plain;
    plain.root = site;
    plain.address = address;
    plain.port80 = true;
    Nginx files(plain);
    ASSERT_TRUE(files.running()) << files.skipReason();
    Nginx::Options secure;
    secure.root = secureSite;
    secure.address = address;
    secure.port = 443;
    secure.certFile = cert;
    secure.keyFile = key;
    Nginx tls(secure);
    ASSERT_TRUE(tls.running()) << tls.skipReason();
    setenv("VT_WININET_CAFILE", cert.c_str(), 1);
    const fs::path app = scratch_ / "app";
    const Outcome update = Vthost({"update", "--quiet", "--timeout", "120", "--create-dirs", app.string(),
                                   "HTTPS://" + address + "/BOOT.INF"},
                                  scratch_);
    unsetenv("VT_WININET_CAFILE");
    EXPECT_EQ(update.status, 0) << update.err;
    for (const char* file : kInstalled)
        EXPECT_EQ(Sha256(ReadAll(app / file)), Sha256(ReadAll(site / file))) << file;
}

}  // namespace
