// vthost get as people and scripts use it: a child process with its own
// platform root, against nginx and the fault server on loopback port 80;
// its JSON event lines, body output, exit status and error line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/FaultServer.h"
#include "support/Nginx.h"
#include "support/PortCheck.h"
#include "support/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vt::test::FaultScenario;
using vt::test::FaultServer;

// Nginx gets an address of its own. The fault server's cases take theirs from a different first
// argument, so both kinds of server can use port 80.
const std::string kNginxAddress = vt::test::LoopbackAddress(81, 1);

// What one child run left behind. status keeps -1 unless the command ended with a normal exit, so
// a crash cannot pass for status 0.
struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
    // Parsed from out, in the order the lines were written; stays empty when no line begins with a
    // brace.
    std::vector<json> events;
};

// Binary mode keeps CR, LF and NUL bytes as they are. A file that cannot be opened reads as an
// empty string, so a missing output shows up as a failed comparison in the caller.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixels of a PNG file as 0x00RRGGBB, row by row; empty when it
// cannot be read.
std::vector<uint32_t> PngPixels(const fs::path& path, int* width) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On either failure path *width is left untouched, so callers set it to 0 beforehand and check
    // it.
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // The format must be set between the two read calls: PNG_IMAGE_SIZE computes the buffer from
    // it, and libpng converts whatever the file stores to three bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    *width = static_cast<int>(image.width);
    // Three bytes make one pixel: FF 80 00 becomes 0xFF8000. The row stride passed above was 0,
    // which packs the rows without padding, so pixel (x, y) is at y * width + x.
    std::vector<uint32_t> pixels(rgb.size() / 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    return pixels;
}

// Makes one shell word of arg. Inside single quotes only the quote itself is special, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// argument still yields a word, ''.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Gives each test a fresh platform root and a files directory inside it. That directory is what
// nginx serves, and it also receives the child's output, so a test writes its input there, starts
// a server and calls Get.
class HostGet : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so root_ and dir_
        // are not used while unset.
        if (!vt::test::CanBindPort80())
            GTEST_SKIP() << "port 80 of loopback addresses cannot be bound (needs root or "
                            "CAP_NET_BIND_SERVICE; scripts/test.sh runs it in a private network namespace)";
        root_ = std::make_unique<vt::test::ScopedRoot>();
        dir_ = fs::path(root_->Path()) / "files";
        fs::create_directories(dir_);
    }

    // Runs vthost get with args; the child inherits VT_ROOT.
    HostRun Get(const std::vector<std::string>& args) {
        std::string command = Quote(VT_BIN_DIR "/vthost") + " get";
        for (const std::string& a : args) {
            command += ' ';
            command += Quote(a);
        }
        fs::path out = dir_ / "stdout";
        fs::path err = dir_ / "stderr";
        // Output goes to files rather than pipes, so a large body cannot block the child. The
        // shell truncates both files on each run, which is why Get copies them into strings before
        // it returns. Standard input is empty, so the child cannot wait on a terminal.
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
        HostRun run;
        int rc = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. Its own failure value, -1, does not
        // count as an exit either and gives -1 here.
        run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        run.out = ReadAll(out);
        run.err = ReadAll(err);
        // Lines are picked by their first character alone. A test that prints a body to standard
        // output must not have a line in it that starts with a brace without being JSON, because
        // json::parse would throw.
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty() && line[0] == '{')
                run.events.push_back(json::parse(line));
        return run;
    }

    // Returns the server even when it did not start, since a fatal ASSERT cannot be used in a
    // function that returns a value. Each caller therefore asserts running() itself before going
    // on.
    std::unique_ptr<vt::test::Nginx> StartNginx() {
        vt::test::Nginx::Options options;
        options.root = dir_;
        options.address = kNginxAddress;
        options.port80 = true;
        auto nginx = std::make_unique<vt::test::Nginx>(options);
        if (!nginx->running())
            ADD_FAILURE() << "nginx: " << nginx->skipReason();
        return nginx;
    }

    std::unique_ptr<vt::test::ScopedRoot> root_;
    fs::path dir_;
};

