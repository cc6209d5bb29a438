// The container behind vthost page: drives the browser over the DevTools
// pipe, decides which documents are trusted, creates the controls that
// trusted documents ask for as children of its own window, carries calls,
// property values, events and face pictures between them and the page, and
// applies the container's policy (registered controls only, UpdateFiles
// only into allowed directories). Used on the thread that runs it.
#pragma once

#include <afxctl.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "page/DevToolsPipe.h"
#include "page/LongStrings.h"
#include "page/PageControl.h"
#include "page/PagePolicy.h"
#include "vtplatform.h"

namespace vthost::page {

struct PageOptions {
    bool headless = false;
    bool events = false;
    std::vector<std::string> trust;      // origins besides the start URL's
    std::vector<std::string> allowDirs;  // where UpdateFiles may write
    // Boot file keys pinned for this run's starter controls, each the base64
    // text of an Ed25519 public key; none: the platform root's keys apply.
    std::vector<std::string> bootKeys;
    std::string screenshot;
    unsigned timeoutSeconds = 0;  // 0: no bound
    // End when the first UpdateFiles run of a page's starter ends.
    bool exitOnDone = false;
    std::string url;
};

// The window the controls are children of. It answers the controls'
// ambient properties: the starter asks it for the boot file keys of its runs.
class ContainerWindow : public CWnd {
public:
    // The keys, separated by blanks; empty: the property is not offered.
    std::string bootKeys;

    BOOL OnAmbientProperty(COleControlSite* pSite, LONG dispid, VARIANT* pvar) override;
};

class PageHost {
public:
    explicit PageHost(const PageOptions& options);
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // Starts the browser, opens the URL and runs until the page ends, then
    // until every UpdateFiles in flight has reached its Done. Returns the
    // exit status: 0, 1 (after saying why on stderr), 2 for an origin the
    // browser cannot read, 128+N after signal N (SIGINT, SIGTERM, SIGHUP).
    int Run();

private:
    // One execution context of one session: a document's main world.
    using ContextKey = std::pair<std::string, int>;
    using Context = ContextInfo;
    struct Object {
        std::unique_ptr<PageControl> control;
        std::string progId;
        std::string clsid;
        bool face = false;
        std::string lastPng;
        // The directory of its UpdateFiles in flight ("" when none): the run
        // goes on to its Done when the page goes, and no other run may start
        // into the same directory meanwhile.
        std::string running;
    };
    using ObjectKey = std::tuple<std::string, int, int>;  // session, context, object
    // Messages waiting for a document, each with a bound on its encoded
    // size, so that no delivery outgrows what the browser's end of the pipe
    // takes in one message.
    struct Outbox {
        std::deque<std::pair<Json, size_t>> pending;
        int inFlight = 0;  // deliveries sent and not yet answered
        // Messages ever queued, and those whose delivery has been answered.
        uint64_t queued = 0;
        uint64_t delivered = 0;
    };

    void OnEvent(const std::string& method, const Json& params, const std::string& session);
    void OnAttached(const Json& params);
    void SetUpSession(const std::string& session, bool main);
    void AddBridge(const std::string& session, DevToolsPipe::ReplyFn then);
    void ReadTrustedOrigins(const std::string& session);
    void Navigate(const std::string& session);
    void OnFrameNavigated(const Json& frame, const std::string& session);
    void OnBinding(const Json& params, const std::string& session);
    void OnConsole(const Json& params, const std::string& session);
    void DropContext(const ContextKey& key);
    void DropSession(const std::string& session);

