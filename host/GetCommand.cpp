// vthost get: hosts one request control as a container would, sends one
// request per URL through it (all at once, each with its own context) and
// reports what the control fires. Events go to standard output as JSON
// lines (--events) or drive a progress line on standard error; each body
// goes to standard output or its own file, byte for byte. A file is
// written to a temporary file beside it and renamed into place only when
// its request succeeded, so a failed request leaves the old file as it was;
// a device or pipe (-o /dev/null) is written where it is.
#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Commands.h"
#include "ControlHost.h"
#include "ExitStatus.h"
#include "HostSupport.h"
#include "PullwireIds.h"
#include "SafeFile.h"
#include "vtplatform.h"

namespace vthost {
namespace get {

const UINT kControlId = 100;
const char kSynopsis[] = "vthost get [options] URL...";
const char kWinInetNote[] =
    "goes through the WinInet transport: the socket transport speaks plain HTTP to port 80 only (--socket "
    "keeps "
    "it)";

struct Options {
    HostOptions host;
    bool wininet = false;
    bool socket = false;
    bool fail = false;
    bool include = false;     // -i: the header block before the body
    std::string dumpHeader;   // -D FILE ("-": standard output)
    bool remoteName = false;  // -O: each output named by its URL
    bool createDirs = false;
    std::string headers;
    std::string data;
    bool hasData = false;
    LONG context = 1;
    std::vector<std::string> outputs;
    std::string outputDir;
    std::vector<std::string> urls;
};

// One URL's request and where its body goes.
struct Transfer {
    std::string url;
    std::string output;  // "" : no file; "-" : standard output
    bool started = false;
    bool done = false;
    LONG error = 0;
    int64_t progress = 0;
    std::string responseHeaders;  // for -D
    int status = 0;               // the exit status this transfer asks for
    bool wininet = false;         // sent through the WinInet transport
};

// The HTTP status line of a header block: its code (0 when there is none)
// and the line itself.
int StatusCode(const std::string& headers, std::string* line) {
    std::string first = headers.substr(0, headers.find('\n'));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' '))
        first.pop_back();
    int code = 0;
    char version[16] = "";
    // Both fields must be read: "HTTP/1.1 404 Not Found" gives version "1.1" and code 404. The
    // width of 15 leaves room for the terminator in `version`. Without a match *line stays as it
    // was.
    if (std::sscanf(first.c_str(), "HTTP/%15s %d", version, &code) != 2)
        return 0;
    *line = first;
    return code;
}

// The scheme, whether the authority names a port, and whether the text is
// a URL at all ("scheme://host...").
struct UrlShape {
    bool isUrl = false;
    std::string scheme;
    bool hasPort = false;
    std::string lastSegment;
};

UrlShape ShapeOf(const std::string& url) {
    UrlShape shape;
    size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0)
        return shape;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isalpha(static_cast<unsigned char>(url[i])) &&
            (i == 0 || std::strchr("+-.0123456789", url[i]) == nullptr))
            return shape;
    size_t hostStart = colon + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    std::string authority =
        url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    // Drops user information before the host. Without an "@", find gives npos, and npos + 1 wraps
    // to 0, which keeps the whole authority.
    authority = authority.substr(authority.find('@') + 1);
    if (authority.empty())
        return shape;
    shape.isUrl = true;
    for (size_t i = 0; i < colon; ++i)
        shape.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    size_t close = authority.rfind(']');
    size_t portColon = authority.rfind(':');
    // A colon inside brackets belongs to an IPv6 address. "[::1]" has its last colon before the
    // "]" and so no port, while "[::1]:8080" has one after it.
    shape.hasPort = portColon != std::string::npos && (close == std::string::npos || portColon > close);
    if (hostEnd != std::string::npos && url[hostEnd] == '/') {
        std::string path = url.substr(hostEnd, url.find_first_of("?#", hostEnd) - hostEnd);
        shape.lastSegment = path.substr(path.rfind('/') + 1);
    }
    return shape;
}

// Whether a URL goes through the WinInet transport: asked for with
// --wininet, or an https URL or one that names a port, which the socket
// transport cannot serve, unless --socket keeps it on the socket transport.
bool UsesWinInet(const Options& options, const std::string& url) {
    if (options.wininet)
        return true;
    if (options.socket)
        return false;
    const UrlShape shape = ShapeOf(url);
    return shape.scheme == "https" || shape.hasPort;
}

// The one line that tells which URLs went to the WinInet transport by
// themselves: the first, and how many more.
void NoteWinInetUrls(const Options& options, const std::vector<Transfer>& transfers) {
    if (options.wininet || options.host.quiet)
        return;
    const Transfer* first = nullptr;
    size_t count = 0;
    for (const Transfer& t : transfers) {
        if (!t.wininet)
            continue;
        if (first == nullptr)
            first = &t;
        ++count;
    }
    if (first == nullptr)
        return;
    std::string more = count > 1 ? " and " + std::to_string(count - 1) + " more" : "";
    std::fprintf(stderr, "vthost get: %s%s %s\n", OneLine(first->url).c_str(), more.c_str(), kWinInetNote);
}

// An answer with no status line is no HTTP response, whatever came: a
// failure, and nothing is written.
void ReportNoStatusLine(const Transfer& t, size_t bodyBytes) {
    std::fprintf(stderr,
                 "vthost get: %s: the server's answer has no HTTP status line (%zu bytes); nothing written\n",
                 OneLine(t.url).c_str(), bodyBytes);
}

// Appends to *out until the end of the input. On failure *out may hold the part already read, and
// the caller reports errno. Standard input is left open.
bool ReadAll(const std::string& path, std::string* out) {
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out->append(buffer, static_cast<size_t>(n));
    }
    if (fd != STDIN_FILENO)
        close(fd);
    // The loop ends with 0 at the end of the input or with a negative value on an error, so this
    // tells the two apart.
    return n == 0;
}

