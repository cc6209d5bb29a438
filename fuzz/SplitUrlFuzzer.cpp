// The socket transport's URL splitting on any text. Checks the parts it
// promises: the scheme prefix ends in "//", the host holds no '/', the path
// starts with '/', and the parts put together give the URL back (with the
// '/' that an empty path gets, and "http://" when the URL has no "//").
#include <afx.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "socket/SocketUrl.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "spliturl: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    url.resize(std::strlen(url.c_str()));

    CString scheme, host, path;
    Check(SplitUrl(url.c_str(), &scheme, &host, &path), "SplitUrl returned FALSE");
    std::string s(scheme), h(host), p(path);
    Check(s.size() >= 2 && s.ends_with("//"), "scheme does not end in //");
    Check(h.find('/') == std::string::npos, "host holds a /");
    Check(!p.empty() && p[0] == '/', "path does not start with /");

    const size_t slashes = url.find("//");
    std::string rest = slashes == std::string::npos ? url : url.substr(slashes + 2);
    if (rest.find('/') == std::string::npos)
        rest += '/';
    Check(slashes == std::string::npos ? s == "http://" : s == url.substr(0, slashes + 2), "wrong scheme");
    Check(h + p == rest, "host and path do not give the URL back");

    // Each output may be left out.
    CString only;
    Check(SplitUrl(url.c_str(), NULL, &only, NULL) && only == host, "host alone differs");
    Check(SplitUrl(url.c_str(), NULL, NULL, &only) && only == path, "path alone differs");
    Check(SplitUrl(url.c_str(), NULL, NULL, NULL), "no outputs returned FALSE");
    return 0;
}