TEST_F(HostGet, Nginx_EventsInOrderAndBodyBytes) {
    std::string body = "small body\r\n\xE9\x81\x00 end";
    // A std::string built from a character pointer ends before the first NUL, so the zero byte is
    // appended separately. The body is 15 bytes: ten of text, CR LF, two above 0x7F and the NUL.
    body.push_back('\0');
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before nginx is asked for it.
    std::ofstream(dir_ / "small.bin", std::ios::binary) << body;
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->running());
    HostRun run = Get({"--events", "--context", "-5", "http://" + kNginxAddress + "/small.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("vthost: registered VTPULLWIRE.OCX"), std::string::npos) << run.err;
    // Nine is the least that the checks below account for: six events by index, one status 41, the
    // last Progress and Done. It is an ASSERT because the indexing relies on it.
    ASSERT_GE(run.events.size(), 9u) << run.out;
    const std::vector<json>& ev = run.events;
    // Comparing whole objects also fails on an extra or missing key, which the single-field checks
    // further down would not notice.
    EXPECT_EQ(ev[0], json({{"event", "Progress"}, {"context", -5}, {"progress", 0}, {"max", 100}}));
    EXPECT_EQ(ev[1],
              json({{"event", "Status"}, {"context", -5}, {"status", 20}, {"text", "Connecting to server"}}));
    EXPECT_EQ(
        ev[2],
        json({{"event", "SendRequest"}, {"context", -5}, {"result", true}, {"error", 0}, {"errorText", ""}}));
    EXPECT_EQ(ev[3]["status"], 21);
    EXPECT_EQ(ev[4]["status"], 30);
    EXPECT_EQ(ev[5]["status"], 31);
    // Counted over the whole list rather than looked up by index, because the number of events
    // between the fixed start and the fixed end may vary.
    int n41 = 0;
    for (const json& e : ev)
        if (e["event"] == "Status" && e["status"] == 41)
            ++n41;
    EXPECT_EQ(n41, 1);
    const json& progress = ev[ev.size() - 2];
    EXPECT_EQ(progress["event"], "Progress");
    EXPECT_EQ(progress["progress"], body.size());
    EXPECT_EQ(progress["max"], body.size());
    const json& done = ev.back();
    EXPECT_EQ(done["event"], "Done");
    EXPECT_EQ(done["error"], 0);
    EXPECT_EQ(done["bodyBytes"], body.size());
    std::string headers = done["headers"];
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers;

    // Without --events: the body byte for byte on standard output, and the
    // module is already registered.
    HostRun plain = Get({"http://" + kNginxAddress + "/small.bin"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, body);
    EXPECT_EQ(plain.err.find("registered"), std::string::npos);
    EXPECT_NE(plain.err.find("Received response"), std::string::npos) << "the progress line";

    // --wininet sends through the other transport, with the same body.
    HostRun wininet = Get({"--wininet", "http://" + kNginxAddress + "/small.bin"});
    EXPECT_EQ(wininet.status, 0) << wininet.err;
    EXPECT_EQ(wininet.out, body);
}

TEST_F(HostGet, Nginx_LargeFileToOutputFileAndSnapshot) {
    // Not a whole number of the stretches a large body is written in.
    std::string big((64u << 20) + 12345, '\0');
    // Each byte is bits 13 to 20 of a product of its index, so neighbouring stretches differ and a
    // misplaced one shows. Index 0 gives 0x00 and index 1 gives 0xBB.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(dir_ / "big.bin", std::ios::binary) << big;
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->running());
    fs::path file = dir_ / "out.bin";
    fs::path png = dir_ / "face.png";
    HostRun run =
        Get({"-o", file.string(), "--snapshot", png.string(), "http://" + kNginxAddress + "/big.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.empty());
    std::string got = ReadAll(file);
    ASSERT_EQ(got.size(), big.size());
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch from printing two strings of
    // 64 MiB.
    EXPECT_TRUE(got == big);
    EXPECT_EQ(ReadAll(png).substr(0, 8), "\x89PNG\r\n\x1a\n");

    // With -i the header block comes first and every byte of the body
    // after it, at its place.
    run = Get({"-i", "-o", file.string(), "http://" + kNginxAddress + "/big.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    got = ReadAll(file);
    // The first blank line ends the header block, so the body must start four bytes after head and
    // run to the end of the file.
    const size_t head = got.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_TRUE(got.compare(head + 4, std::string::npos, big) == 0) << "the body after the header block";

    // A write that fails part way is the run's failure, whoever of the
    // writing threads met it.
    run = Get({"-o", "/dev/full", "http://" + kNginxAddress + "/big.bin"});
    EXPECT_EQ(run.status, 23) << run.err;
    EXPECT_NE(run.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << run.err;

    HostRun missing = Get({"--events", "http://" + kNginxAddress + "/missing"});
    EXPECT_EQ(missing.status, 0) << "a 404 ends with error 0";
    EXPECT_EQ(std::string(missing.events.back()["headers"]).rfind("HTTP/1.1 404", 0), 0u);
}

TEST_F(HostGet, SnapshotShowsTheBarThatFollowedTheRequests) {
    // Without --snapshot nobody sees the face, and its window stays hidden;
    // with one, the bar is painted as it follows the requests: after whole
    // bodies it is filled from edge to edge, in the bar's colour rather
    // than the empty face's.
    std::ofstream(dir_ / "a.bin", std::ios::binary) << std::string(100000, 'a');
    std::ofstream(dir_ / "b.bin", std::ios::binary) << std::string(3000, 'b');
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->running());
    struct Case {
        std::vector<std::string> urls;
    };
    // The second case ends with a much smaller body than it began with, so the bar has to be full
    // for the last request and not only for the largest.
    const Case cases[] = {{{"/a.bin"}}, {{"/a.bin", "/b.bin"}}};
    for (const Case& c : cases) {
        const fs::path png = dir_ / "face.png";
        // Without this the second case could read the first one's picture and pass even if no
        // snapshot was written.
        fs::remove(png);
        std::vector<std::string> args = {"--quiet",       "--output-dir", dir_.string() + "/out",
                                         "--create-dirs", "--snapshot",   png.string()};
        for (const std::string& url : c.urls)
            args.push_back("http://" + kNginxAddress + url);
        HostRun run = Get(args);
        ASSERT_EQ(run.status, 0) << run.err;
        int width = 0;
        const std::vector<uint32_t> pixels = PngPixels(png, &width);
        ASSERT_EQ(width, 320) << c.urls.size();
        ASSERT_EQ(pixels.size(), 320u * 24u);
        // The corners lie outside the centred text.
        const uint32_t left = pixels[1 * 320 + 1], right = pixels[22 * 320 + 318];
        EXPECT_EQ(left, right) << "the bar does not reach the right edge";
        // Equal corners alone would also hold for a face with no bar at all, so the colour must
        // differ from white too.
        EXPECT_NE(left, 0xFFFFFFu) << "the face is empty";
    }
}

TEST_F(HostGet, OutputToAFifoOrThroughALinkKeepsTheName) {
    // A name that is not a regular file is written into, as /dev/null is
    // by `-o /dev/null`: it is never replaced by a file. A link keeps
    // pointing at its target, which gets the body.
    const std::string body = "body for special names";
    std::ofstream(dir_ / "body.bin", std::ios::binary) << body;
    auto nginx = StartNginx();
    ASSERT_TRUE(nginx->running());
    const std::string url = "http://" + kNginxAddress + "/body.bin";

    // The read end is open (without waiting for a writer) before vthost
    // runs; the body fits the pipe's buffer, so it is read afterwards.
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open for reading would wait for a writer that starts only later. With the reader
    // already there, the child's own open for writing does not have to wait.
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    HostRun run = Get({"-o", fifo.string(), url});
    EXPECT_EQ(run.status, 0) << run.err;
    char buffer[256];
    // The child has exited, so this read finds the data or end of file and does not block. The
    // buffer is larger than the 22 bytes expected, so surplus bytes would show in the comparison.
    const ssize_t n = read(readEnd, buffer, sizeof buffer);
    close(readEnd);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), body);
    // symlink_status looks at the name itself without following it, so a link put in the FIFO's
    // place would fail as well.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << "the FIFO was replaced";

    const fs::path target = dir_ / "target.bin";
    const fs::path link = dir_ / "link.bin";
    // The old content makes the later check meaningful: the target must have been overwritten, not
    // appended to.
    std::ofstream(target) << "old";
    fs::create_symlink(target, link);
    run = Get({"-o", link.string(), url});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(target), body);
    // Any entry with .vthost- in its name counts as a leftover of the runs above, which all wrote
    // into this directory.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".vthost-"), std::string::npos)
            << "left behind: " << entry.path();
}

// Each row sets up one peer, runs the child against it and checks exit status, Done event, request
// bytes and error line. A row that expects request bytes needs a scenario, because they are read
// from the server.
TEST_F(HostGet, FaultServer_Table) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // before the URL
        const char* scenario;           // null: nothing listens
        std::string request;            // expected bytes on the wire ("" : not checked)
        int status;
        long error;
        size_t bodyBytes;
        const char* errorLine;
    };
    // The explicit length keeps the embedded NULs; without it the string would stop after the
    // first letter.
    std::string post("a\0b\0\0c", 6);
    std::ofstream(dir_ / "post.bin", std::ios::binary) << post;
    // The reply has no Content-Length, so the body ends when the connection closes. The rows using
    // it expect 2 body bytes, just the letters of ok.
    const char* kOk = "@send\nHTTP/1.0 200 OK\n\n@send-raw\nok\n";
    // Errors are Winsock numbers and statuses follow curl: 10061 (refused) goes with 7, 10054
    // (reset) with 56. In the reset row 100000 bytes are announced but 10 arrive, and Done must
    // report those 10.
    const Case kCases[] = {
        {"no headers", {}, kOk, "GET /p?q=1 HTTP/1.0\r\nHost: {host}\r\n\r\n", 0, 0, 2, nullptr},
        {"caller's headers",
         {"--header", "Accept: */*", "--header", "X-A: 1"},
         kOk,
         "GET /p?q=1 HTTP/1.0\r\nHost: {host}\r\nAccept: */*\r\nX-A: 1\r\n\r\n",
         0,
         0,
         2,
         nullptr},
        {"post of a file with NULs",
         {"--header", "Content-Length: 6", "--data-file", (dir_ / "post.bin").string()},
         kOk,
         "POST /p?q=1 HTTP/1.0\r\nHost: {host}\r\nContent-Length: 6\r\n\r\n" + post,
         0,
         0,
         2,
         nullptr},
        {"refused", {}, nullptr, "", 7, 10061, 0, "error 10061: Connection error: Connection refused.\n"},
        {"reset mid-body",
         {},
         "@send\nHTTP/1.0 200 OK\nContent-Length: 100000\n\n@fill 10\n@pause 500\n@reset\n",
         "",
         56,
         10054,
         10,
         "error 10054: Connection error: Connection reset by peer.\n"},
    };
    int address = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every row takes a new address, so the refused row cannot reach a server left from the
        // row before it.
        std::string ip = vt::test::LoopbackAddress(82, address++);
        // Declared outside the if so that it outlives the run: firstRequest is read from it after
        // the child has exited.
        std::unique_ptr<FaultServer> server;
        if (c.scenario != nullptr)
            server = std::make_unique<FaultServer>(FaultScenario::Parse(c.scenario), ip, 80);
        std::vector<std::string> args = c.args;
        args.push_back("--events");
        args.push_back("http://" + ip + "/p?q=1");
        HostRun run = Get(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        ASSERT_FALSE(run.events.empty()) << run.out;
        const json& done = run.events.back();
        EXPECT_EQ(done["event"], "Done");
        EXPECT_EQ(done["error"], c.error);
        EXPECT_EQ(done["bodyBytes"], c.bodyBytes);
        if (!c.request.empty()) {
            std::string request = c.request;
            // The address is known only now, so it is filled in here. Every non-empty expected
            // request must contain the six characters {host}; replace throws if find does not
            // locate them.
            request.replace(request.find("{host}"), 6, ip);
            EXPECT_EQ(server->firstRequest(), request);
        }
        if (c.errorLine != nullptr) {
            EXPECT_NE(run.err.find(c.errorLine), std::string::npos) << run.err;
        }
    }
}

