// The script vthost page installs in every document before the document's
// own scripts run. It gives trusted documents ActiveXObject and live
// <object classid> elements, and leaves every other document as it was.
#pragma once

#include <string>
#include <vector>

namespace vthost::page {

// The script of a document's own world for one run: `channel` is the name
// of the document events its messages go out in, `receiver` the hidden
// name vthost delivers through, `trusted` the origins that get the bridge
// (as the browser writes them), `blobHost` the host long strings are
// fetched from.
std::string BridgeScript(const std::string& channel, const std::string& receiver,
                         const std::vector<std::string>& trusted, const std::string& blobHost);

// The script of the bridge's isolated world: passes what the document's
// bridge posts on `channel` to the DevTools binding `binding`, which exists
// in that world alone.
std::string RelayScript(const std::string& binding, const std::string& channel);

}  // namespace vthost::page
