// The script vthost page installs in every document before the document's
// own scripts run. It gives trusted documents ActiveXObject and live
// <object classid> elements, and leaves every other document as it was.
#pragma once

#include <string>
#include <vector>

namespace vthost::page {

// The script for one run: `binding` is the name of the DevTools binding the
// script takes (and removes from the page's reach), `receiver` the hidden
// name vthost delivers through, `trusted` the origins that get the bridge,
// `blobHost` the host long strings are fetched from.
std::string BridgeScript(const std::string& binding, const std::string& receiver,
                         const std::vector<std::string>& trusted, const std::string& blobHost);

}  // namespace vthost::page
