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
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Commands.h"
#include "ControlHost.h"
#include "HostSupport.h"
#include "PullwireIds.h"

namespace vthost {
namespace get {

const UINT kControlId = 100;
const char kSynopsis[] = "vthost get [options] URL...";
const char kWinInetNote[] =
    "goes through the WinInet transport: the socket transport speaks plain HTTP to port 80 only (--socket "
    "keeps "
    "it)";

// Exit statuses besides 0, 1 and 2: an HTTP status outside 2xx with --fail.
const int kHttpFailed = 22;

struct Options {
    HostOptions host;
    bool wininet = false;
    bool socket = false;
    bool fail = false;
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
    int status = 0;        // the exit status this transfer asks for
    bool wininet = false;  // sent through the WinInet transport
};

// The HTTP status line of a header block: its code (0 when there is none)
// and the line itself.
int StatusCode(const std::string& headers, std::string* line) {
    std::string first = headers.substr(0, headers.find('\n'));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' '))
        first.pop_back();
    int code = 0;
    char version[16] = "";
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
    authority = authority.substr(authority.find('@') + 1);
    if (authority.empty())
        return shape;
    shape.isUrl = true;
    for (size_t i = 0; i < colon; ++i)
        shape.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    size_t close = authority.rfind(']');
    size_t portColon = authority.rfind(':');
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
    return n == 0;
}