// What one output receives: the header block with -i, then the body.
struct Payload {
    std::string head;
    BSTR body = nullptr;
};

// Writes `size` bytes to `fd`, at `offset` when one is given (else where
// the descriptor stands); false with errno's value in *writeErrno. A stop
// signal ends it with EINTR.
bool WriteBytes(int fd, const char* bytes, size_t size, int* writeErrno, off_t offset = -1) {
    while (size > 0) {
        if (StopSignal() != 0) {
            *writeErrno = EINTR;
            return false;
        }
        ssize_t n = offset < 0 ? write(fd, bytes, size) : pwrite(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *writeErrno = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

// Turns a large body back into bytes and writes them in pieces, the
// writing on a thread of its own, so that the next piece is converted
// while the one before it is written: the body costs about the longer of
// the two instead of both.
class PipelinedBodyWriter {
public:
    // Bodies at least this long go through the pipeline; a shorter one
    // costs less than starting a thread.
    static constexpr UINT kLeastChars = 4u << 20;

    // The body's string is the caller's to change: what has been written
    // of it reads as zero afterwards.
    explicit PipelinedBodyWriter(int fd) : m_fd(fd) {}

    // Converts and writes `body` whole; false with errno's value (0 when
    // the body cannot be converted) in *writeErrno.
    bool Write(BSTR body, int* writeErrno) {
        const UINT total = SysStringLen(body);
        for (Piece& piece : m_pieces)
            piece.bytes.resize(std::min(kPieceChars, total));
        std::thread writer([this] { Drain(); });
        bool converted = true;
        size_t next = 0;
        for (UINT done = 0; done < total; ++next) {
            Piece& piece = m_pieces[next % kPieces];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return !piece.full || m_failed; });
                if (m_failed)
                    break;
            }
            const int chars = static_cast<int>(std::min(kPieceChars, total - done));
            const int bytes = WideCharToMultiByte(CP_ACP, 0, body + done, chars, piece.bytes.data(), chars,
                                                  nullptr, nullptr);
            if (bytes <= 0) {
                converted = false;
                break;
            }
            done += static_cast<UINT>(chars);
            DiscardConverted(body, done);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                piece.size = static_cast<size_t>(bytes);
                piece.full = true;
            }
            m_changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        writer.join();
        *writeErrno = converted ? m_errno : 0;
        return converted && !m_failed;
    }

private:
    static constexpr UINT kPieceChars = 256u << 10;
    // Two pieces would do if both sides kept an even pace; a few more let
    // the writer catch up after a slow write without stalling the
    // conversion.
    static constexpr size_t kPieces = 4;

    struct Piece {
        std::vector<char> bytes;
        size_t size = 0;
        bool full = false;  // converted and not yet written
    };

    // The writer's thread: writes each full piece in turn until the
    // converter has finished and every piece is out, or a write fails.
    void Drain() {
        for (size_t next = 0;; ++next) {
            Piece& piece = m_pieces[next % kPieces];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return piece.full || m_finished; });
                if (!piece.full)
                    return;
            }
            int error = 0;
            const bool ok = WriteBytes(m_fd, piece.bytes.data(), piece.size, &error);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                piece.full = false;
                if (!ok) {
                    m_failed = true;
                    m_errno = error;
                }
            }
            m_changed.notify_all();
            if (!ok)
                return;
        }
    }

    // The body's characters before `done` are written out and not read
    // again: their memory goes back to the system every few MiB, and the
    // file's pages in the kernel's cache reuse it instead of fresh memory,
    // which costs far more where the system is a virtual machine that
    // hands freed memory back to its host.
    void DiscardConverted(BSTR body, UINT done) {
        const UINT kStep = 2u << 20;
        if (done - m_discarded >= kStep) {
            VtDiscardPages(body + m_discarded, static_cast<SIZE_T>(done - m_discarded) * sizeof(OLECHAR));
            m_discarded = done;
        }
    }

    const int m_fd;
    UINT m_discarded = 0;  // characters of the body given back
    Piece m_pieces[kPieces];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;  // the converter has handed over its last piece
    bool m_failed = false;    // a write failed: the converter stops
    int m_errno = 0;
};

// The processors this process may run on (at least one).
unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Turns a large body back into bytes on several threads at once, for an
// output that takes writes at any offset (a regular file, /dev/null):
// each thread takes the next stretch of the string, converts it a piece
// at a time into a buffer of its own that stays in its cache, and writes
// each piece at its place. Converting is most of the work of writing a
// body out, and it divides evenly; a pipe or terminal, which must be
// written in order, goes through PipelinedBodyWriter instead.
class ParallelBodyWriter {
public:
    // At most this many threads: past it the memory, not the processors,
    // sets the pace.
    static constexpr unsigned kMostThreads = 4;

    // Bytes go to `fd` from `start` on.
    ParallelBodyWriter(int fd, off_t start) : m_fd(fd), m_start(start) {}

    // Converts and writes `body` whole; false with errno's value (0 when
    // the body cannot be converted) in *writeErrno. What has been written
    // of the string reads as zero afterwards.
    bool Write(BSTR body, int* writeErrno) {
        m_body = body;
        m_total = SysStringLen(body);
        const unsigned threads = std::clamp(UsableProcessors(), 2u, kMostThreads);
        // Each thread's buffer is made here, so that no thread of its own
        // can fail to get one.
        std::vector<std::vector<char>> buffers;
        try {
            for (unsigned i = 0; i < threads; ++i)
                buffers.emplace_back(std::min(kPieceChars, m_total));
        } catch (const std::bad_alloc&) {
            if (buffers.empty()) {
                *writeErrno = ENOMEM;
                return false;
            }
        }
        std::vector<std::thread> others;
        for (size_t i = 1; i < buffers.size(); ++i) {
            try {
                others.emplace_back([this, &buffers, i] { Work(buffers[i]); });
            } catch (const std::system_error&) {
                break;  // fewer threads share the work
            }
        }
        Work(buffers[0]);
        for (std::thread& other : others)
            other.join();
        *writeErrno = m_errno;
        return !m_failed.load();
    }

private:
    // A stretch is two huge pages of the string; a piece a quarter MiB of
    // bytes, small enough to stay in a processor's own cache between the
    // conversion and the write.
    static constexpr UINT kStretchChars = 2u << 20;
    static constexpr UINT kPieceChars = 256u << 10;

