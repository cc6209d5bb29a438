/*
 * Runs nginx as a child of the test process, with a configuration written for that one instance.
 * start() makes a temporary folder, picks the port, writes nginx.conf there, forks and waits until
 * the address accepts. Each step that fails leaves a text in reason_ and returns false, and the
 * constructor then calls stop() to clear up. pid_ and dir_ are the state that start(), Kill() and
 * stop() share: pid_ tells whether a server runs, dir_ which folder has to go.
 */
#include "support/Nginx.h"

#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

namespace vt::test {

namespace {

bool IsV6(const std::string& address) {
    return address.find(':') != std::string::npos;
}

// Fills a sockaddr for address:port; false for an address that is not one.
bool MakeAddress(const std::string& address, uint16_t port, sockaddr_storage& out, socklen_t& length) {
    // Zeroing the whole storage also clears the fields not set below, such as the IPv6 flow label
    // and scope.
    std::memset(&out, 0, sizeof out);
    if (IsV6(address)) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        length = sizeof *a;
        // inet_pton returns 1 only for a valid address; 0, for text that is not one, must count as
        // failure too.
        return inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    length = sizeof *a;
    return inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1;
}

std::string UserName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    // An id without an account entry is given as its decimal number.
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

}  // namespace

uint16_t FreeLoopbackPort(const std::string& address) {
    sockaddr_storage sa;
    socklen_t len;
    // Port 0 makes the kernel choose a free port at bind.
    if (!MakeAddress(address, 0, sa, len))
        return 0;
    int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    uint16_t port = 0;
    // getsockname overwrites sa with the bound address, now carrying the chosen port. len still
    // holds the size for this family, so it also serves as the buffer size.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        port = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    }
    // Closed before returning, so that the server can bind the same port itself.
    close(fd);
    return port;
}

std::filesystem::path Nginx::binary() {
    // An empty VT_NGINX counts as unset.
    if (const char* env = std::getenv("VT_NGINX"); env && *env)
        return env;
    return "/usr/sbin/nginx";
}

Nginx::Nginx(Options options) : options_(std::move(options)) {
    // stop() removes what a partial start left behind but does not touch reason_, so skipReason()
    // still works afterwards.
    if (!start())
        stop();
}

Nginx::~Nginx() {
    stop();
}

std::string Nginx::url(std::string_view path) const {
    // The same test as in start(), so the scheme matches what the server speaks; a certificate
    // without a key means plain HTTP.
    const bool tls = !options_.certFile.empty() && !options_.keyFile.empty();
    std::string host = IsV6(options_.address) ? "[" + options_.address + "]" : options_.address;
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port_) + std::string(path);
}