// Writes the whole body to `fd`; false with errno's value (0 when the body
// cannot be converted) in *writeErrno. A stop signal ends it with EINTR.
bool WriteBody(BSTR body, int fd, int* writeErrno) {
    *writeErrno = 0;
    return ForEachAnsiPiece(body, [&](const char* bytes, size_t size) {
        while (size > 0) {
            if (StopSignal() != 0) {
                *writeErrno = EINTR;
                return false;
            }
            ssize_t n = write(fd, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *writeErrno = errno;
                return false;
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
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
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool StoreInPlace(BSTR body, const std::string& path, std::string* why) {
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
    if (lstat(given.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return given;
    char* target = realpath(given.c_str(), nullptr);
    if (target == nullptr)
        return given;
    std::string path = target;
    std::free(target);
    return path;
}

// The folder a new file at `path` goes into.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the body into a new file beside `path` and renames it over
// `path`; on any failure (also a stop signal) the temporary file is
// removed and `path` left as it was. A device or pipe is written in place
// instead; a link to a regular file has its target replaced, the link
// stays. false with the reason in *why.
bool StoreBody(BSTR body, const std::string& given, std::string* why) {
    if (IsWrittenInPlace(given))
        return StoreInPlace(body, given, why);
    const std::string path = StoredPath(given);
    const std::string dir = FolderOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string temp = dir + "/." + name + ".vthost-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot create a file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    int writeErrno = 0;
    bool ok = WriteBody(body, fd, &writeErrno);
    // The new file gets the permissions an ordinary new file would.
    mode_t mask = umask(0);
    umask(mask);
    if (ok && fchmod(fd, 0666 & ~mask) != 0)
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

bool WriteToStandardOutput(BSTR body) {
    bool ok = ForEachAnsiPiece(
        body, [](const char* bytes, size_t size) { return std::fwrite(bytes, 1, size, stdout) == size; });
    return std::fflush(stdout) == 0 && ok;
}

class CGetHost : public ControlHost {
public:
    CGetHost(const Options& options, std::vector<Transfer>& transfers)
        : ControlHost("get", options.host), m_options(options), m_transfers(transfers) {}

    const Options& m_options;
    std::vector<Transfer>& m_transfers;
    size_t m_running = 0;
    size_t m_finished = 0;
    int64_t m_totalBytes = 0;
    int64_t m_lastMax = 0;
    std::string m_status;

    Transfer* Find(LONG lContext) {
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
        if (lError != 0) {
            PrintError(lError, errorText);
            t->status = 1;
            return;
        }
        std::string statusLine;
        int code = StatusCode(headers, &statusLine);
        if (code == 0) {
            ReportNoStatusLine(*t, bodyBytes);
            t->status = 1;
            return;
        }
        if (code == 411 && !t->wininet)
            std::fprintf(stderr,
                         "vthost get: the server wants a Content-Length: with the socket transport a POST "
                         "needs its own header line (--header 'Content-Length: N')\n");
        if (m_options.fail && code != 0 && (code < 200 || code > 299)) {
            std::string reason = statusLine.substr(std::min(statusLine.size(), statusLine.find(' ') + 1));
            std::fprintf(stderr, "error: HTTP %s%s%s\n", OneLine(reason).c_str(),
                         m_transfers.size() > 1 ? " from " : "",
                         m_transfers.size() > 1 ? OneLine(t->url).c_str() : "");
            t->status = kHttpFailed;
            return;
        }
        if (t->output == "-" || (t->output.empty() && !m_options.host.events)) {
            if (!WriteToStandardOutput(*pbstrData)) {
                std::fprintf(stderr, "vthost get: cannot write the body to standard output: %s\n",
                             std::strerror(errno));
                t->status = 1;
            }
        } else if (!t->output.empty()) {
            std::string why;
            if (!StoreBody(*pbstrData, t->output, &why)) {
                std::fprintf(stderr, "vthost get: %s\n", why.c_str());
                t->status = 1;
            }
        }
    }

    // One URL: its status text and bytes received of the total when the
    // control knows it (a max of 0 means no Content-Length; the socket
    // transport reports 0 of 100 when it starts, before any byte: byte
    // counts show from the first byte on). Several: how many are done and
    // the bytes received by all.
    void ShowLine() {
        if (m_transfers.size() > 1) {
            std::string text =
                std::to_string(m_finished) + " of " + std::to_string(m_transfers.size()) + " done";
            double fraction = static_cast<double>(m_finished) / static_cast<double>(m_transfers.size());
            m_view.Update(text, fraction, m_totalBytes, -1);
        } else if (m_totalBytes <= 0) {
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
        "                  [-o FILE]... [--output-dir DIR] [--snapshot FILE.png] [--] URL...\n"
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
        "                      give up after SECONDS (1 to 86400; no limit unless given:\n"
        "                      each connection's idle time-outs end it)\n"
        "  -o, --output FILE   write the body to FILE (- : standard output); give one per\n"
        "                      URL, in the order of the URLs\n"
        "  --output-dir DIR    write each body into DIR, named by the URL's last path\n"
        "                      segment (also the folder of relative -o names)\n"
        "  --snapshot FILE.png save the control's face as a PNG image at the end\n"
        "  --                  end of options: every further argument is a URL\n"
        "  -h, --help          show this text\n"
        "\n"
        "A file is written beside FILE first and renamed into place only when its\n"
        "request ends without error (and, with --fail, with a 2xx status): on any\n"
        "failure FILE is left as it was. FILE's folder must be writable before\n"
        "anything is sent. Without -o or --output-dir (and without --events) the\n"
        "body goes to standard output; several URLs then need -o or --output-dir.\n"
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
        "Exit status: 0 done without error, 1 a request failed, 2 usage error,\n"
        "22 an HTTP status outside 2xx with --fail (1 wins over 22 with several\n"
        "URLs), 128+N stopped by signal N.\n",
        out);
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
    if (options->outputs.empty() && !options->outputDir.empty()) {
        for (const std::string& url : options->urls) {
            std::string name = ShapeOf(url).lastSegment;
            if (name.empty() || name == "." || name == "..") {
                UsageError("get", kSynopsis, "'" + url + "' has no file name for --output-dir; give -o");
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
        UsageError("get", kSynopsis, "several URLs need -o per URL or --output-dir");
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

// Every output file's folder takes new files (a device or pipe, written in
// place, needs none): otherwise one line with the folder and the system's
// reason, before anything is sent.
bool CheckOutputFolders(const std::vector<Transfer>& transfers) {
    std::set<std::string> checked;
    for (const Transfer& t : transfers) {
        if (t.output.empty() || t.output == "-" || IsWrittenInPlace(t.output))
            continue;
        // Through a link the new file goes beside its target.
        const std::string dir = FolderOf(StoredPath(t.output));
        if (!checked.insert(dir).second)
            continue;
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(dir.c_str(), W_OK | X_OK) != 0) {
            int why = errno != 0 ? errno : ENOTDIR;
            if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                why = ENOTDIR;
            std::fprintf(stderr, "vthost get: cannot write into %s: %s\n", dir.c_str(), std::strerror(why));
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

// Many URLs at once need a socket each: the soft limit of open descriptors
// goes up to the hard limit.
void RaiseDescriptorLimit(size_t transfers) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    if (limit.rlim_cur >= transfers + 64 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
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
    if (!CheckOutputFolders(transfers))
        return 1;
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
            t.status = 1;
        }
    }
    SysFreeString(bstrHeaders);
    SysFreeString(bstrData);

    host.Pump([&] { return host.m_finished == transfers.size(); });
    if (transfers.size() == 1 || host.m_finished == transfers.size())
        host.ShowLine();
    host.m_view.Finish();
    int status = 0;
    size_t unfinished = 0;
    for (const Transfer& t : transfers) {
        if (!t.done)
            ++unfinished;
        if (t.status == 1 || (!t.done && status != 1))
            status = 1;
        else if (t.status == kHttpFailed && status == 0)
            status = kHttpFailed;
    }
    if (unfinished > 0 && StopSignal() == 0)
        std::fprintf(stderr, "vthost get: %zu of %zu requests not done within %u seconds\n", unfinished,
                     transfers.size(), options.host.timeoutSeconds);
    if (!host.Snapshot() && status == 0)
        status = 1;
    host.Close();
    if (StopSignal() != 0)
        return 128 + StopSignal();
    return status;
}

}  // namespace vthost