    void Work(std::vector<char>& bytes) {
        for (;;) {
            const size_t stretch = m_next.fetch_add(1);
            if (m_failed.load() || stretch >= (size_t{m_total} + kStretchChars - 1) / kStretchChars)
                return;
            const UINT begin = static_cast<UINT>(stretch * kStretchChars);
            const UINT end = std::min(m_total, begin + kStretchChars);
            for (UINT at = begin; at < end;) {
                const int chars = static_cast<int>(std::min(kPieceChars, end - at));
                const int made =
                    WideCharToMultiByte(CP_ACP, 0, m_body + at, chars, bytes.data(), chars, nullptr, nullptr);
                // Each character is one byte: that is what puts every
                // piece at a known offset.
                if (made != chars) {
                    Fail(0);
                    return;
                }
                int error = 0;
                if (!WriteBytes(m_fd, bytes.data(), static_cast<size_t>(made), &error, m_start + at)) {
                    Fail(error);
                    return;
                }
                if (m_failed.load())
                    return;
                at += static_cast<UINT>(chars);
            }
            // Read for the last time: the pages go back to the system, and
            // the file's pages in the kernel's cache can reuse them.
            VtDiscardPages(m_body + begin, static_cast<SIZE_T>(end - begin) * sizeof(OLECHAR));
        }
    }

    // The first failure is the one reported; the other threads stop at
    // their next piece.
    void Fail(int error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failed.load()) {
            m_errno = error;
            m_failed.store(true);
        }
    }

    const int m_fd;
    const off_t m_start;
    BSTR m_body = nullptr;
    UINT m_total = 0;
    std::atomic<size_t> m_next{0};  // the next stretch to take
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    int m_errno = 0;
};

// Writes the whole payload to `fd`; false with errno's value (0 when the
// body cannot be converted) in *writeErrno. A large body's string is
// used up: it reads as zero afterwards, wholly or in part.
bool WriteBody(const Payload& payload, int fd, int* writeErrno) {
    *writeErrno = 0;
    if (!WriteBytes(fd, payload.head.data(), payload.head.size(), writeErrno))
        return false;
    if (payload.body != nullptr && SysStringLen(payload.body) >= PipelinedBodyWriter::kLeastChars) {
        const off_t start = lseek(fd, 0, SEEK_CUR);
        if (start >= 0) {
            // The output takes writes at any offset.
            const UINT total = SysStringLen(payload.body);
            if (!ParallelBodyWriter(fd, start).Write(payload.body, writeErrno))
                return false;
            if (lseek(fd, start + static_cast<off_t>(total), SEEK_SET) < 0) {
                *writeErrno = errno;
                return false;
            }
            return true;
        }
        try {
            return PipelinedBodyWriter(fd).Write(payload.body, writeErrno);
        } catch (const std::system_error&) {
            // No thread to write on: the body goes out the plain way.
        }
    }
    return ForEachAnsiPiece(payload.body, [&](const char* bytes, size_t size) {
        return WriteBytes(fd, bytes, size, writeErrno);
    });
}

std::string WriteFailure(const std::string& path, int writeErrno) {
    return std::string("cannot write ") + path + ": " +
           (writeErrno != 0 ? std::strerror(writeErrno) : "the body cannot be converted");
}

// An output that exists and is neither a regular file nor a folder (a
// device such as /dev/null, a pipe) is written where it is, as curl does:
// a temporary file renamed over it would put a file in the device's place.
bool IsWrittenInPlace(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a device counts as the device. A path that does not exist
    // gives false and is treated as a new file.
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool StoreInPlace(const Payload& body, const std::string& path, std::string* why) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    int writeErrno = 0;
    bool ok = WriteBody(body, fd, &writeErrno);
    if (close(fd) != 0 && ok)
        writeErrno = errno, ok = false;
    if (!ok)
        *why = WriteFailure(path, writeErrno);
    return ok;
}

