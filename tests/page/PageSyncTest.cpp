// Synchronous calls from page script: the classic example page installs the
// example site as it is; calls return their values, fill their holders and
// throw their errors at once; events raised while script runs wait for it
// and keep their order; a frame of an untrusted origin gets no answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/PageSupport.h"
#include "support/Loopback.h"

namespace {

using namespace page_test;

const char kPullwireClsid[] = "44647156-2375-46F3-9363-EC193D7B9044";

#define SKIP_UNLESS_READY(c)          \
    do {                              \
        if (!(c).skip.empty())        \
            GTEST_SKIP() << (c).skip; \
    } while (0)

// The example site's classic page: <script for event> handlers, synchronous
// calls only (UpdateFiles, then SendRequest from inside the Done handler).
TEST(PageSync, ClassicExamplePage_InstallsTheExampleSite) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    ServeExampleSite("CLASSIC");
    PageRun run =
        c.Run({"--timeout", "60", Servers::Get().Url("/CLASSIC/classic.html?auto=1&close=0")}, 90000);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.Console("classic: Done "),
              std::vector<std::string>{"classic: Done 0: Viewer is installed and running."})
        << run.err;
    const fs::path site = Servers::Get().site() / "CLASSIC";
    EXPECT_EQ(run.Console("classic: release notes: "),
              std::vector<std::string>{"classic: release notes: " +
                                       std::to_string(ReadAll(site / "NOTES.TXT").size()) + " characters"})
        << run.err;
    // UseWinsock read synchronously, FnUrlEncode's value shown.
    EXPECT_EQ(run.Console("classic: Installing ("),
              std::vector<std::string>{"classic: Installing (C%3a%5cProgram+Files%5cViewer)..."})
        << run.err;
    const fs::path app = fs::path(c.RootPath()) / "drive_c/Program Files/Viewer";
    for (const char* f : {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(fs::exists(app / f));
        EXPECT_EQ(ReadAll(app / f), ReadAll(site / f));
    }
    EXPECT_TRUE(fs::exists(app / "VIEWER.RUN")) << "VIEWER.EXE was not launched";
}

// Values, holders and errors of synchronous calls; the codec's edge cases
// through the control; events raised while the page's script is busy with
// calls arrive after it, all of them, in the order vthost delivered them,
// and a handler's own calls are synchronous too.
TEST(PageSync, CallsReturnAtOnce_EventsWaitForTheScriptInOrder) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    WriteAll(s.site() / "SYNC/ONE.BIN", Pattern(1u << 20));
    const Json encode = Json::array({
        {"a b&c=d/e", "a+b%26c%3dd%2fe"},
        {"\u00e9", "%e9"},
        {std::string(1, '\0'), "%00"},
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"-_.*~:+%", "%2d%5f%2e%2a%7e%3a%2b%25"},
        // U+20AC is byte 0x80 of the ANSI code page.
        {"\u00ff\u20ac\x7f", "%ff%80%7f"},
    });
    const Json decode = Json::array({
        {"a+b%20c", "a b c"},
        {"%4a", "J"},
        {"%4A", "J"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"%4", "\x04"},
        {"%4z", "\x04"},
        {"%4zb",
         "\x04"
         "b"},
        {"", ""},
        {"%%41", "%A"},
        {"%00x", std::string("\0x", 2)},
        {"%80", "\u20ac"},
    });
    const std::string dead = "http://" + vt::test::LoopbackAddress(93, 1) + "/x";
    WriteAll(s.site() / "SYNC/sync.html",
             Fill(R"PAGE(<!doctype html><html><head><meta charset="utf-8"></head><body>
<object id="Req" classid="clsid:@PULLWIRE@"><param name="AutoProgress" value="false"></object>
<script>
const out = { encode: [], decode: [], during: [], after: [] };
try {
  for (const [text] of @ENCODE@) { const v = Req.FnUrlEncode(text); out.encode.push([typeof v, v]); }
  for (const [text] of @DECODE@) { const v = Req.FnUrlDecode(text); out.decode.push([typeof v, v]); }
  // Long enough to come back as a fetched body.
  const long = Req.FnUrlEncode("a b".repeat(40000) + "\u00e9");
  out.long = [long.length, long === "a+b".repeat(40000) + "%e9"];
  const err = { value: "untouched" }, num = { value: -1 };
  const started = Req.SendRequest(1, "http://", "", "", err, num);
  out.cannotStart = [typeof started, started, num.value, err.value];
  try { Req.CancelRequest(); out.thrown = "returned"; } catch (e) { out.thrown = [e instanceof Error, e.hex, e.message]; }
} catch (e) { out.failure = String(e && e.stack || e); }
let busy = true;
function seen(name, d) {
  (busy ? out.during : out.after).push([name, d.lContext, name === "Done" ? d.lError : name === "Status" ? d.lStatus : d.lProgress]);
}
for (const name of ["Progress", "Status", "Done"]) Req.addEventListener(name, (e) => seen(name, e.detail));
Req.AutoProgress = true;
Req.onDone = (e) => {
  if (e.detail.lContext === 2) {
    // Synchronous calls from inside a handler.
    out.inHandler = [Req.FnUrlEncode("x y"), Req.SendRequest(3, "@DEAD@", "", "", { value: "" }, { value: 0 })];
  } else if (e.detail.lContext === 3) {
    console.log("result: " + JSON.stringify(out));
    window.close();
  }
};
out.started = Req.SendRequest(2, "@ONE@", "", "", { value: "" }, { value: 0 });
// Busy with calls until well after the transfer is over.
const t0 = performance.now();
out.calls = 0;
while (performance.now() - t0 < 1500) { Req.FnUrlEncode("busy " + out.calls); out.calls++; }
busy = false;
console.log("busy: over");
</script></body></html>)PAGE",
                  {{"@PULLWIRE@", kPullwireClsid},
                   {"@ENCODE@", encode.dump()},
                   {"@DECODE@", decode.dump()},
                   {"@DEAD@", dead},
                   {"@ONE@", s.Url("/SYNC/ONE.BIN")}}));
    PageRun run = c.Run({"--timeout", "60", s.Url("/SYNC/sync.html")}, 90000);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    Json r = run.Result();
    ASSERT_TRUE(r.is_object()) << run.err;
    ASSERT_FALSE(r.contains("failure")) << r["failure"];

    ASSERT_EQ(r["encode"].size(), encode.size());
    for (size_t i = 0; i < encode.size(); ++i)
        EXPECT_EQ(r["encode"][i], Json::array({"string", encode[i][1]})) << encode[i][0];
    ASSERT_EQ(r["decode"].size(), decode.size());
    for (size_t i = 0; i < decode.size(); ++i)
        EXPECT_EQ(r["decode"][i], Json::array({"string", decode[i][1]})) << decode[i][0];

    EXPECT_EQ(r["long"], Json::array({120003, true}));

    // A request that cannot start: false, holders filled, before any event.
    EXPECT_EQ(r["cannotStart"][0], "boolean");
    EXPECT_EQ(r["cannotStart"][1], false);
    EXPECT_EQ(r["cannotStart"][2], 11900);
    EXPECT_NE(r["cannotStart"][3].get<std::string>().find("Connection error"), std::string::npos)
        << r["cannotStart"];
    EXPECT_EQ(r["thrown"][0], true);
    EXPECT_EQ(r["thrown"][1], "0x8002000F");

    EXPECT_EQ(r["started"], true);
    EXPECT_GT(r["calls"].get<int>(), 10);
    EXPECT_TRUE(r["during"].empty()) << r["during"];
    EXPECT_EQ(r["inHandler"], Json::array({"x+y", true}));

    // The transfer was over while the script was still busy: vthost
    // delivered its Done before the page's "busy: over".
    bool doneDelivered = false, busyOver = false;
    std::vector<Json> delivered;
    for (const Json& e : run.events) {
        if (e.value("event", "") == "console" && e.value("text", "") == "busy: over")
            busyOver = true;
        if (e.value("event", "") != "deliver")
            continue;
        const Json& d = e["detail"];
        const std::string name = e.value("name", "");
        if (!d.is_object() || d.value("lContext", -1) != 2)
            continue;
        if (name == "Done" && !busyOver)
            doneDelivered = true;
        delivered.push_back({name, 2,
                             name == "Done"     ? d["lError"]
                             : name == "Status" ? d["lStatus"]
                                                : d["lProgress"]});
    }
    EXPECT_TRUE(doneDelivered) << "the transfer did not end while the script was busy";
    std::vector<Json> after;
    for (const Json& e : r["after"])
        if (e[1] == 2)
            after.push_back(e);
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(after, delivered);
    EXPECT_EQ(after.back(), Json::array({"Done", 2, 0}));
}