TEST_F(HostGet, UnresolvableHost_FailsToStart) {
    // Declared outside the lambda, which fills it by reference, so the result can be checked after
    // RunOffline returns.
    HostRun run;
    const vt::test::Offline offline = vt::test::RunOffline([&] {
        run = Get({"--socket", "--events", "http://127.0.0.1:8080/x"});
    });
    if (offline == vt::test::Offline::Unavailable)
        GTEST_SKIP() << vt::test::kOfflineSkip;
    ASSERT_EQ(offline, vt::test::Offline::Ran) << "the thread could not return to its network namespace";
    // curl's status for a host that does not resolve.
    EXPECT_EQ(run.status, 6);
    // A request that cannot start yields just these two events, with no Done after them. The
    // context is 1 because no --context was given.
    ASSERT_EQ(run.events.size(), 2u) << run.out;
    EXPECT_EQ(run.events[0], json({{"event", "Progress"}, {"context", 1}, {"progress", 0}, {"max", 100}}));
    EXPECT_EQ(run.events[1], json({{"event", "SendRequest"},
                                   {"context", 1},
                                   {"result", false},
                                   {"error", 11900},
                                   {"errorText",
                                    "Connection error: Can not connect to server.  Please check your "
                                    "connection. The socket transport "
                                    "connects to port 80 only, and this URL names port 8080."}}));
    EXPECT_NE(run.err.find("error 11900: Connection error: Can not connect to server."), std::string::npos);
}

// Each argument list must be rejected with status 2 and the usage text on standard error. No
// server is started for any of them.
TEST_F(HostGet, UsageErrors_ExitTwo) {
    const std::vector<std::vector<std::string>> kCases = {
        {},
        {"--bogus", "http://x/"},
        {"--context", "x", "http://x/"},
        {"--data", "a", "--data", "b", "http://x/"},
        {"http://a/", "http://b/"},  // bodies of several URLs need files
        {"notaurl"},
        {"-o", "a", "http://a/", "http://b/"},
        {"--header"},
    };
    for (const auto& args : kCases) {
        // The empty list has no args[0], so it needs its own label.
        SCOPED_TRACE(args.empty() ? std::string("no arguments") : args[0]);
        HostRun run = Get(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: vthost get"), std::string::npos);
    }
}

}  // namespace