// The file an output names: a link's target (the link itself stays), or
// the path as given.
std::string StoredPath(const std::string& given) {
    struct stat link {};
    // lstat looks at the link itself, where stat would already describe its target.
    if (lstat(given.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return given;
    char* target = realpath(given.c_str(), nullptr);
    // A link that does not resolve, for example because its target is missing, falls back to the
    // path as given.
    if (target == nullptr)
        return given;
    std::string path = target;
    std::free(target);
    return path;
}

// Writes the body into a new file beside `path` and renames it over
// `path`; on any failure (also a stop signal) the temporary file is
// removed and `path` left as it was. A device or pipe is written in place
// instead; a link to a regular file has its target replaced, the link
// stays. false with the reason in *why.
bool StoreBody(const Payload& body, const std::string& given, std::string* why) {
    if (IsWrittenInPlace(given))
        return StoreInPlace(body, given, why);
    const std::string path = StoredPath(given);
    std::string temp;
    const int fd = CreateTemporaryBeside(path, &temp, why);
    if (fd < 0)
        return false;
    int writeErrno = 0;
    bool ok = WriteBody(body, fd, &writeErrno);
    // The new file gets the permissions an ordinary new file would.
    if (ok && fchmod(fd, NewFileMode()) != 0)
        writeErrno = errno, ok = false;
    if (close(fd) != 0 && ok)
        writeErrno = errno, ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0)
        writeErrno = errno, ok = false;
    if (!ok) {
        unlink(temp.c_str());
        *why = WriteFailure(given, writeErrno);
    }
    return ok;
}

bool WriteToStandardOutput(const Payload& payload) {
    auto put = [](const char* bytes, size_t size) { return std::fwrite(bytes, 1, size, stdout) == size; };
    bool ok = put(payload.head.data(), payload.head.size()) && ForEachAnsiPiece(payload.body, put);
    return std::fflush(stdout) == 0 && ok;
}

// The header block as -i and -D write it: the lines as received, ended by
// the empty line that ends a header block.
std::string HeaderBlock(const std::string& headers) {
    std::string block = headers;
    while (!block.empty() && (block.back() == '\r' || block.back() == '\n'))
        block.pop_back();
    return block.empty() ? block : block + "\r\n\r\n";
}

// The value of the first header line `name` (any case) of a header block,
// without the status line; false when there is none.
bool HeaderValue(const std::string& headers, const std::string& name, std::string* value) {
    for (size_t at = headers.find('\n'); at != std::string::npos; at = headers.find('\n', at)) {
        ++at;
        size_t end = headers.find('\n', at);
        std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.size() <= name.size() || line[name.size()] != ':' ||
            strncasecmp(line.c_str(), name.c_str(), name.size()) != 0)
            continue;
        *value = line.substr(name.size() + 1);
        value->erase(0, value->find_first_not_of(" \t"));
        value->erase(value->find_last_not_of(" \t\r") + 1);
        return true;
    }
    return false;
}

// A response whose body is shorter than its Content-Length was cut short:
// the socket transport reads up to the close and reports any close as the
// end. The expected length in *expected.
bool CutShort(const std::string& headers, int code, size_t bodyBytes, long long* expected) {
    std::string value;
    if (code == 204 || code == 304 || (code >= 100 && code < 200) ||
        !HeaderValue(headers, "Content-Length", &value))
        return false;
    long long length = 0;
    if (!ParseNumber(value, 0, 1LL << 62, &length) || static_cast<long long>(bodyBytes) >= length)
        return false;
    *expected = length;
    return true;
}

// Whether the body holds a NUL byte, which text never does: a terminal
// would take such a body for control sequences.
bool LooksBinary(BSTR body) {
    const UINT length = body != nullptr ? SysStringLen(body) : 0;
    return std::find(body, body + length, u'\0') != body + length;
}

class CGetHost : public ControlHost {
public:
    CGetHost(const Options& options, std::vector<Transfer>& transfers)
        : ControlHost("get", options.host), m_options(options), m_transfers(transfers) {}

    const Options& m_options;
    std::vector<Transfer>& m_transfers;
    size_t m_running = 0;
    // Counts transfers that ended, whether by Done or by a request that did not start; RunGet
    // pumps until it equals the number of transfers.
    size_t m_finished = 0;
    // The sum of the latest `progress` of the transfers, kept up to date by differences.
    int64_t m_totalBytes = 0;
    int64_t m_lastMax = 0;
    std::string m_status;

    Transfer* Find(LONG lContext) {
        // Contexts run on from the first URL's number: with --context 5 and three URLs, 7 is index
        // 2 and 8 belongs to none. The subtraction is done in 64 bits because a 32-bit one could
        // overflow with a negative first context.
        long long index = static_cast<long long>(lContext) - m_options.context;
        if (index < 0 || index >= static_cast<long long>(m_transfers.size()))
            return nullptr;
        return &m_transfers[static_cast<size_t>(index)];
    }

    void OnProgress(LONG lContext, LONG lProgress, LONG lProgressMax) {
        if (m_options.host.events) {
            PrintJson({{"event", "Progress"},
                       {"context", lContext},
                       {"progress", lProgress},
                       {"max", lProgressMax}});
            return;
        }
        if (Transfer* t = Find(lContext)) {
            // Progress reports a running count, not a step: 100 followed by 250 adds 100 and then
            // 150.
            m_totalBytes += lProgress - t->progress;
            t->progress = lProgress;
        }
        m_lastMax = lProgressMax;
        ShowLine();
    }

    void OnStatus(LONG lContext, BSTR* pbstrStatus, LONG lStatus) {
        if (m_options.host.events) {
            PrintJson({{"event", "Status"},
                       {"context", lContext},
                       {"status", lStatus},
                       {"text", Utf8(*pbstrStatus)}});
            return;
        }
        // With several URLs ShowLine prints counts instead, and one request's status text would
        // not speak for the others.
        if (m_transfers.size() == 1)
            m_status = Utf8(*pbstrStatus);
        ShowLine();
    }

    void OnDone(LONG lContext, BSTR* pbstrHeaders, BSTR* pbstrData, BSTR* pbstrError, LONG lError) {
        const size_t bodyBytes = *pbstrData != nullptr ? SysStringLen(*pbstrData) : 0;
        std::string headers = Utf8(*pbstrHeaders);
        std::string errorText = Utf8(*pbstrError);
        if (m_options.host.events)
            PrintJson({{"event", "Done"},
                       {"context", lContext},
                       {"error", lError},
                       {"errorText", errorText},
                       {"headers", headers},
                       {"bodyBytes", bodyBytes}});
        Transfer* t = Find(lContext);
        if (t == nullptr || t->done)
            return;
        t->done = true;
        ++m_finished;
        if (m_transfers.size() > 1 || t->output == "-" || (t->output.empty() && !m_options.host.events))
            ShowLine();
        // The body goes out on a line of its own: the view ends first.
        if (m_transfers.size() == 1)
            m_view.Finish();
        t->error = lError;
        t->responseHeaders = headers;
        t->status = Deliver(*t, lError, errorText, headers, *pbstrData);
    }

