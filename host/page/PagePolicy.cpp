/*
 * Decides from plain data, with no call to the browser, whether a document counts as trusted and
 * how directories relate to each other. The path checks bring both sides to one normal form and
 * compare them component by component; the trust checks go from a context to its frame and up the
 * chain of parents. No state is kept between calls, so answers depend on the arguments and, for
 * paths, on the file system at that moment.
 */
#include "page/PagePolicy.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "vtplatform.h"

namespace vthost::page {

namespace {

namespace fs = std::filesystem;

fs::path Normal(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec)
        abs = p;
    fs::path canon = fs::weakly_canonical(abs, ec);
    return (ec ? abs : canon).lexically_normal();
}

// Equal paths count as within. Comparing whole components keeps /data/app2 out of /data/app, which
// a text prefix test would let in.
bool Within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin(), o = outer.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())  // a trailing separator
            continue;
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// The lambda takes unsigned char because tolower is undefined for negative char values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::string OriginOf(const std::string& url) {
    size_t colon = url.find("://");
    if (colon == std::string::npos)
        return {};
    std::string scheme = Lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return {};
    size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (size_t at = host.rfind('@'); at != std::string::npos)
        host = host.substr(at + 1);
    host = Lower(host);
    std::string defaultPort = scheme == "http" ? ":80" : ":443";
    if (host.size() > defaultPort.size() &&
        host.compare(host.size() - defaultPort.size(), std::string::npos, defaultPort) == 0)
        host.resize(host.size() - defaultPort.size());
    if (host.empty())
        return {};
    return scheme + "://" + host;
}

bool InsideAllowed(const std::string& dir, const std::vector<std::string>& allowed) {
    if (dir.empty())
        return false;
    fs::path target = Normal(VtHostPath(std::string(dir).c_str()));
    for (const std::string& a : allowed)
        if (Within(target, Normal(a)))
            return true;
    return false;
}

bool DirectoriesOverlap(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return false;
    fs::path one = Normal(VtHostPath(a.c_str()));
    fs::path two = Normal(VtHostPath(b.c_str()));
    // Both directions are needed, since either directory may be the outer one.
    return Within(one, two) || Within(two, one);
}

bool TrustedFrame(const std::string& frameId, const std::map<std::string, FrameInfo>& frames,
                  const std::set<std::string>& trusted) {
    std::set<std::string> seen;  // a loop in what the browser said is no chain
    for (std::string id = frameId;;) {
        auto frame = frames.find(id);
        // An unknown frame, a repeated one or an untrusted origin anywhere in the chain refuses
        // the whole chain.
        if (frame == frames.end() || !seen.insert(id).second || trusted.count(frame->second.origin) == 0)
            return false;
        if (frame->second.parent.empty())
            return true;
        id = frame->second.parent;
    }
}

bool TrustedContext(const ContextInfo* context, const std::map<std::string, FrameInfo>& frames,
                    const std::set<std::string>& trusted, const std::string& world) {
    if (context == nullptr || context->isDefault || world.empty() || context->name != world)
        return false;
    return TrustedFrame(context->frameId, frames, trusted);
}

}  // namespace vthost::page
