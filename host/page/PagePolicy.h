// The container's rules for pages, apart from the browser: origins, which
// documents are trusted, and where UpdateFiles may write.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vthost::page {

// "scheme://host[:port]" of a URL, lower-cased, without a default port;
// "" when the text is not an http(s) URL. Only a first look at the text:
// the origins a run trusts come from the browser's own parse (PageHost).
std::string OriginOf(const std::string& url);

// Whether a directory a page names (a Windows path through the drive
// mapping, or a host path) lies inside one of `allowed` host directories,
// after "." and ".." and symbolic links of the existing part are resolved.
bool InsideAllowed(const std::string& dir, const std::vector<std::string>& allowed);

// Whether two directories (as InsideAllowed takes them) are the same one or
// one lies inside the other: two installs into them would write over each
// other's files.
bool DirectoriesOverlap(const std::string& a, const std::string& b);

// What the browser reported about one execution context.
struct ContextInfo {
    std::string frameId;
    std::string origin;
    bool isDefault = false;  // the document's own world, not an isolated one
    std::string name;        // an isolated world's name
};

// What the browser reported about one frame: the security origin of the
// document it committed last, and the frame it is a child of ("" for a
// page's top frame, a popup's too).
struct FrameInfo {
    std::string origin;
    std::string parent;
};

// Whether a frame holds a trusted document: its committed origin is trusted
// and so is the committed origin of every frame above it, each of them
// known. A trusted page inside a frame of any other origin is not trusted:
// the page around it could start it on its own behalf.
bool TrustedFrame(const std::string& frameId, const std::map<std::string, FrameInfo>& frames,
                  const std::set<std::string>& trusted);

// Whether messages from `context` come from a trusted document: the
// isolated world named `world` that vthost gives each document (the only
// place the binding exists; no document's own world ever sees it) of a
// trusted frame (TrustedFrame). Nothing a message says about itself takes
// part. False for no context.
bool TrustedContext(const ContextInfo* context, const std::map<std::string, FrameInfo>& frames,
                    const std::set<std::string>& trusted, const std::string& world);

}  // namespace vthost::page