    // What becomes of one finished request: its error, its status with
    // --fail, a body cut short, or its header block and body written where
    // they go. Returns the transfer's exit status.
    int Deliver(const Transfer& t, LONG lError, const std::string& errorText, const std::string& headers,
                BSTR body) {
        if (lError != 0) {
            PrintError(lError, errorText);
            return ExitStatusOfError(lError, ErrorStage::Done);
        }
        std::string statusLine;
        int code = StatusCode(headers, &statusLine);
        if (code == 0) {
            ReportNoStatusLine(t, body != nullptr ? SysStringLen(body) : 0);
            return kExitWeirdReply;
        }
        if (code == 411 && !t.wininet)
            Note(
                "the server wants a Content-Length: with the socket transport a POST needs its own header "
                "line (--header 'Content-Length: N')");
        if (m_options.fail && code != 0 && (code < 200 || code > 299)) {
            std::string reason = statusLine.substr(std::min(statusLine.size(), statusLine.find(' ') + 1));
            std::fprintf(stderr, "error: HTTP %s%s\n", OneLine(reason).c_str(), FromUrl(t).c_str());
            return kExitHttpError;
        }
        const size_t bodyBytes = body != nullptr ? SysStringLen(body) : 0;
        long long expected = 0;
        if (CutShort(headers, code, bodyBytes, &expected)) {
            std::fprintf(stderr, "error: the body was cut short: %zu of %lld bytes%s\n", bodyBytes, expected,
                         FromUrl(t).c_str());
            return kExitPartialBody;
        }
        if (m_options.dumpHeader == "-" && !WriteToStandardOutput({HeaderBlock(headers), nullptr}))
            return WriteFailed("standard output");
        Payload payload{m_options.include ? HeaderBlock(headers) : std::string(), body};
        if (t.output == "-" || (t.output.empty() && !m_options.host.events)) {
            if (t.output.empty() && isatty(STDOUT_FILENO) && LooksBinary(body)) {
                std::fputs(
                    "vthost get: the body is binary and standard output is a terminal, which it can "
                    "mess up: use -o - to write it there anyway, or -o FILE to save it\n",
                    stderr);
                return kExitWriteError;
            }
            if (!WriteToStandardOutput(payload))
                return WriteFailed("standard output");
        } else if (!t.output.empty()) {
            std::string why;
            if (!StoreBody(payload, t.output, &why)) {
                std::fprintf(stderr, "vthost get: %s\n", why.c_str());
                return kExitWriteError;
            }
        }
        return kExitOk;
    }

    int WriteFailed(const char* where) {
        std::fprintf(stderr, "vthost get: cannot write to %s: %s\n", where, std::strerror(errno));
        return kExitWriteError;
    }

    // " from URL" after an error line when several URLs run.
    std::string FromUrl(const Transfer& t) const {
        return m_transfers.size() > 1 ? " from " + OneLine(t.url) : std::string();
    }

    // A note on standard error, unless --quiet.
    void Note(const char* text) const {
        if (!m_options.host.quiet)
            std::fprintf(stderr, "vthost get: %s\n", text);
    }

    // One URL: its status text and bytes received of the total when the
    // control knows it (a max of 0 means no Content-Length; the socket
    // transport reports 0 of 100 when it starts, before any byte: byte
    // counts show from the first byte on). Several: how many are done and
    // the bytes received by all.
    void ShowLine() {
        // The fraction for several URLs counts finished requests, not bytes, since their total
        // size may be unknown: 1 of 4 done gives 0.25 whatever the sizes are.
        if (m_transfers.size() > 1) {
            std::string text =
                std::to_string(m_finished) + " of " + std::to_string(m_transfers.size()) + " done";
            double fraction = static_cast<double>(m_finished) / static_cast<double>(m_transfers.size());
            m_view.Update(text, fraction, m_totalBytes, -1);
        } else if (m_totalBytes <= 0) {
            // Before the first byte the view gets no byte counts, only the status text, with a
            // fraction of 0 when a maximum has been announced. -1 is passed for each figure that
            // is not known.
            m_view.Update(m_status, m_lastMax > 0 ? 0.0 : -1.0, -1, -1);
        } else {
            m_view.Update(m_status, -1, m_totalBytes, m_lastMax > 0 ? m_lastMax : -1);
        }
    }

    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CGetHost, ControlHost)