// A frame of an untrusted origin inside a trusted page posts the bridge's
// own request itself: it fails as a network error, while the same request
// from the trusted page is answered.
TEST(PageSync, UntrustedFramesSynchronousCallFails) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    const std::string raw = R"JS(
function raw() {
  const x = new XMLHttpRequest();
  x.open("POST", "http://vthost-bridge.invalid/sync", false);
  try {
    x.send(JSON.stringify({ t: "create", obj: 900, progid: "Vantorel.PullwireCtrl.1", face: false }));
  } catch (e) { return "threw " + e.name; }
  return x.status + " " + x.responseText;
}
)JS";
    WriteAll(
        s.site() / "SYNCFRAME/frame.html",
        "<!doctype html><html><body><script>" + raw +
            "parent.postMessage({ activeX: typeof ActiveXObject, raw: raw() }, '*');</script></body></html>");
    WriteAll(s.site() / "SYNCFRAME/top.html",
             Fill(R"PAGE(<!doctype html><html><body><script>@RAW@
const out = { own: raw() };
addEventListener("message", (e) => {
  out.frame = e.data;
  console.log("result: " + JSON.stringify(out));
  window.close();
});
</script><iframe src="@FRAME@"></iframe></body></html>)PAGE",
                  {{"@RAW@", raw}, {"@FRAME@", s.OtherUrl("/SYNCFRAME/frame.html")}}));
    PageRun run = c.Run({"--timeout", "30", s.Url("/SYNCFRAME/top.html")}, 60000);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    Json r = run.Result();
    ASSERT_TRUE(r.is_object()) << run.err;
    const std::string own = r.value("own", "");
    ASSERT_EQ(own.rfind("200 ", 0), 0u) << own;
    EXPECT_EQ(Json::parse(own.substr(4)).value("ok", false), true) << own;
    EXPECT_EQ(r["frame"]["activeX"], "undefined");
    EXPECT_EQ(r["frame"]["raw"], "threw NetworkError");
    bool created = false;
    for (const Json& e : run.All("create"))
        created = created || e.value("id", 0) == 900;
    EXPECT_TRUE(created);
    EXPECT_EQ(run.All("create").size(), 1u) << "the frame's request created nothing";
    bool refused = false;
    for (const Json& e : run.All("refused"))
        refused = refused || e.value("origin", "") == s.OtherOrigin();
    EXPECT_TRUE(refused) << run.err;
}

}  // namespace
