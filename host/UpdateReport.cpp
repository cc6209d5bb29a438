/*
 * Folds the starter's Step and Done events into the state of the current pass and words the view's
 * lines and the final outcome from it. Step records entries, URLs, stored paths and counts in
 * m_pass, and returns text only for steps worth a line. A transport switch goes to Restart, which
 * keeps the first failure and then empties m_pass, so the totals in Outcome cover the last pass
 * alone. Where reads m_pass as it stands when an error arrives, so events must be fed in the order
 * they happen.
 */
#include "UpdateReport.h"

#include <utility>

#include "HostSupport.h"
#include "ProgressView.h"
#include "StarterErrors.h"
#include "VtstarterIds.h"

namespace vthost {

namespace {

std::string Plural(size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

UpdateReport::UpdateReport(std::string bootUrl, PathFn hostPath)
    : m_bootUrl(std::move(bootUrl)), m_hostPath(std::move(hostPath)) {}

std::string UpdateReport::StepName(long step) {
    switch (step) {
        case VTSTARTER_STEP_BOOT_FILE:
            return "boot-file";
        case VTSTARTER_STEP_SIGNATURE_VERIFIED:
            return "signature-verified";
        case VTSTARTER_STEP_SIGNATURE_UNCHECKED:
            return "signature-unchecked";
        case VTSTARTER_STEP_ENTRY:
            return "entry";
        case VTSTARTER_STEP_CURRENT:
            return "current";
        case VTSTARTER_STEP_REQUEST:
            return "request";
        case VTSTARTER_STEP_DOWNLOADED:
            return "downloaded";
        case VTSTARTER_STEP_CHECKED:
            return "checked";
        case VTSTARTER_STEP_STORED:
            return "stored";
        case VTSTARTER_STEP_REGISTERED:
            return "registered";
        case VTSTARTER_STEP_LAUNCH:
            return "launch";
        case VTSTARTER_STEP_RESTART:
            return "restart";
        default:
            // A number without a case keeps its value in the name, so the event stream still tells
            // such steps apart.
            return "step " + std::to_string(step);
    }
}

std::string UpdateReport::Step(long step, const std::string& name, const std::string& detail, long value,
                               Clock::time_point now) {
    switch (step) {
        case VTSTARTER_STEP_SIGNATURE_VERIFIED:
            return "boot file signature verified with the trusted key " + OneLine(name);
        case VTSTARTER_STEP_SIGNATURE_UNCHECKED:
            return "boot file signature not checked: no key is trusted";
        case VTSTARTER_STEP_ENTRY:
            m_pass.hasEntry = true;
            m_pass.entry = name;
            // The previous entry's URL must go, or Where would say this entry came from it if an
            // error struck before the next request step.
            m_pass.url.clear();
            // Paths pile up for the whole pass, since a store failure may name an entry taken up
            // earlier; a name seen twice keeps its latest path.
            m_pass.paths[name] = m_hostPath(detail);
            return "";
        case VTSTARTER_STEP_CURRENT:
            ++m_pass.current;
            return "";
        case VTSTARTER_STEP_REQUEST:
            m_pass.url = detail;
            // FileLine measures from here, so a rate spans the time between the request step and
            // the downloaded step, not the transfer alone.
            m_pass.requestStart = now;
            return "";
        case VTSTARTER_STEP_DOWNLOADED:
            ++m_pass.fetched;
            m_pass.fetchedBytes += value;
            return FileLine(name, value, now);
        case VTSTARTER_STEP_LAUNCH:
            m_pass.launchName = name;
            m_pass.launchPath = m_hostPath(detail);
            return "";
        case VTSTARTER_STEP_RESTART:
            return Restart(name, detail, value);
        default:
            return "";
    }
}

// "NAME  SIZE  RATE/s" of a file downloaded; no rate for a download too
// quick to time.
std::string UpdateReport::FileLine(const std::string& name, long bytes, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - m_pass.requestStart).count();
    std::string line = OneLine(name) + "  " + ProgressView::FormatBytes(bytes);
    // Below a millisecond the quotient would be meaningless, or a division by zero. 3000000 bytes
    // in 1.5 seconds give a rate of 2000000 bytes per second.
    if (seconds >= 0.001)
        line += "  " + ProgressView::FormatBytes(static_cast<int64_t>(static_cast<double>(bytes) / seconds)) +
                "/s";
    return line;
}

// The starter failed and starts over with the transport `to`.
std::string UpdateReport::Restart(const std::string& to, const std::string& text, long error) {
    m_restarted = true;
    m_first.number = error;
    m_first.text = text;
    // Where needs the failed pass's entry, URL and paths, so it has to run before m_pass is
    // emptied below.
    m_first.where = Where(error, text);
    m_secondTransport = OneLine(to);
    // The event names only the new transport; the old one is taken to be the other of the two. Any
    // name but "socket" counts as a switch away from the socket transport.
    m_firstTransport = to == "socket" ? "WinInet" : "socket";
    m_pass = Pass();
    return "switched to the " + m_secondTransport + " transport and started over after " + ErrorLine(m_first);
}

void UpdateReport::Done(long error, const std::string& text) {
    m_done.number = error;
    m_done.text = text;
    // The place is worked out once and stored as text; for error 0 it stays empty.
    m_done.where = error != 0 ? Where(error, text) : "";
}

std::string UpdateReport::ErrorLine(const Failure& failure) {
    return "error " + std::to_string(failure.number) + ": " + OneLine(failure.text) + failure.where;
}

std::string UpdateReport::Outcome() const {
    // A run that failed, switched and then succeeded reports plain success here; its first error
    // was already told in the line Restart returned.
    if (m_done.number != 0) {
        if (!m_restarted)
            return ErrorLine(m_done) + "\n";
        return m_firstTransport + " transport: " + ErrorLine(m_first) + "\n" + m_secondTransport +
               " transport: " + ErrorLine(m_done) + "\n";
    }
    // With 0 fetched and 3 current this reads "update done: nothing fetched, 3 files current".
    if (m_pass.fetched == 0)
        return "update done: nothing fetched, " + Plural(m_pass.current, "file") + " current\n";
    return "update done: " + Plural(m_pass.fetched, "file") + " fetched (" +
           ProgressView::FormatBytes(m_pass.fetchedBytes) + "), " + std::to_string(m_pass.current) +
           " current\n";
}

// The boot file before the starter took up any entry, the entry it took up
// last after; a store failure names its entry itself (files are stored in
// batches, so it may be an earlier one), and a failed launch its file.
std::string UpdateReport::Where(long error, const std::string& text) const {
    // The launch file has its own fields because it need not be the entry taken up last. Without a
    // recorded path the error falls through to the general wording below.
    if (error == VTSTARTER_E_LAUNCH && !m_pass.launchPath.empty())
        return " (entry " + OneLine(m_pass.launchName) + ", opening " + OneLine(m_pass.launchPath) + ")";
    if (error == VTSTARTER_E_STORE) {
        const std::string prefix = "Failed to store downloaded file: ";
        std::string name = m_pass.entry;
        // For "Failed to store downloaded file: a.dll: disk full" the prefix is 33 characters and
        // the next colon is at 38, so the name is the 5 characters "a.dll". With no further colon
        // the length is huge and substr stops at the end of the text. Text without the prefix
        // leaves the last entry's name.
        if (text.compare(0, prefix.size(), prefix) == 0)
            name = text.substr(prefix.size(), text.find(':', prefix.size()) - prefix.size());
        // A name that no entry step announced is not an error here: the message then falls back to
        // the entry taken up last.
        auto path = m_pass.paths.find(name);
        if (path != m_pass.paths.end())
            return " (entry " + OneLine(name) + ", storing " + OneLine(path->second) + ")";
    }
    if (!m_pass.hasEntry)
        return " (the boot file " + OneLine(m_bootUrl) + ")";
    if (m_pass.url.empty())
        return " (entry " + OneLine(m_pass.entry) + ")";
    return " (entry " + OneLine(m_pass.entry) + " from " + OneLine(m_pass.url) + ")";
}

}  // namespace vthost