ON_EVENT(CGetHost, kControlId, eventidProgress, OnProgress, VTS_I4 VTS_I4 VTS_I4)
ON_EVENT(CGetHost, kControlId, eventidDone, OnDone, VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_I4)
ON_EVENT(CGetHost, kControlId, eventidStatus, OnStatus, VTS_I4 VTS_PBSTR VTS_I4)
END_EVENTSINK_MAP()

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vthost get [--wininet | --socket] [--header LINE]... [--data TEXT | --data-file FILE]\n"
        "                  [--context N] [--events] [--quiet] [--fail] [--timeout SECONDS]\n"
        "                  [--include] [--dump-header FILE] [-o FILE | -O]... [--output-dir DIR]\n"
        "                  [--create-dirs] [--snapshot FILE.png] [--] URL...\n"
        "\n"
        "Sends one request per URL through one request control, all at once, and\n"
        "waits for their Done events.\n"
        "\n"
        "options:\n"
        "  --wininet           use the control's WinInet transport instead of sockets\n"
        "  --socket            keep https URLs and URLs with a port on the socket transport,\n"
        "                      which refuses them\n"
        "  -H, --header LINE   add a request header line (CR LF is appended); repeatable\n"
        "  -d, --data TEXT     send TEXT as the request body (a POST)\n"
        "  --data-file FILE    send the bytes of FILE as the request body (- : standard input)\n"
        "  --context N         the 32-bit context number of the first URL's events; the\n"
        "                      next URLs get N+1, N+2, ... (1 unless given)\n"
        "  --events            print each event as a JSON object on standard output\n"
        "                      (no body on standard output and no progress view then)\n"
        "  -q, -s, --quiet, --silent\n"
        "                      no progress view and no notes; errors still print\n"
        "  -f, --fail          a status outside 2xx is a failure: exit 22 with\n"
        "                      'error: HTTP 404 Not Found', and no body is written\n"
        "  -m, --timeout, --max-time SECONDS\n"
        "                      give up after SECONDS (fractions allowed: 0.5; up to\n"
        "                      86400; no limit unless given: each connection's idle\n"
        "                      time-outs end it)\n"
        "  -i, --include       write the response's header block before its body\n"
        "  -D, --dump-header FILE\n"
        "                      write the header blocks to FILE (- : standard output,\n"
        "                      before each body), in the order of the URLs\n"
        "  -o, --output FILE   write the body to FILE (- : standard output); give one per\n"
        "                      URL, in the order of the URLs\n"
        "  -O, --remote-name   name each output by its URL's last path segment (refused\n"
        "                      when that is empty, starts with a dot or holds a\n"
        "                      backslash or control character)\n"
        "  --output-dir DIR    write the outputs into DIR (with -O, or without -o: named\n"
        "                      as -O names them; also the folder of relative -o names)\n"
        "  --create-dirs       make the folders the outputs go into when missing\n"
        "  --snapshot FILE.png save the control's face as a PNG image at the end\n"
        "  --                  end of options: every further argument is a URL\n"
        "  -h, --help          show this text\n"
        "\n"
        "A file is written beside FILE first and renamed into place only when its\n"
        "request ends without error (and, with --fail, with a 2xx status): on any\n"
        "failure FILE is left as it was. FILE's folder must be writable before\n"
        "anything is sent. Without -o, -O or --output-dir (and without --events) the\n"
        "body goes to standard output, but not a binary one to a terminal (-o -\n"
        "writes it there anyway); several URLs then need -o, -O or --output-dir.\n"
        "\n"
        "The socket transport, the default, speaks plain HTTP/1.0 to port 80 only,\n"
        "as the control builds it: an https URL or one with a port goes through the\n"
        "WinInet transport instead (one line says so). It sends the request with a\n"
        "Host line and no other header of its own, so a POST needs its own\n"
        "Content-Length header line:\n"
        "  vthost get --header 'Content-Length: 5' --data hello http://host/form\n"
        "\n"
        "Progress goes to standard error: one line redrawn in place on a terminal,\n"
        "plain lines otherwise (one per status change, and one per 10% or per\n"
        "second of progress); the line ends before a body goes to the terminal.\n"
        "With several URLs it counts the requests done and the bytes of all.\n"
        "\n"
        "Exit status, curl's number for each cause:\n",
        out);
    PrintExitStatusTable(out);
    std::fputs(
        "With several URLs the first failed URL's status wins, and any failure wins\n"
        "over 22.\n",
        out);
}

