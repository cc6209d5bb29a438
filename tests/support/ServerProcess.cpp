/*
 * Runs any given server program as a child of the test. start() checks that the program exists,
 * makes a temporary folder, writes the files with {dir} filled in, forks and waits for the port to
 * accept. A failure leaves its text in reason_ and makes the constructor call stop(), which works
 * on the pid_ and dir_ that start() has set by then.
 */
#include "support/ServerProcess.h"

#include "support/ChildProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vt::test {

namespace {

// Whether the program can be run: a path that is executable, or a name
// found on PATH.
bool Runnable(const std::string& program) {
    // A name with a slash is taken as a path and not searched on PATH, as execvp does.
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // For "/usr/bin:/bin", 13 characters long, the passes cover 0 to 8 and 9 to 13; start then
    // becomes 14 and the loop ends.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

ServerProcess::ServerProcess(Options options) : options_(std::move(options)) {
    if (!start())
        stop();
}

ServerProcess::~ServerProcess() {
    stop();
}

std::string ServerProcess::Expand(const std::string& text) const {
    std::string out = text;
    // Moves past the inserted path, so replaced text is not searched again; 5 is the length of
    // "{dir}".
    for (size_t at = 0; (at = out.find("{dir}", at)) != std::string::npos; at += dir_.string().size())
        out.replace(at, 5, dir_.string());
    return out;
}

bool ServerProcess::start() {
    // The empty check comes first because argv[0] does not exist in an empty list.
    if (options_.argv.empty() || !Runnable(options_.argv[0])) {
        reason_ = options_.name + " is not installed (" + (options_.argv.empty() ? "" : options_.argv[0]) +
                  "); scripts/deps.sh installs " + options_.package;
        return false;
    }
    char pattern[] = "/tmp/vt-server-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        reason_ = "cannot create a temporary directory for " + options_.name;
        return false;
    }
    dir_ = pattern;
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the fork. Expand needs dir_ set by now.
    for (const auto& [name, text] : options_.files)
        std::ofstream(dir_ / name, std::ios::binary) << Expand(text);
    std::vector<std::string> args;
    for (const std::string& a : options_.argv)
        args.push_back(Expand(a));
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until execvp has used
    // them.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (dir_ / "server.log").string();
    pid_ = fork();
    if (pid_ < 0) {
        pid_ = -1;
        reason_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0)
            dup2(in, STDIN_FILENO);
        if (out >= 0) {
            // Both outputs share one open file and its position, so neither overwrites the other.
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; leaves without the exit handlers copied from the test
        // process.
        _exit(127);
    }
    switch (WaitUntilAccepting(&pid_, options_.address, options_.port, std::chrono::seconds(10))) {
        case StartResult::Accepting:
            return true;
        case StartResult::Exited: {
            // Read before the constructor's stop() removes the folder that holds the log.
            std::ifstream in(log);
            reason_ = options_.name + " exited at start: " +
                      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return false;
        }
        case StartResult::TimedOut:
            break;
    }
    reason_ = options_.name + " did not accept on " + options_.address + ":" + std::to_string(options_.port) +
              " within 10 s";
    return false;
}

void ServerProcess::Kill() {
    KillChild(&pid_);
}

void ServerProcess::stop() {
    // Runs again in the destructor after a failed start.
    StopChildAndRemoveFolder(&pid_, &dir_);
}

}  // namespace vt::test
