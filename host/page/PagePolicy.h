// The container's rules for pages, apart from the browser: origins, which
// documents are trusted, and where UpdateFiles may write.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vthost::page {

// "scheme://host[:port]" of a URL, lower-cased, without a default port;
// "" when the text is not an http(s) URL ("file://" for a file URL).
std::string OriginOf(const std::string& url);

// Whether a directory a page names (a Windows path through the drive
// mapping, or a host path) lies inside one of `allowed` host directories,
// after "." and ".." and symbolic links of the existing part are resolved.
bool InsideAllowed(const std::string& dir, const std::vector<std::string>& allowed);

// What the browser reported about one execution context.
struct ContextInfo {
    std::string frameId;
    std::string origin;
    bool isDefault = false;  // the document's own world, not an isolated one
};

// Whether messages from `context` come from a trusted document: the main
// world of a frame whose committed origin (frame id -> origin, from the
// browser's navigation reports) is the context's own origin, and trusted.
// Nothing a message says about itself takes part. False for no context.
bool TrustedContext(const ContextInfo* context, const std::map<std::string, std::string>& frames,
                    const std::set<std::string>& trusted);

}  // namespace vthost::page