// The file name -O (and --output-dir alone) gives a URL's body: the last
// segment of its path, as it is. A name that would not stay in the folder
// given (".", ".."), that would land as a hidden file beside the user's own
// settings (".profile"), that the platform reads as a path (a backslash) or
// that holds control characters is refused: empty, with the reason in *why.
std::string RemoteName(const std::string& url, std::string* why) {
    const std::string name = ShapeOf(url).lastSegment;
    if (name.empty()) {
        *why = "has no file name (its path ends in /)";
        return {};
    }
    const bool control = std::any_of(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (name[0] == '.' || name.find('\\') != std::string::npos || control || name.size() > 255) {
        *why =
            "has no safe file name (its last segment starts with a dot, holds a backslash or a control "
            "character, or is longer than 255 bytes)";
        return {};
    }
    return name;
}

// Checks the arguments beyond what the parser knows; 0 or 2 (after saying why).
int CheckOptions(Options* options) {
    if (options->urls.empty()) {
        UsageError("get", kSynopsis, "no URL");
        return 2;
    }
    if (options->wininet && options->socket) {
        UsageError("get", kSynopsis, "give --wininet or --socket, not both");
        return 2;
    }
    const size_t count = options->urls.size();
    if (static_cast<long long>(options->context) + static_cast<long long>(count) - 1 > 2147483647LL) {
        UsageError("get", kSynopsis, "--context leaves no room for a context per URL");
        return 2;
    }
    for (const std::string& url : options->urls)
        if (!ShapeOf(url).isUrl) {
            UsageError("get", kSynopsis, "'" + url + "' is not a URL (one looks like http://host/path)");
            return 2;
        }
    if (!options->outputs.empty() && options->outputs.size() != count) {
        UsageError("get", kSynopsis,
                   "give -o once per URL (" + std::to_string(options->outputs.size()) + " for " +
                       std::to_string(count) + " URLs)");
        return 2;
    }
    if (options->remoteName && !options->outputs.empty()) {
        UsageError("get", kSynopsis, "give -o or -O, not both");
        return 2;
    }
    if (options->remoteName || (options->outputs.empty() && !options->outputDir.empty())) {
        for (const std::string& url : options->urls) {
            std::string why;
            std::string name = RemoteName(url, &why);
            if (name.empty()) {
                UsageError("get", kSynopsis, "'" + url + "' " + why + "; give -o");
                return 2;
            }
            options->outputs.push_back(name);
        }
    }
    if (!options->outputDir.empty())
        for (std::string& out : options->outputs)
            if (out != "-" && out[0] != '/')
                out = options->outputDir + "/" + out;
    if (options->outputs.empty() && count > 1 && !options->host.events) {
        UsageError("get", kSynopsis, "several URLs need -o per URL, -O or --output-dir");
        return 2;
    }
    std::set<std::string> seen;
    size_t toStdout = 0;
    for (const std::string& out : options->outputs) {
        if (out == "-") {
            ++toStdout;
            continue;
        }
        if (!seen.insert(out).second) {
            UsageError("get", kSynopsis, "two URLs write to " + out);
            return 2;
        }
    }
    if (options->dumpHeader == "-" && options->host.events) {
        UsageError("get", kSynopsis, "-D - and --events both want standard output");
        return 2;
    }
    if (!options->dumpHeader.empty() && options->dumpHeader != "-" && seen.count(options->dumpHeader) != 0) {
        UsageError("get", kSynopsis, "-D and -o both name " + options->dumpHeader);
        return 2;
    }
    if (toStdout > 1 || (toStdout > 0 && options->host.events)) {
        UsageError("get", kSynopsis,
                   toStdout > 1 ? "only one URL can write to standard output"
                                : "-o - and --events both want standard output");
        return 2;
    }
    return 0;
}

// 0, or 2 after the usage error; -1 for --help.
int ParseArgs(int argc, char** argv, Options* options) {
    std::vector<OptionSpec> specs;
    AddHostOptions(&specs, &options->host);
    auto flag = [](bool* target) {
        return [target](const std::string&, std::string*) {
            *target = true;
            return true;
        };
    };
    specs.push_back({{"--wininet"}, false, flag(&options->wininet)});
    specs.push_back({{"--socket"}, false, flag(&options->socket)});
    specs.push_back({{"--fail", "-f"}, false, flag(&options->fail)});
    specs.push_back({{"--include", "-i"}, false, flag(&options->include)});
    specs.push_back({{"--remote-name", "-O"}, false, flag(&options->remoteName)});
    specs.push_back({{"--create-dirs"}, false, flag(&options->createDirs)});
    specs.push_back({{"-D", "--dump-header"}, true, [options](const std::string& v, std::string* why) {
                         if (v.empty()) {
                             *why = "-D needs a file name";
                             return false;
                         }
                         options->dumpHeader = v;
                         return true;
                     }});
    specs.push_back({{"--header", "-H"}, true, [options](const std::string& v, std::string*) {
                         options->headers += v + "\r\n";
                         return true;
                     }});
    specs.push_back({{"--data", "-d"}, true, [options](const std::string& v, std::string* why) {
                         if (options->hasData) {
                             *why = "give --data or --data-file once";
                             return false;
                         }
                         options->hasData = true;
                         options->data = v;
                         return true;
                     }});
    specs.push_back({{"--data-file"}, true, [options](const std::string& v, std::string* why) {
                         if (options->hasData) {
                             *why = "give --data or --data-file once";
                             return false;
                         }
                         options->hasData = true;
                         if (!ReadAll(v, &options->data)) {
                             *why = "cannot read " + (v == "-" ? std::string("standard input") : v) + ": " +
                                    std::strerror(errno);
                             return false;
                         }
                         return true;
                     }});
    specs.push_back({{"--context"}, true, [options](const std::string& v, std::string* why) {
                         long long n = 0;
                         if (!ParseNumber(v, -2147483648LL, 2147483647LL, &n)) {
                             *why = "--context needs a 32-bit number, not '" + v + "'";
                             return false;
                         }
                         options->context = static_cast<LONG>(n);
                         return true;
                     }});
    specs.push_back({{"-o", "--output"}, true, [options](const std::string& v, std::string* why) {
                         if (v.empty()) {
                             *why = "-o needs a file name";
                             return false;
                         }
                         options->outputs.push_back(v);
                         return true;
                     }});
    specs.push_back({{"--output-dir"}, true, [options](const std::string& v, std::string* why) {
                         if (v.empty()) {
                             *why = "--output-dir needs a folder";
                             return false;
                         }
                         options->outputDir = v;
                         return true;
                     }});
    switch (ParseCommandLine("get", kSynopsis, argc, argv, specs, &options->urls)) {
        case ParseResult::Help:
            return -1;
        case ParseResult::UsageError:
            return 2;
        case ParseResult::Ok:
            break;
    }
    return CheckOptions(options);
}

// The files the run writes: each URL's output and the -D file; standard
// output and devices or pipes (written in place) are left out.
std::vector<std::string> OutputFiles(const Options& options) {
    std::vector<std::string> files;
    for (const std::string& out : options.outputs)
        if (out != "-" && !IsWrittenInPlace(out))
            files.push_back(out);
    if (!options.dumpHeader.empty() && options.dumpHeader != "-" && !IsWrittenInPlace(options.dumpHeader))
        files.push_back(options.dumpHeader);
    return files;
}

// --create-dirs: the folder of each file, with its parents, made when
// missing; false after a line naming the folder that could not be made.
bool MakeOutputFolders(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        const std::string dir = FolderOf(StoredPath(file));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "vthost get: cannot make the folder %s: %s\n", dir.c_str(),
                         ec.message().c_str());
            return false;
        }
    }
    return true;
}

// Every output file's folder takes new files: otherwise one line with the
// folder and the system's reason, before anything is sent.
bool CheckOutputFolders(const std::vector<std::string>& files) {
    std::set<std::string> checked;
    for (const std::string& file : files) {
        // Through a link the new file goes beside its target.
        const std::string dir = FolderOf(StoredPath(file));
        if (!checked.insert(dir).second)
            continue;
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(dir.c_str(), W_OK | X_OK) != 0) {
            int why = errno != 0 ? errno : ENOTDIR;
            if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                why = ENOTDIR;
            std::fprintf(stderr, "vthost get: cannot write into %s: %s%s\n", dir.c_str(), std::strerror(why),
                         why == ENOENT ? " (--create-dirs makes it)" : "");
            return false;
        }
    }
    return true;
}