bool Nginx::start() {
    const auto nginx = binary();
    if (access(nginx.c_str(), X_OK) != 0) {
        reason_ = "nginx is not installed (" + nginx.string() + "); install nginx-light";
        return false;
    }
    char pattern[] = "/tmp/vt-nginx-XXXXXX";
    if (!mkdtemp(pattern)) {
        reason_ = "cannot create a temporary directory for nginx";
        return false;
    }
    // Set as soon as the folder exists, so that stop() knows it on every failure below.
    dir_ = pattern;
    std::error_code ec;
    for (const char* sub : {"logs", "tmp/body", "tmp/proxy", "tmp/fastcgi", "tmp/uwsgi", "tmp/scgi"}) {
        std::filesystem::create_directories(dir_ / sub, ec);
    }
    // port80 wins over a fixed port, and that over a free one. Only the free port search can give
    // 0, which the next check reports.
    port_ = options_.port80 ? 80 : options_.port != 0 ? options_.port : FreeLoopbackPort(options_.address);
    if (port_ == 0) {
        reason_ = "no free port on " + options_.address;
        return false;
    }
    const bool tls = !options_.certFile.empty() && !options_.keyFile.empty();
    const std::string listen = (IsV6(options_.address) ? "[" + options_.address + "]" : options_.address) +
                               ":" + std::to_string(port_);
    const auto conf = dir_ / "nginx.conf";
    {
        // The enclosing block closes the stream, so the configuration is completely on disk before
        // the fork and nginx never reads a partial file.
        std::ofstream out(conf);
        // As root nginx hands its temporary folders to the "user" of its
        // configuration, "nobody" by default; name this process's own, which
        // is also the only one mapped in a user namespace of its own.
        if (geteuid() == 0)
            out << "user " << UserName(geteuid()) << " " << GroupName(getegid()) << ";\n";
        // With master_process and daemon off, the forked process is itself the server, so pid_ is
        // the process to stop and no worker outlives it. The descriptor limit is raised only above
        // 256 connections: 1000 of them give 2 * 1000 + 64 = 2064, while 256 writes no such line.
        out << "master_process off;\n"
               "daemon off;\n"
               "worker_processes 1;\n"
               "pid "
            << (dir_ / "nginx.pid").string() << ";\n"
            << "error_log " << (dir_ / "logs/error.log").string() << " warn;\n"
            << (options_.workerConnections > 256
                    ? "worker_rlimit_nofile " + std::to_string(2 * options_.workerConnections + 64) + ";\n"
                    : std::string())
            << "events { worker_connections " << options_.workerConnections
            << "; }\n"
               "http {\n"
               "  access_log off;\n"
               "  sendfile on;\n"
               "  keepalive_requests 10000;\n"
               "  default_type application/octet-stream;\n"
               "  client_body_temp_path "
            << (dir_ / "tmp/body").string() << ";\n"
            << "  proxy_temp_path " << (dir_ / "tmp/proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (dir_ / "tmp/fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (dir_ / "tmp/uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (dir_ / "tmp/scgi").string() << ";\n"
            << "  server {\n"
               "    listen "
            << listen << (tls ? " ssl" : "") << ";\n"
            << "    root " << options_.root.string() << ";\n";
        if (tls) {
            out << "    ssl_certificate " << options_.certFile.string() << ";\n"
                << "    ssl_certificate_key " << options_.keyFile.string() << ";\n";
        }
        // Static files answer POST too (as 200 with the file).
        out << "    error_page 405 =200 $uri;\n"
            << options_.extraServerConfig << "\n  }\n"
            << options_.extraHttpConfig << "\n}\n";
    }
    pid_ = fork();
    if (pid_ < 0) {
        reason_ = "fork failed";
        pid_ = -1;
        return false;
    }
    if (pid_ == 0) {
        // Only input and output go to /dev/null; stderr stays the test's own.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        // -e names the same log as error_log does, so messages from before the configuration is
        // read land there too and the Exited case below can show them.
        execl(nginx.c_str(), nginx.c_str(), "-p", dir_.c_str(), "-c", conf.c_str(), "-e",
              (dir_ / "logs/error.log").c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which must not run twice.
        _exit(127);
    }
    // Bounded wait until it accepts (or dies).
    switch (WaitUntilAccepting(&pid_, options_.address, port_, std::chrono::seconds(10))) {
        case StartResult::Accepting:
            return true;
        case StartResult::Exited: {
            // The log has to be read here, since the constructor's stop() removes the folder once
            // this returns false.
            std::ifstream log(dir_ / "logs/error.log");
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            reason_ = "nginx exited at start: " + text;
            // The hint depends on the log text, so a different failure on port 80 is reported
            // without it.
            if (options_.port80 && text.find("Permission denied") != std::string::npos)
                reason_ +=
                    " (port 80 needs root or CAP_NET_BIND_SERVICE; scripts/test.sh runs this test in a "
                    "private network namespace)";
            return false;
        }
        case StartResult::TimedOut:
            // The child may still be running here; returning false below makes the constructor
            // stop it.
            break;
    }
    reason_ = "nginx did not accept on " + listen + " within 10 s";
    return false;
}

void Nginx::Kill() {
    // Only the process ends here; the folder with its logs stays until the destructor.
    KillChild(&pid_);
}

void Nginx::stop() {
    // After a failed start this runs twice, from the constructor and from the destructor, and
    // after Kill() it runs with the server already ended.
    StopChildAndRemoveFolder(&pid_, &dir_);
}

}  // namespace vt::test