    bool Trusted(const ContextKey& key) const;
    // The document's own world of the frame `bridgeWorld` belongs to.
    std::optional<ContextKey> DocumentOf(const ContextKey& bridgeWorld) const;
    // Each sets `answer`, the reply the page's synchronous request gets.
    void HandleCreate(const ContextKey& key, const Json& m, Json& answer);
    void HandleCall(const ContextKey& key, const Json& m, Json& answer);
    void HandlePut(const ContextKey& key, const Json& m, Json& answer);
    void HandleGet(const ContextKey& key, const Json& m, Json& answer);
    // A synchronous request of a document's bridge, paused by the browser.
    // It may come before the browser's records of its document (the frame's
    // commit, its context) have reached vthost: it waits for them, at most
    // kSyncWaitMs.
    struct PausedSync {
        std::string requestId;
        Json request;
        std::string frameId;
        std::string session;
        std::chrono::steady_clock::time_point until;
    };
    void RetrySync();
    bool TryAnswerSync(const PausedSync& p, bool last);
    void AnswerSync(const std::string& requestId, const Json& request, const ContextKey& key,
                    const std::string& session);
    void HandleClose(const ContextKey& key);
    void CloseIfDelivered(const ContextKey& key);
    void ClosePage();

    void Deliver(const ContextKey& key, Json message);
    void Flush(const ContextKey& key);
    size_t TakeLongStrings(const ContextKey& key, Json& value, bool* any);
    void OnFetch(const Json& params, const std::string& session);
    void ServeFetches();
    void ConsoleError(const ContextKey& key, const std::string& text);
    // The directory of a run in flight that `dir` overlaps, if any.
    const std::string* RunInto(const std::string& dir) const;
    void EndRun(const ObjectKey& okey, const PageControl::Member& event, const Json& args);
    void KeepRun(const ObjectKey& okey, Object&& object, const std::string& why);
    void ReleaseFinished();
    void WaitForRuns();
    void ScheduleFaces();
    void UpdateFaces();

    void Finish(int status, const std::string& reason);
    void FinishAfterPicture(int status, const std::string& reason);
    void OnUpdateEnded(int status, const std::string& reason);
    void OnUpdateDone(LONG error, const std::string& text);
    // Whether the object (on a page, or kept after its page for its run)
    // is a starter control.
    bool IsStarter(const ObjectKey& okey) const;
    void CaptureThen(std::function<void()> next);
    void Print(nlohmann::ordered_json line) const;

    const PageOptions& m_options;
    DevToolsPipe m_browser;
    ContainerWindow m_window;
    std::set<std::string> m_trusted;
    std::vector<std::string> m_allowDirs;
    std::string m_binding;
    std::string m_world;    // the bridge's isolated world in each document
    std::string m_channel;  // the document events the bridge posts in
    std::string m_receiver;
    std::string m_mainSession;
    std::string m_mainTarget;
    std::string m_mainFrame;
    std::string m_mainUrl;
    bool m_navigated = false;
    std::map<std::string, FrameInfo> m_frames;  // frame id -> committed origin, parent
    std::map<ContextKey, Context> m_contexts;
    std::map<ObjectKey, Object> m_objects;
    // Objects whose page is gone while their UpdateFiles runs on.
    std::map<ObjectKey, Object> m_orphans;
    std::map<ContextKey, Outbox> m_outboxes;
    UINT m_nextControlId = 1000;
    // Long strings waiting to be fetched by their documents.
    LongStrings m_longStrings;
    // Fetches of their pieces, answered in order, one answer at a time on
    // the pipe: each is tens of MiB, and the browser works on one while the
    // next is encoded.
    struct PausedFetch {
        std::string requestId;
        std::string session;
        std::string token;
    };
    std::deque<PausedFetch> m_fetches;
    bool m_serving = false;
    std::vector<PausedSync> m_syncWaiting;
    VTTIMER m_syncTimer = 0;
    std::string m_pieceBytes;  // the piece being answered, reused
    VTTIMER m_faceTimer = 0;
    bool m_done = false;
    bool m_closing = false;
    // The document that called window.close(), until what it was sent has
    // reached it (or m_closeTimer has run).
    std::optional<ContextKey> m_closeAfter;
    uint64_t m_closeMark = 0;  // its messages queued by then
    VTTIMER m_closeTimer = 0;
    bool m_captured = false;
    int m_status = 0;
    std::string m_reason;
    // --exit-on-done: the exit status and reason once the first run ended.
    std::optional<std::pair<int, std::string>> m_updateEnded;
};

}  // namespace vthost::page