// The control makes each request with the transport its UseWinsock
// property names when the request is sent, so each URL gets its own.
void SelectTransport(CWnd& control, bool wininet, bool* useWinsock) {
    if (*useWinsock == !wininet)
        return;
    *useWinsock = !wininet;
    control.InvokeHelper(dispidUseWinsock, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, (const BYTE*)VTS_BOOL,
                         *useWinsock ? TRUE : FALSE);
}

// -D FILE: the header blocks of the requests that got a response, in the
// order of the URLs, stored as a body is (FILE is replaced only when all of
// it is written). A run in which no response arrived leaves FILE alone.
int StoreDumpedHeaders(const Options& options, const std::vector<Transfer>& transfers) {
    if (options.dumpHeader.empty() || options.dumpHeader == "-")
        return kExitOk;
    std::string blocks;
    for (const Transfer& t : transfers)
        blocks += HeaderBlock(t.responseHeaders);
    if (blocks.empty())
        return kExitOk;
    std::string why;
    if (!StoreBody({blocks, nullptr}, options.dumpHeader, &why)) {
        std::fprintf(stderr, "vthost get: %s\n", why.c_str());
        return kExitWriteError;
    }
    return kExitOk;
}

// The run's exit status from its transfers': the first failure in the
// order of the URLs (an unfinished request: a time-out), else 22 when a
// status was outside 2xx with --fail, else 0.
int RunStatus(const std::vector<Transfer>& transfers) {
    bool httpFailed = false;
    for (const Transfer& t : transfers) {
        if (!t.done)
            return kExitTimedOut;
        if (t.status == kExitHttpError)
            httpFailed = true;
        else if (t.status != kExitOk)
            return t.status;
    }
    return httpFailed ? kExitHttpError : kExitOk;
}

// Many URLs at once need a socket each: the soft limit of open descriptors
// goes up to the hard limit.
void RaiseDescriptorLimit(size_t transfers) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    // The 64 are room for descriptors other than the transfers' own. With a soft limit of 1024,
    // 900 URLs need 964 and change nothing, while 1000 need 1064 and raise it. Nothing is done
    // either when the soft limit has already reached the hard one.
    if (limit.rlim_cur >= transfers + 64 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    // The result is not looked at: if the limit cannot be raised, the command goes on with the old
    // one.
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace get

int RunGet(int argc, char** argv) {
    using namespace get;
    Options options;
    if (int rc = ParseArgs(argc, argv, &options); rc != 0) {
        if (rc < 0)
            Usage(stdout);
        return rc < 0 ? 0 : rc;
    }
    std::vector<Transfer> transfers(options.urls.size());
    for (size_t i = 0; i < transfers.size(); ++i) {
        transfers[i].url = options.urls[i];
        if (!options.outputs.empty())
            transfers[i].output = options.outputs[i];
        transfers[i].wininet = UsesWinInet(options, transfers[i].url);
    }
    const std::vector<std::string> files = OutputFiles(options);
    if ((options.createDirs && !MakeOutputFolders(files)) || !CheckOutputFolders(files))
        return kExitWriteError;
    NoteWinInetUrls(options, transfers);
    RaiseDescriptorLimit(transfers.size());

    CGetHost host(options, transfers);
    if (!host.Open(PULLWIRE_PROGID, PULLWIRE_FILE, "Pullwire", 320, 24, kControlId))
        return 1;
    bool useWinsock = true;

    BSTR bstrHeaders = AnsiBstr(options.headers);
    BSTR bstrData = AnsiBstr(options.data);
    for (size_t i = 0; i < transfers.size() && StopSignal() == 0; ++i) {
        Transfer& t = transfers[i];
        const LONG context = options.context + static_cast<LONG>(i);
        SelectTransport(host.m_control, t.wininet, &useWinsock);
        BSTR bstrUrl = AnsiBstr(t.url);
        BSTR bstrError = nullptr;
        LONG lError = 0;
        BOOL bStarted = FALSE;
        host.m_control.InvokeHelper(dispidSendRequest, DISPATCH_METHOD, VT_BOOL, &bStarted,
                                    (const BYTE*)(VTS_I4 VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PBSTR VTS_PI4),
                                    context, &bstrUrl, &bstrHeaders, &bstrData, &bstrError, &lError);
        std::string startError = Utf8(bstrError);
        SysFreeString(bstrUrl);
        SysFreeString(bstrError);
        if (options.host.events)
            PrintJson({{"event", "SendRequest"},
                       {"context", context},
                       {"result", bStarted != FALSE},
                       {"error", lError},
                       {"errorText", startError}});
        // A Done may have come already, from inside the call.
        t.started = bStarted != FALSE || t.done;
        if (!t.started) {
            t.done = true;
            ++host.m_finished;
            PrintError(lError, startError);
            t.status = ExitStatusOfError(lError, ErrorStage::Start);
        }
    }
    SysFreeString(bstrHeaders);
    SysFreeString(bstrData);

    host.Pump([&] { return host.m_finished == transfers.size(); });
    if (transfers.size() == 1 || host.m_finished == transfers.size())
        host.ShowLine();
    host.m_view.Finish();
    size_t unfinished = 0;
    for (const Transfer& t : transfers)
        unfinished += t.done ? 0 : 1;
    if (unfinished > 0 && StopSignal() == 0)
        std::fprintf(stderr, "vthost get: %zu of %zu requests not done within %s seconds\n", unfinished,
                     transfers.size(), options.host.LimitText().c_str());
    int status = RunStatus(transfers);
    if (int dumped = StoreDumpedHeaders(options, transfers); dumped != kExitOk && status == kExitOk)
        status = dumped;
    if (!host.Snapshot() && status == 0)
        status = 1;
    host.Close();
    if (StopSignal() != 0)
        return 128 + StopSignal();
    return status;
}

}  // namespace vthost
