// vthost page against a real Chromium (headless) and nginx on loopback: the
// example install page, a page that uses every member of both controls, the
// trust rules, and bad input from pages and from the browser itself.
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "page/PageSupport.h"
#include "support/Loopback.h"

namespace {

using namespace page_test;

const char kStarterClsid[] = "3C2F8E54-9A47-4B6D-8E13-52A90C7D44B1";
// The clsids are filled into the classid attribute of the test pages in place of @PULLWIRE@ and
// @STARTER@. Pages that make a control from script use its ProgID instead.
const char kPullwireClsid[] = "44647156-2375-46F3-9363-EC193D7B9044";
// Differs from kStarterClsid only in the last digit of the first group (55 for 54). It names a
// class that is registered but cannot be made as a control, which the bad input test relies on.
const char kStarterPageClsid[] = "3C2F8E55-9A47-4B6D-8E13-52A90C7D44B1";

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper
// function it would leave only the helper and the test would run on. In a loop over cases it ends
// the whole test, not just the current case. The do/while makes it one statement that takes a
// semicolon.
#define SKIP_UNLESS_READY(c)          \
    do {                              \
        if (!(c).skip.empty())        \
            GTEST_SKIP() << (c).skip; \
    } while (0)

// A decoded picture. rgba holds width * height * 4 bytes, row after row with no padding between
// rows. At does not check its arguments, so a caller must make sure that x and y lie inside the
// picture first.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // 0x00BBGGRR, as COLORREF.
    COLORREF At(int x, int y) const {
        // With a width of 800, the pixel x = 5, y = 2 starts at byte (2 * 800 + 5) * 4 = 6420. The
        // cast makes the whole sum size_t, so a large picture cannot overflow int.
        const unsigned char* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        // The alpha byte p[3] is dropped, so the result can be compared directly with what
        // GetSysColor returns.
        return RGB(p[0], p[1], p[2]);
    }
};

// Uses libpng's simplified read API in its two steps: begin reads the header, finish decodes the
// pixels. If begin fails, *out is untouched. If finish fails, the size and the buffer of *out are
// already set, so the contents mean something only when the result is true.
bool ReadPng(const fs::path& path, Picture* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Must be set after begin, which fills in the file's own format, and before PNG_IMAGE_SIZE and
    // finish, which both go by it. Whatever the file stores, the pixels come out as the four bytes
    // that Picture::At expects.
    image.format = PNG_FORMAT_RGBA;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which is the layout At computes with. No
    // background colour is needed because the alpha channel is kept.
    return png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
}

// There is no readiness check here, unlike in the tests that load a page: a bad command line has
// to be refused before a browser matters, which the empty event list below confirms.
TEST(PageCommand, UsageErrors_ExitTwoWithOneLine) {
    PageCase c;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each row is a command line and a part of the message it must give. The text only has to
    // occur somewhere in standard error, so a row pins the option that is blamed, or the value
    // quoted back, and not the whole wording.
    const Case kCases[] = {
        {{}, "no URL"},
        {{"--timeout", "0", "http://127.0.0.1/"}, "--timeout needs"},
        {{"--timeout"}, "--timeout needs a value"},
        {{"--trust", "nonsense", "http://127.0.0.1/"}, "--trust needs"},
        {{"--boot-key", "not-base64!", "http://127.0.0.1/"}, "--boot-key needs a public key"},
        // Base64 of 31 bytes: one short of a key.
        {{"--boot-key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "http://127.0.0.1/"}, "not 'AAAA"},
        {{"--boot-key"}, "--boot-key needs a value"},
        {{"--bogus", "http://127.0.0.1/"}, "unknown option '--bogus'"},
        {{"ftp://127.0.0.1/"}, "must be http"},
        {{"file:///tmp/install.html"}, "must be http"},
        {{"--trust", "file:///tmp", "http://127.0.0.1/"}, "--trust needs"},
        {{"http://127.0.0.1/a", "http://127.0.0.1/b"}, "give one URL"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.says);
        PageRun run = c.Run(k.args, 10000);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(k.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.events.empty());
    }
    PageRun help = c.Run({"--help"}, 10000);
    EXPECT_EQ(help.status, 0);
}

// The example page with ?auto=1 installs what vthost update installs, its
// own text says Done 0, and the picture shows the starter's bar full.
TEST(PageInstall, ExamplePage_InstallsRegistersLaunchesAndShowsFullBar) {
    // The order of the checks follows the install: exit status, the page's own log, the files on
    // disk, the launch and registration, and last the picture. The later ones mean little if the
    // earlier ones fail.
    PageCase c;
    SKIP_UNLESS_READY(c);
    ServeExampleSite("EXAMPLE");
    fs::path png = c.Scratch() / "page.png";
    // The limit given to Run is meant to lie above --timeout, so a page that hangs is ended by
    // vthost itself, with its own exit line, and run.killed stays false. The other tests that
    // start a page keep the same margin.
    PageRun run = c.Run({"--screenshot", png.string(), "--timeout", "60",
                         Servers::Get().Url("/EXAMPLE/install.html?auto=1&close=1")},
                        90000);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    auto done = run.Console("install: Done ");
    // This is an ASSERT because done[0] is read next. Exactly one line also rules out a second
    // Done event for the same install.
    ASSERT_EQ(done.size(), 1u) << run.err;
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The colon after the number keeps a longer number from passing.
    EXPECT_EQ(done[0].rfind("install: Done 0:", 0), 0u) << done[0];
    // The page's log says, from the starter's Step event, that no key
    // checked the boot file.
    EXPECT_EQ(run.Console("install: boot file signature "),
              std::vector<std::string>{"install: boot file signature not checked: no key is trusted"})
        << run.err;
    // VIEWER.EXE says hello on its standard output: not in the stream.
    EXPECT_TRUE(run.other.empty()) << run.other[0];
    // The greeting of the launched program has to turn up on vthost's standard error, where it
    // cannot break up the event lines on standard output.
    EXPECT_NE(run.err.find("VIEWER.EXE 1.0.0.3: hello"), std::string::npos) << run.err;

    fs::path app = fs::path(c.RootPath()) / "drive_c/Program Files/Viewer";
    fs::path site = Servers::Get().site() / "EXAMPLE";
    // Comparing whole contents with the served files shows that a download was neither cut short
    // nor altered. The existence check comes first so that a missing file is reported as such.
    for (const char* f : {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(fs::exists(app / f));
        EXPECT_EQ(ReadAll(app / f), ReadAll(site / f));
    }
    // Unlike the three files above, this one is not compared with the site: its presence is taken
    // as the sign that VIEWER.EXE really ran.
    EXPECT_TRUE(fs::exists(app / "VIEWER.RUN")) << "VIEWER.EXE was not launched";
    EXPECT_NE(ReadAll(fs::path(c.RootPath()) / "registry.txt").find("UTILS.DLL"), std::string::npos)
        << "UTILS.DLL did not register";

    // Takes the box with the id "Starter" from the screenshot events; if there are several, the
    // last one wins. If there is none, box stays a null value and the is_object check stops the
    // test before its fields are read.
    Json box;
    for (const Json& e : run.All("screenshot"))
        for (const Json& b : e.value("boxes", Json::array()))
            if (b.value("id", "") == "Starter")
                box = b;
    ASSERT_TRUE(box.is_object());
    Picture picture;
    ASSERT_TRUE(ReadPng(png, &picture));
    // The element has a 1-pixel border; one row inside it, above the text
    // line, is the bar's colour from end to end.
    int left = static_cast<int>(box["x"].get<double>()) + 2;
    // An element at x = 8 with a width of 320 covers the pixels 8 to 327. left is then 10 and
    // right is 325, which skips the border and one more pixel on each side, and all 316 pixels
    // between them must have the bar's colour.
    int right = static_cast<int>(box["x"].get<double>() + box["width"].get<double>()) - 3;
    int row = static_cast<int>(box["y"].get<double>()) + 3;
    // Picture::At reads without a bounds check, so the far end of the row is checked against the
    // picture before the loop runs.
    ASSERT_LT(right, picture.width);
    ASSERT_LT(row, picture.height);
    // The expected colour is asked for at run time and not written down as a number, so the test
    // follows the system colour in use.
    COLORREF bar = GetSysColor(COLOR_HIGHLIGHT);
    int filled = 0;
    std::string other;
    for (int x = left; x <= right; ++x) {
        // The comparison adds 1 for each matching pixel. Pixels that differ are collected as
        // "x:colour" pairs for the failure message, and no more are added once the text has
        // reached 200 characters, so that a bar that is wholly missing does not flood the log.
        filled += picture.At(x, row) == bar;
        if (picture.At(x, row) != bar && other.size() < 200)
            other += std::to_string(x) + ":" + std::to_string(picture.At(x, row)) + " ";
    }
    SCOPED_TRACE(other);
    EXPECT_EQ(filled, right - left + 1) << "row " << row << " from " << left << " to " << right;
}

// Every method and property of both controls from one page.
// --boot-key pins the publisher for the run's starter controls: the example
// site's boot file, signed with the build's key, installs under that key and
// ends with 316 under another, with nothing fetched past the signature. The
// root trusts no key before and after: the pin is the run's alone.
TEST(PageInstall, BootKey_PinsThePublisherForThisRunOnly) {
    struct Case {
        const char* name;
        bool publisher;  // the publisher's key among the keys given
        bool other;      // another key among them, given first
        LONG number;
    };
    // The third row puts the key that does not match first. Looking only at the first key would
    // end that run with 316, so the row shows that the signature is tried against each key given
    // until one fits.
    const Case kCases[] = {
        {"the publisher's key", true, false, 0},
        {"another key", false, true, 316},
        {"another key, then the publisher's", true, true, 0},
    };
    // Gives each case a folder of its own, PINNED0, PINNED1 and so on. The servers and their
    // access log are shared by the cases, so without it a fetch made in one case would count for
    // the next.
    int n = 0;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        PageCase c;
        SKIP_UNLESS_READY(c);
        int status = -1;
        // What keygen prints is the new public key, and that is what --boot-key takes. The private
        // half goes to the file named in the arguments and is not used again here.
        std::string other = RunVthost({"keygen", (c.Scratch() / "other.pem").string()}, &status);
        ASSERT_EQ(status, 0);
        // Strips the line end so that the key can stand as one argument. If the output held
        // nothing but newlines, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole
        // string is erased.
        other.erase(other.find_last_not_of("\n") + 1);
        std::vector<std::string> args;
        // The option is repeated, once for each key. The order in which the two are added is the
        // order the third case depends on.
        if (k.other)
            args.insert(args.end(), {"--boot-key", other});
        if (k.publisher)
            args.insert(args.end(), {"--boot-key", ExamplePublisherKey()});
        const std::string folder = "PINNED" + std::to_string(n++);
        ServeExampleSite(folder);
        args.insert(args.end(),
                    {"--timeout", "60", Servers::Get().Url("/" + folder + "/install.html?auto=1&close=1")});
        PageRun run = c.Run(args, 90000);
        ASSERT_FALSE(run.killed) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        auto done = run.Console("install: Done ");
        ASSERT_EQ(done.size(), 1u) << run.err;
        EXPECT_EQ(done[0].rfind("install: Done " + std::to_string(k.number) + ":", 0), 0u) << done[0];

        const fs::path app = fs::path(c.RootPath()) / "drive_c/Program Files/Viewer";
        const std::string log = ReadAll(Servers::Get().accessLog());
        for (const char* f : {"TV09INET.DLL", "UTILS.DLL", "VIEWER.EXE"}) {
            SCOPED_TRACE(f);
            // One condition covers both outcomes: with 0 each file must be there and must have
            // been fetched, with 316 neither may be true. Checking the log as well as the folder
            // shows that the refusal came before the downloads and not after them.
            EXPECT_EQ(fs::exists(app / f), k.number == 0);
            EXPECT_EQ(log.find("/" + folder + "/" + f) != std::string::npos, k.number == 0);
        }
        // Holds for the refused case too. The signature has to be fetched before it can be found
        // wrong, so this keeps a run that stopped earlier for some other reason from passing as a
        // refusal.
        EXPECT_NE(log.find("/" + folder + "/BOOT.INF.sig"), std::string::npos) << "no signature was fetched";
        // An empty list after the run shows that the key given on the command line was not stored.
        EXPECT_EQ(RunVthost({"trust", "list"}, &status), "");
        EXPECT_EQ(status, 0);
    }
}

// --exit-on-done ends the run with the first update's outcome, so a
// publisher can test an install page headless: the example page (which
// stays open when it is done) exits 0, a file the server lacks gives the
// error line and 22, an UpdateFiles the container refuses 1. Without the
// flag the same page runs until --timeout.
TEST(PageInstall, ExitOnDone_EndsWithTheFirstUpdatesOutcome) {
    struct Case {
        const char* name;
        bool exitOnDone;
        const char* missing;  // a file removed from the site
        const char* dir;      // a folder asked for by a page of its own ("": the example's default)
        int status;
        const char* reason;  // of the exit event
        const char* says;    // on standard error
    };
    // The number of the update's error and the exit status are different things: error 314 appears
    // in the reason and on standard error while the process exits with 22. Where says is empty,
    // the later search matches at once, so those rows put no demand on standard error.
    const Case kCases[] = {
        {"installed", true, nullptr, "", 0, "the page's update is done", ""},
        {"a file missing", true, "UTILS.DLL", "", 22, "the page's update ended with error 314",
         "error 314: Server did not return the file: HTTP/1.1 404 Not Found"},
        {"outside the allowed folders", true, nullptr, "/nowhere/app", 1, "UpdateFiles returned FALSE",
         "outside the directories this page may write to"},
        {"without the flag", false, nullptr, "", 0, "the time given with --timeout passed", ""},
    };
    int n = 0;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        PageCase c;
        SKIP_UNLESS_READY(c);
        const std::string folder = "EXITDONE" + std::to_string(n++);
        ServeExampleSite(folder);
        // The file is taken away only after the whole example site has been written, so the boot
        // file still asks for it and the server answers 404.
        if (k.missing != nullptr)
            fs::remove(Servers::Get().site() / folder / k.missing);
        std::string url = Servers::Get().Url("/" + folder + "/install.html?auto=1");
        // An empty dir keeps the example page with its default folder. Any other value switches
        // the run to a page that calls UpdateFiles as soon as it is parsed.
        if (*k.dir != '\0') {
            // The example page takes a folder of its URL only after a click,
            // which a headless run cannot give: a page of its own asks.
            WriteAll(Servers::Get().site() / folder / "elsewhere.html",
                     Fill(R"PAGE(<!doctype html><html><body><script>
new ActiveXObject("Vantorel.VtstarterCtrl.1").UpdateFiles("@DIR@", "@SELF@/@FOLDER@/BOOT.INF");
</script></body></html>)PAGE",
                          {{"@DIR@", k.dir}, {"@SELF@", Servers::Get().Origin()}, {"@FOLDER@", folder}}));
            url = Servers::Get().Url("/" + folder + "/elsewhere.html");
        }
        // The run without the flag has to sit out its whole --timeout, so it gets a short one. The
        // others should end long before theirs, and 60 is only a backstop.
        std::vector<std::string> args = {"--timeout", k.exitOnDone ? "60" : "4", url};
        if (k.exitOnDone)
            args.insert(args.begin(), "--exit-on-done");
        PageRun run = c.Run(args, 90000);
        ASSERT_FALSE(run.killed) << run.err;
        EXPECT_EQ(run.status, k.status) << run.err;
        auto exits = run.All("exit");
        ASSERT_EQ(exits.size(), 1u) << run.err;
        // Compares just the start of the reason, so a row can leave out any detail that follows
        // it.
        EXPECT_EQ(exits[0].value("reason", "").rfind(k.reason, 0), 0u) << exits[0];
        EXPECT_NE(run.err.find(k.says), std::string::npos) << run.err;
        const fs::path app = fs::path(c.RootPath()) / "drive_c/Program Files/Viewer";
        // The row without the flag has status 0 as well, so its install must be complete before
        // --timeout ends the run. Only the way the run ends differs, not what was installed.
        EXPECT_EQ(fs::exists(app / "VIEWER.EXE"), k.status == 0 && *k.dir == '\0');
    }
}

TEST(PageApi, EveryMember_HoldersEventsInOrderAndScriptFor) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    // 64 MiB, or 67108864 bytes: large enough to bring many Progress events, whose order is
    // checked at the end of the test.
    const size_t kBig = 64u << 20;
    std::string big = Pattern(kBig);
    WriteAll(s.site() / "api/BIG.BIN", big);
    // An address where no server is expected to listen, so the connection is refused at once. This
    // gives a request that starts well and fails later, through its Done event.
    std::string dead = "http://" + vt::test::LoopbackAddress(93, 1);
    // The page works through its calls one by one, gathers the answers in out and prints them as a
    // single "result: " line, which Result() reads back. Requests are told apart by their context:
    // 1 fails to start, 2 is refused, 3 is the large download. doneOf is called before the
    // matching SendRequest so that an early Done cannot be missed. The script stores errors by
    // their hex code, because a thrown error would otherwise end the sequence.
    std::string page = R"PAGE(<!doctype html><html><body>
<object id="Req" classid="clsid:@PULLWIRE@" width="200" height="20"><param name="AutoProgress" value="false"></object>
<script for="Req" event="Done(ctx, headers, data, text, number)">
  (window.scriptFor = window.scriptFor || []).push([ctx, number, typeof data]);
</script>
<script>
const BIG = "@BIG@", DEAD = "@DEAD@/x";
const out = {};
function fnv(t) { let h = 0x811c9dc5; for (let i = 0; i < t.length; i++) { h ^= t.charCodeAt(i); h = Math.imul(h, 0x01000193) >>> 0; } return h >>> 0; }
function doneOf(o, ctx) {
  return new Promise((res) => o.addEventListener("Done", function f(e) {
    if (e.detail.lContext === ctx) { o.removeEventListener("Done", f); res(e.detail); } }));
}
(async () => {
  await Req.ready;
  out.autoProgressParam = Req.AutoProgress;
  Req.AutoProgress = true;
  out.useWinsock = Req.UseWinsock;
  Req.UseWinsock = false;
  await Req.CancelRequest(0);
  out.useWinsockAfter = Req.UseWinsock;
  Req.UseWinsock = true;
  out.autoProgress = Req.AutoProgress;
  out.wininetVersion = Req.WinInetVersion;
  try { Req.WinInetVersion = "9"; out.refused = "not thrown"; } catch (e) { out.refused = e.hex; }
  out.cancelNone = await Req.CancelRequest(5);
  const enc = { value: "a b&c" };
  out.encode = await Req.FnUrlEncode(enc);
  out.decode = await Req.FnUrlDecode("a+b%26c");
  out.nulEncode = await Req.FnUrlEncode("x\u0000y");
  out.setProgress = await Req.SetProgress(5, 10, { value: "half" });
  try { await Req.AboutBox(); out.about = "ran"; } catch (e) { out.about = e.message; }
  const err = { value: "untouched" }, num = { value: -1 };
  out.badStart = await Req.SendRequest(1, "http://", "", "", err, num);
  out.badStartHolders = [num.value, err.value];
  const refused = doneOf(Req, 2);
  const err2 = { value: "x" }, num2 = { value: 7 };
  out.refusedStart = await Req.SendRequest(2, DEAD, "", "", err2, num2);
  out.refusedStartHolders = [num2.value, err2.value];
  const d2 = await refused;
  out.refusedDone = [d2.lError, d2.pbstrError];
  const seq = [];
  Req.addEventListener("Progress", (e) => { if (e.detail.lContext === 3) seq.push(["Progress", e.detail.lProgress, e.detail.lProgressMax]); });
  Req.addEventListener("Status", (e) => { if (e.detail.lContext === 3) seq.push(["Status", e.detail.lStatus, e.detail.pbstrStatus]); });
  let onDone = 0;
  Req.onDone = (e) => { if (e.detail.lContext === 3) onDone++; };
  const bigDone = doneOf(Req, 3);
  out.bigStart = await Req.SendRequest(3, BIG, "", "", { value: "" }, { value: 0 });
  const d3 = await bigDone;
  seq.push(["Done", d3.lError]);
  out.big = [d3.lError, d3.pbstrData.length, fnv(d3.pbstrData)];
  out.seq = seq;
  out.onDone = onDone;
  out.scriptFor = window.scriptFor;
  const st = new ActiveXObject("Vantorel.VtstarterCtrl.1");
  await st.ready;
  out.starterEmpty = await st.UpdateFiles("", "http://127.0.0.1/BOOT.INF");
  console.log("result: " + JSON.stringify(out));
  window.close();
})().catch((e) => { console.log("result: " + JSON.stringify({ failure: String(e && e.stack || e) })); window.close(); });
</script></body></html>)PAGE";
    page = Fill(page, {{"@PULLWIRE@", kPullwireClsid}, {"@BIG@", s.Url("/api/BIG.BIN")}, {"@DEAD@", dead}});
    WriteAll(s.site() / "api/api.html", page);
    PageRun run = c.Run({"--timeout", "120", s.Url("/api/api.html")}, 150000);
    ASSERT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0) << run.err;
    Json r = run.Result();
    ASSERT_TRUE(r.is_object()) << run.err;
    // The page's last catch turns an unexpected exception into a result with only a failure field.
    // Stopping here shows its stack instead of a row of mismatches on fields that were never
    // filled.
    ASSERT_FALSE(r.contains("failure")) << r["failure"];

    // The value comes from the param element and is read before the script sets the property. The
    // next line reads it after the assignment of true.
    EXPECT_EQ(r["autoProgressParam"], false);
    EXPECT_EQ(r["autoProgress"], true);
    EXPECT_EQ(r["useWinsock"], true);
    // Read after an awaited call, so the value has gone to the control and back and is not just
    // the page's own copy.
    EXPECT_EQ(r["useWinsockAfter"], false);
    EXPECT_EQ(r["wininetVersion"], "1, 0, 0, 1");
    // The code for an assignment to a read-only property: the low word 0x17F is 383, the control
    // error for a set that is not supported.
    EXPECT_EQ(r["refused"], "0x800A017F");
    EXPECT_EQ(r["cancelNone"], false);
    // The input was passed in a holder, { value: "a b&c" }. The space becomes "+" and "&" becomes
    // "%26"; the decode check goes the other way.
    EXPECT_EQ(r["encode"], "a+b%26c");
    EXPECT_EQ(r["decode"], "a b&c");
    // The text has a NUL in the middle. A conversion that stopped at the NUL would give just "x".
    EXPECT_EQ(r["nulEncode"], "x%00y");
    EXPECT_EQ(r["setProgress"], true);
    EXPECT_NE(r["about"].get<std::string>().find("not available"), std::string::npos) << r["about"];
    // A URL that cannot be used fails in the call itself: the result is false and both holders are
    // filled. The next group is the opposite case, where the call returns true, the holders are
    // reset from 7 and "x" to 0 and "", and the error comes later in Done.
    EXPECT_EQ(r["badStart"], false);
    EXPECT_EQ(r["badStartHolders"][0], 11900);
    EXPECT_NE(r["badStartHolders"][1].get<std::string>().find("Connection error"), std::string::npos);
    EXPECT_EQ(r["refusedStart"], true);
    EXPECT_EQ(r["refusedStartHolders"], Json::array({0, ""}));
    // 10061 is the Winsock code for a refused connection, so the page sees the Windows number and
    // not the host system's own.
    EXPECT_EQ(r["refusedDone"][0], 10061);
    EXPECT_NE(r["refusedDone"][1].get<std::string>().find("refused"), std::string::npos) << r["refusedDone"];

    EXPECT_EQ(r["big"][0], 0);
    EXPECT_EQ(r["big"][1], kBig);
    // The page hashes the UTF-16 units of the string it received, so the served bytes have to be
    // widened in the same way before they are hashed here. Together with the length this shows
    // that all 64 MiB arrived unchanged, without sending the text back.
    EXPECT_EQ(r["big"][2].get<uint32_t>(), Fnv(AnsiToUtf16(big)));
    EXPECT_EQ(r["onDone"], 1);
    // scriptFor: contexts 2 and 3 (the failed start fires no Done).
    ASSERT_EQ(r["scriptFor"].size(), 2u);
    // The handler declared with script for= was in place from the start, so it sees both requests
    // that reach a Done, in the order they ended. Each entry is the context, the error number and
    // the type of the data.
    EXPECT_EQ(r["scriptFor"][0][0], 2);
    EXPECT_EQ(r["scriptFor"][0][1], 10061);
    EXPECT_EQ(r["scriptFor"][1][0], 3);
    EXPECT_EQ(r["scriptFor"][1][1], 0);
    EXPECT_EQ(r["starterEmpty"], false);

    // What the page saw of context 3 is exactly what vthost delivered, in
    // the same order, none dropped.
    std::vector<Json> delivered;
    // Rebuilds from vthost's own deliver lines the same arrays that the page pushed into seq: the
    // name first, then the event's values. The two lists can then be compared entry by entry.
    for (const Json& e : run.All("deliver")) {
        const Json& d = e["detail"];
        // Events without an object as detail, and those of requests 1 and 2, are left out. The
        // default of -1 cannot be mistaken for context 3.
        if (!d.is_object() || d.value("lContext", -1) != 3)
            continue;
        std::string name = e.value("name", "");
        if (name == "Progress")
            delivered.push_back({name, d["lProgress"], d["lProgressMax"]});
        else if (name == "Status")
            delivered.push_back({name, d["lStatus"], d["pbstrStatus"]});
        else
            delivered.push_back({name, d["lError"]});
    }
    const Json& seq = r["seq"];
    // The sizes must agree before the loop, because it indexes both lists with the same i. A
    // dropped or doubled event shows up here, a swapped one in the loop.
    ASSERT_EQ(seq.size(), delivered.size());
    for (size_t i = 0; i < seq.size(); ++i)
        ASSERT_EQ(seq[i], delivered[i]) << "event " << i;
    // Guards the index size() - 2 below, which is unsigned and would wrap round for a list with
    // fewer than two entries.
    ASSERT_GE(seq.size(), 4u);
    EXPECT_EQ(seq[0], Json::array({"Progress", 0, 100}));
    EXPECT_EQ(seq[seq.size() - 2], Json::array({"Progress", kBig, kBig}));
    EXPECT_EQ(seq.back(), Json::array({"Done", 0}));
    // Progress may repeat a value but may not go back. Values of 0 and below are left out of the
    // comparison, among them the opening pair 0, 100.
    long last = 0;
    for (const Json& e : seq)
        if (e[0] == "Progress" && e[1].get<long>() > 0) {
            EXPECT_GE(e[1].get<long>(), last);
            last = e[1].get<long>();
        }
}

}  // namespace

namespace {

// What documents of each origin see, and UpdateFiles outside the allowed
// directories, with and without --trust for the second origin.
TEST(PageTrust, OtherOrigins_GetNoBridge_UpdateFilesOutsideAllowedFetchesNothing) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    // A page that reports what its own document can reach. The method is looked at twice, at once
    // and 500 ms later, since a bridge might attach to the object only after the script has run.
    // binding counts global names that begin with "vtb". @THEN@ runs after the report is printed,
    // so a page that navigates or closes has always reported first.
    const std::string probe = R"PAGE(<!doctype html><html><body>
<object id="o" classid="clsid:@PULLWIRE@" width="100" height="10"></object>
<script>
const state = { origin: location.origin, activeX: typeof ActiveXObject, ready: typeof o.ready,
                method: typeof o.SendRequest,
                binding: Object.getOwnPropertyNames(globalThis).filter((n) => /^vtb/.test(n)).length };
setTimeout(() => { state.methodLater = typeof o.SendRequest; console.log("@WHO@: " + JSON.stringify(state)); @THEN@ }, 500);
</script></body></html>)PAGE";
    auto write = [&](const std::string& name, const std::string& who, const std::string& then) {
        WriteAll(s.site() / "TRUST" / name,
                 Fill(probe, {{"@PULLWIRE@", kPullwireClsid}, {"@WHO@", who}, {"@THEN@", then}}));
    };
    // Only a path is made here, never the directory itself, so finding it after the run can only
    // mean that the update wrote there.
    const std::string outside = (c.Scratch() / "outside").string();
    // The same frame page is loaded from both origins and reports which one it is in. away.html is
    // opened on the other origin and leads back to close.html on the first, whose window.close()
    // ends the run.
    write("frame.html", "frame", "");
    write("away.html", "away", "location.href = '" + s.Url("/TRUST/close.html") + "';");
    write("close.html", "back", "window.close();");
    // The page leaves 1500 ms after UpdateFiles has answered, which gives the two frames time to
    // print their 500 ms reports before they are unloaded.
    WriteAll(s.site() / "TRUST/main.html",
             Fill(R"PAGE(<!doctype html><html><body>
<iframe src="@OTHER@/TRUST/frame.html"></iframe>
<iframe src="/TRUST/frame.html"></iframe>
<script>
(async () => {
  const st = new ActiveXObject("Vantorel.VtstarterCtrl.1");
  await st.ready;
  const started = await st.UpdateFiles("@OUTSIDE@", "@SELF@/TRUST/NOTFETCHED.INF");
  console.log("main: " + JSON.stringify({ outside: started }));
  setTimeout(() => { location.href = "@OTHER@/TRUST/away.html"; }, 1500);
})();
</script></body></html>)PAGE",
                  {{"@OTHER@", s.OtherOrigin()}, {"@SELF@", s.Origin()}, {"@OUTSIDE@", outside}}));
    struct Case {
        const char* name;
        bool trustOther;
    };
    const Case kCases[] = {{"only the start origin", false}, {"--trust the other origin", true}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args = {"--timeout", "60"};
        if (k.trustOther)
            args.insert(args.end(), {"--trust", s.OtherOrigin()});
        args.push_back(s.Url("/TRUST/main.html"));
        PageRun run = c.Run(args, 90000);
        ASSERT_FALSE(run.killed);
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, Json> frames;
        // The 7 characters cut off are "frame: ". Keying by origin makes the order in which the
        // two frames answer irrelevant.
        for (const std::string& line : run.Console("frame: ")) {
            Json j = Json::parse(line.substr(7));
            frames[j.value("origin", "")] = j;
        }
        // Without two entries the lookups below would silently add empty values to the map and
        // then fail with less telling messages.
        ASSERT_EQ(frames.size(), 2u) << run.err;
        const Json& same = frames[s.Origin()];
        EXPECT_EQ(same["activeX"], "function");
        EXPECT_EQ(same["methodLater"], "function");
        const Json& other = frames[s.OtherOrigin()];
        EXPECT_EQ(other["activeX"], k.trustOther ? "function" : "undefined");
        EXPECT_EQ(other["methodLater"], k.trustOther ? "function" : "undefined");
        // typeof gives "object" for a Promise, so this says that the object element has its ready
        // member.
        EXPECT_EQ(other["ready"], k.trustOther ? "object" : "undefined");
        // The binding must stay out of sight in both cases, even in a frame that has the bridge.
        // Being trusted gives a document the controls, not the channel beneath them.
        EXPECT_EQ(other["binding"], 0) << "the binding is reachable from an untrusted frame";
        EXPECT_EQ(same["binding"], 0) << "the binding is reachable from page script";

        // Here the other origin is the top document and not a frame. The answer has to be the
        // same, so trust goes with the origin that is loaded and not with the page that started
        // the run.
        auto away = run.Console("away: ");
        ASSERT_EQ(away.size(), 1u);
        Json a = Json::parse(away[0].substr(6));
        EXPECT_EQ(a["activeX"], k.trustOther ? "function" : "undefined");
        EXPECT_EQ(a["methodLater"], k.trustOther ? "function" : "undefined");
        EXPECT_EQ(run.Console("back: ").size(), 1u);

        auto main = run.Console("main: ");
        ASSERT_EQ(main.size(), 1u);
        EXPECT_EQ(Json::parse(main[0].substr(6))["outside"], false);
        // UpdateFiles tells the page only false. The reason appears as an error on the console,
        // and that is the only place where the cause can be checked.
        bool said = false;
        for (const Json& e : run.All("console"))
            said |= e.value("level", "") == "error" &&
                    e.value("text", "").find("outside the directories") != std::string::npos;
        EXPECT_TRUE(said) << "no console error for UpdateFiles outside the allowed directories";
        EXPECT_FALSE(fs::exists(outside));
        // Every probe page was fetched; the boot file never was.
        std::string log = ReadAll(s.accessLog());
        // Finding main.html first proves that the log is being written, which is what gives the
        // missing NOTFETCHED its meaning.
        EXPECT_NE(log.find("/TRUST/main.html"), std::string::npos);
        EXPECT_EQ(log.find("NOTFETCHED"), std::string::npos);
    }
}

// An UpdateFiles into a directory given with --allow-dir runs; the
// starter's Rollback is held to the same rule.
TEST(PageTrust, AllowDir_LetsUpdateFilesWriteThere) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    ServeExampleSite("ALLOW");
    // The space in the name also checks that the directory passes whole through the command line,
    // the page and the control.
    fs::path dir = c.Scratch() / "allowed app";
    const std::string outside = (c.Scratch() / "outside").string();
    // onDone is set before UpdateFiles is called, so the event cannot be lost. Both Rollback calls
    // wait for that event, when the install is over and its directory is free again. The refused
    // one is expected to reject, not to return false as UpdateFiles does.
    WriteAll(s.site() / "ALLOW/allow.html",
             Fill(R"PAGE(<!doctype html><html><body><script>
(async () => {
  const st = new ActiveXObject("Vantorel.VtstarterCtrl.1");
  st.onDone = async (e) => {
    let refused = "resolved";
    try { await st.Rollback("@OUTSIDE@"); } catch (x) { refused = x.hex || x.message; }
    const back = await st.Rollback("@DIR@", "");
    console.log("rollback: " + JSON.stringify({ refused, back }));
    console.log("result: " + JSON.stringify(e.detail));
    window.close();
  };
  console.log("started: " + await st.UpdateFiles("@DIR@", "@SELF@/ALLOW/BOOT.INF"));
})();
</script></body></html>)PAGE",
                  {{"@DIR@", dir.string()}, {"@SELF@", s.Origin()}, {"@OUTSIDE@", outside}}));
    PageRun run = c.Run({"--allow-dir", dir.string(), "--timeout", "60", s.Url("/ALLOW/allow.html")}, 90000);
    EXPECT_EQ(run.status, 0) << run.err;
    Json r = run.Result();
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["lErrorNum"], 0) << r;
    EXPECT_EQ(ReadAll(dir / "VIEWER.EXE"), ReadAll(s.site() / "ALLOW/VIEWER.EXE"));
    auto rollback = run.Console("rollback: ");
    ASSERT_EQ(rollback.size(), 1u) << run.err;
    Json b = Json::parse(rollback[0].substr(10));
    // The handler starts from "resolved" and replaces it only in its catch, so any other value
    // means that the call was rejected. The console check below ties the rejection to the
    // directory rule.
    EXPECT_NE(b["refused"], "resolved") << b;
    bool said = false;
    for (const Json& e : run.All("console"))
        said |= e.value("level", "") == "error" &&
                e.value("text", "").find("Rollback: '" + outside + "' is outside the directories") !=
                    std::string::npos;
    EXPECT_TRUE(said) << run.err;
    // The first install into a folder leaves no release before it.
    EXPECT_EQ(b["back"], 323) << b;
}

// Many objects, wrong arguments, unknown controls: rejected Promises and
// console errors, and the controls go on working.
TEST(PageBadInput, ManyObjectsAndWrongArguments_RejectWithDispatchErrors) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    // Calls through o.async return a Promise, while the direct form answers or throws at once.
    // Each wrong call is made both ways and recorded as [is an Error, code, text], so the two can
    // be compared. The last call, on the same Req, shows that the failures left the control
    // usable.
    WriteAll(s.site() / "BAD/bad.html",
             Fill(R"PAGE(<!doctype html><html><body>
<object id="Req" classid="clsid:@PULLWIRE@"></object>
<object id="Nobody" classid="clsid:01234567-89AB-CDEF-0123-456789ABCDEF" width="50" height="10"></object>
<object id="Page" classid="clsid:@PROPPAGE@"></object>
<script>
const out = {};
async function code(p) { try { await p; return "resolved"; } catch (e) { return e.hex || e.message; } }
function thrown(f) { try { f(); return "returned"; } catch (e) { return [e instanceof Error, e.hex, e.message]; } }
(async () => {
  const many = [];
  for (let i = 0; i < 200; i++) many.push(new ActiveXObject("Vantorel.PullwireCtrl.1"));
  const encoded = await Promise.all(many.map((o, i) => o.async.FnUrlEncode("n " + i)));
  out.many = encoded.filter((t, i) => t === "n+" + i).length;
  // Each wrong call throws at once; its Promise form rejects with the
  // same code and text.
  const wrong = {
    noArgs: (o) => o.CancelRequest(),
    tooMany: (o) => o.CancelRequest(1, 2, 3),
    wrongType: (o) => o.SetProgress("abc", 1, { value: "x" }),
    objectArg: (o) => o.CancelRequest({ a: 1 }),
    holderType: (o) => o.FnUrlEncode({ value: {} }),
  };
  out.thrown = {};
  for (const [name, f] of Object.entries(wrong)) {
    out.thrown[name] = thrown(() => f(Req));
    let why = null;
    try { await f(Req.async); } catch (e) { why = [e instanceof Error, e.hex, e.message]; }
    out[name] = why && why[1];
    out.thrown[name + "Async"] = why;
  }
  out.noMethod = await code(new ActiveXObject("Vantorel.PullwireCtrl.1").async.NoSuchMethod());
  out.noMethodSync = typeof new ActiveXObject("Vantorel.PullwireCtrl.1").NoSuchMethod;
  out.unregistered = await code(Nobody.ready);
  out.unregisteredCall = thrown(() => Nobody.async.CancelRequest(0));
  out.propertyPage = await code(Page.ready);
  out.noProgId = thrown(() => new ActiveXObject("No.Such.Control.1"))[1];
  out.stillWorks = await Req.FnUrlEncode("a b");
  console.log("result: " + JSON.stringify(out));
  window.close();
})().catch((e) => { console.log("result: " + JSON.stringify({ failure: String(e && e.stack || e) })); window.close(); });
</script></body></html>)PAGE",
                  {{"@PULLWIRE@", kPullwireClsid}, {"@PROPPAGE@", kStarterPageClsid}}));
    PageRun run = c.Run({"--timeout", "90", s.Url("/BAD/bad.html")}, 120000);
    ASSERT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0) << run.err;
    Json r = run.Result();
    ASSERT_TRUE(r.is_object()) << run.err;
    ASSERT_FALSE(r.contains("failure")) << r["failure"];
    // Each of the 200 objects gets a text of its own: number 7 sends "n 7" and must receive "n+7".
    // An answer that went to the wrong object would lower the count.
    EXPECT_EQ(r["many"], 200);
    EXPECT_EQ(r["noArgs"], "0x8002000F");  // a parameter that is not optional is missing
    // These are the standard COM dispatch codes: 0x8002000E is a wrong number of arguments,
    // 0x80020005 a type mismatch and, further down, 0x80020003 an unknown member.
    EXPECT_EQ(r["tooMany"], "0x8002000E");
    EXPECT_EQ(r["wrongType"], "0x80020005");
    EXPECT_EQ(r["objectArg"], "0x80020005");
    EXPECT_EQ(r["holderType"], "0x80020005");
    for (const char* name : {"noArgs", "tooMany", "wrongType", "objectArg", "holderType"}) {
        SCOPED_TRACE(name);
        const Json& now = r["thrown"][name];
        ASSERT_TRUE(now.is_array()) << now;
        EXPECT_EQ(now[0], true);
        // Compares the whole triple, so the direct call and its Promise form must agree in kind,
        // code and text.
        EXPECT_EQ(now, r["thrown"][std::string(name) + "Async"]);
        EXPECT_FALSE(now[2].get<std::string>().empty());
    }
    // An unknown name is looked up only when it is called through async, so it rejects there. Read
    // directly on the object it is simply undefined, as on any script object.
    EXPECT_EQ(r["noMethod"], "0x80020003");
    EXPECT_EQ(r["noMethodSync"], "undefined");
    // The Promise form of a call on an object that could not be made
    // rejects; it does not throw.
    EXPECT_EQ(r["unregisteredCall"], "returned");
    // The standard code for a class that is not registered.
    EXPECT_EQ(r["unregistered"], "0x80040154");
    // The starter's property page is registered in-process but is no control.
    EXPECT_EQ(r["propertyPage"], "0x80040154");
    EXPECT_EQ(r["noProgId"].get<std::string>().substr(0, 2), "0x");
    EXPECT_EQ(r["stillWorks"], "a+b");
    int errors = 0;
    // Counts only errors that begin with "vthost: ", so messages of the browser itself do not help
    // to reach the two that are expected, one for each object element that could not be made.
    for (const Json& e : run.All("console"))
        errors += e.value("level", "") == "error" && e.value("text", "").find("vthost: ") == 0;
    EXPECT_GE(errors, 2) << "unknown controls give console errors";
}

// The browser killed under a running page: exit 1 with the reason, and
// none of its processes stays behind.
TEST(PageBadInput, BrowserKilled_ExitsOneWithReasonAndNoStrayProcesses) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    WriteAll(s.site() / "KILL/wait.html",
             "<!doctype html><html><body><script>console.log('waiting: yes');</script></body></html>");
    // Start returns while vthost is still running, unlike Run. Its output goes to files in the
    // scratch folder, which is how the loop below can watch it, and Collect later waits for the
    // end.
    pid_t pid = c.Start({"--timeout", "60", s.Url("/KILL/wait.html")});
    ASSERT_GT(pid, 0);
    // Wait until the page has loaded, then kill the browser.
    pid_t browser = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The page's own console line is the signal to look for the browser's process number, since by
    // then the browser must have been started. The loop leaves at that point whether or not the
    // number was found.
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out = ReadAll(c.Scratch() / "stdout");
        if (out.find("waiting: yes") != std::string::npos) {
            // Relies on the event being written without spaces and with pid right after the name.
            // From "event":"browser","pid":4711 atoi reads 4711 and stops at the first character
            // that is not a digit.
            const std::string key = "\"event\":\"browser\",\"pid\":";
            if (size_t at = out.find(key); at != std::string::npos)
                browser = static_cast<pid_t>(std::atoi(out.c_str() + at + key.size()));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Must hold before kill is called: with a process number of 0 the signal would go to the
    // test's own process group.
    ASSERT_GT(browser, 0) << ReadAll(c.Scratch() / "stderr");
    // Shows that the lookup does find the processes of a live browser. Otherwise the empty list at
    // the end would prove nothing.
    ASSERT_FALSE(c.BrowserProcesses(browser).empty());
    // Only the main process is killed. Its children are what the last check looks for.
    kill(browser, SIGKILL);
    PageRun run = c.Collect(pid, 20000);
    ASSERT_FALSE(run.killed);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("killed by signal 9"), std::string::npos) << run.err;
    auto exits = run.All("exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["status"], 1);
    std::vector<pid_t> left;
    // Processes take a moment to vanish, so the list is read up to 100 times, 20 ms apart, or
    // about two seconds in all. left keeps the result of the last look for the message.
    for (int i = 0; i < 100 && !(left = c.BrowserProcesses(browser)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(left.empty()) << left.size() << " browser processes are left";
}

}  // namespace

namespace {

// A slow download for the starter: /MID/BIG.BIN goes at 1 MiB/s (see
// Servers), so a run of BOOT.INF takes about three seconds.
const size_t kSlowBytes = 3u << 20;

// Writes a one-file update: a boot file whose only entry points at a file of 3145728 bytes, with
// SIZE giving exactly that number. Calling it again writes the same contents, so each test that
// needs the slow run can call it for itself.
void ServeSlowRun() {
    Servers& s = Servers::Get();
    WriteAll(s.site() / "MID/BIG.BIN", Pattern(kSlowBytes));
    WriteAll(s.site() / "MID/BOOT.INF",
             "[ADD.CODE]\r\nBIG.BIN=BIG\r\n\r\n[BIG]\r\nFILE=" + s.Url("/MID/BIG.BIN") +
                 "\r\nSIZE=" + std::to_string(kSlowBytes) + "\r\n");
}

// Waits until standard output of the run holds `text`.
bool WaitForOutput(const PageCase& c, const std::string& text, int limitMs) {
    // Reads the whole file again on each round, so text written before the call counts too. It
    // returns false when the time is up, also when the run has already ended, which it does not
    // notice. The steady clock keeps a change of the system time from stretching the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadAll(c.Scratch() / "stdout").find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ConsoleErrorSays(const PageRun& run, const std::string& text) {
    // Looks at every console event and not only the last. The default values let an event without
    // a level or a text count as no match.
    for (const Json& e : run.All("console"))
        if (e.value("level", "") == "error" && e.value("text", "").find(text) != std::string::npos)
            return true;
    return false;
}

// "0x7f5b5b01" for "127.91.91.1": the same address as one number.
std::string HexHost(const std::string& dotted) {
    // Parts that cannot be read stay 0. The parts are expected to be 0 to 255, which gives two
    // digits each, so the text is 10 characters long and fits the buffer.
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x%02x%02x%02x", a, b, c, d);
    return text;
}

// An install whose page goes away (closed, reloaded, navigated, or the time
// given passes) runs on to its Done; vthost waits for it and says so, and
// no second run may start into its directory meanwhile.
TEST(PageRuns, UpdateFilesOutlivesItsPage_AndHoldsItsDirectory) {
    Servers& s = Servers::Get();
    ServeSlowRun();
    // The page starts the install and goes away 400 ms after the start was confirmed, well before
    // the download can end. After a reload the same page runs again, so it asks the browser how it
    // was loaded and then tries the same directory instead of starting over. onDone prints a line
    // that must never appear.
    WriteAll(s.site() / "MID/mid.html", Fill(R"PAGE(<!doctype html><html><body>
<object id="Starter" classid="clsid:@STARTER@" width="320" height="22"></object>
<script>
const query = new URLSearchParams(location.search);
const dir = query.get("dir"), then = query.get("then");
const again = performance.getEntriesByType("navigation")[0].type === "reload";
Starter.ready.then(async () => {
  if (again) {
    console.log("second: " + await Starter.UpdateFiles(dir, "@SELF@/MID/BOOT.INF"));
    window.close();
    return;
  }
  Starter.onDone = (e) => console.log("done early: " + JSON.stringify(e.detail));
  console.log("started: " + await Starter.UpdateFiles(dir, "@SELF@/MID/BOOT.INF"));
  setTimeout(() => {
    if (then === "close") window.close();
    else if (then === "reload") location.reload();
    else if (then === "navigate") location.href = "/MID/second.html?dir=" + encodeURIComponent(dir);
  }, 400);
});
</script></body></html>)PAGE",
                                             {{"@STARTER@", kStarterClsid}, {"@SELF@", s.Origin()}}));
    // Where the "navigate" case leads: a different document with a fresh control, so the refusal
    // cannot come from anything the first page or its control remembered.
    WriteAll(s.site() / "MID/second.html", Fill(R"PAGE(<!doctype html><html><body><script>
(async () => {
  const st = new ActiveXObject("Vantorel.VtstarterCtrl.1");
  const dir = new URLSearchParams(location.search).get("dir");
  console.log("second: " + await st.UpdateFiles(dir, "@SELF@/MID/BOOT.INF"));
  window.close();
})();
</script></body></html>)PAGE",
                                                {{"@SELF@", s.Origin()}}));
    struct Case {
        const char* then;
        const char* timeout;
        bool second;  // the next page tries the same directory
    };
    // In the last row the page stays where it is and --timeout takes it away instead. The value 2
    // is chosen to fall inside the download of about three seconds; with a longer one the install
    // would end first.
    const Case kCases[] = {
        {"close", "60", false},
        {"reload", "60", true},
        {"navigate", "60", true},
        {"nothing", "2", false},
    };
    const std::string expected = Pattern(kSlowBytes);
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.then);
        PageCase c;
        SKIP_UNLESS_READY(c);
        // The page sees C:\Run_close, which is drive_c/Run_close under the root of the case. A
        // name for each case keeps the directories apart.
        const std::string dir = std::string("C:\\Run_") + k.then;
        PageRun run =
            c.Run({"--timeout", k.timeout, s.Url("/MID/mid.html?then=") + k.then + "&dir=" + dir}, 90000);
        ASSERT_FALSE(run.killed) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.Console("started: true").size(), 1u) << run.err;
        EXPECT_TRUE(run.Console("done early").empty()) << "the download ended before the page went";
        // The second attempt answers false rather than waiting, and the console error says that
        // the first run still holds the directory.
        if (k.second) {
            EXPECT_EQ(run.Console("second: false").size(), 1u) << run.err;
            EXPECT_TRUE(ConsoleErrorSays(run, "is still running")) << run.err;
        }
        // The run reached its Done after the page: the file is whole.
        auto finished = run.All("finished");
        // Just one finished event, so the refused second attempt did not count as a run of its
        // own.
        ASSERT_EQ(finished.size(), 1u) << run.err;
        EXPECT_EQ(finished[0]["detail"]["lErrorNum"], 0) << finished[0];
        EXPECT_EQ(run.All("wait").size(), 1u);
        EXPECT_NE(run.err.find("waiting for 1 install to finish"), std::string::npos) << run.err;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB.
        EXPECT_TRUE(ReadAll(fs::path(c.RootPath()) / ("drive_c/Run_" + std::string(k.then)) / "BIG.BIN") ==
                    expected)
            << "BIG.BIN is not whole";
        auto exits = run.All("exit");
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0]["status"], 0);
        // Looked at once, without the polling used elsewhere: when vthost ends by itself, its
        // browser must already be gone.
        EXPECT_TRUE(c.BrowserProcesses().empty());
    }
}

// SIGINT, SIGTERM and SIGHUP end a run with an install in flight cleanly,
// while its page is open and while vthost waits for it after the page:
// 128+N, an exit line, no profile folder, no browser left, and no file of
// the install half written.
TEST(PageRuns, StopSignals_ExitCleanlyWithNoPartFile) {
    Servers& s = Servers::Get();
    ServeSlowRun();
    // With close=1 the page closes itself as soon as the start is confirmed, which leaves vthost
    // waiting for the install. Otherwise it stays open and idle until the signal comes.
    WriteAll(s.site() / "MID/signal.html", Fill(R"PAGE(<!doctype html><html><body><script>
(async () => {
  const st = new ActiveXObject("Vantorel.VtstarterCtrl.1");
  const query = new URLSearchParams(location.search);
  console.log("started: " + await st.UpdateFiles(query.get("dir"), "@SELF@/MID/BOOT.INF"));
  if (query.get("close") === "1") window.close();
})();
</script></body></html>)PAGE",
                                                {{"@SELF@", s.Origin()}}));
    struct Case {
        int signal;
        bool pageClosed;  // the signal comes while vthost waits for the install
    };
    // SIGTERM is sent in both states, the other two only while the page is open.
    const Case kCases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const Case& k : kCases) {
        const int signal = k.signal;
        SCOPED_TRACE(std::to_string(signal) + (k.pageClosed ? " after the page" : " with the page"));
        PageCase c;
        SKIP_UNLESS_READY(c);
        // The suffix "w" keeps the two SIGTERM cases apart: 15 gives Sig15 and Sig15w.
        const std::string folder = "Sig" + std::to_string(signal) + (k.pageClosed ? "w" : "");
        pid_t pid =
            c.Start({"--timeout", "60",
                     s.Url("/MID/signal.html?close=") + (k.pageClosed ? "1" : "0") + "&dir=C:\\" + folder});
        ASSERT_GT(pid, 0);
        // Waits for the state that the case is about: the wait event when the page is gone, or the
        // page's own "started" line. Signalling sooner could hit a run with no install in flight.
        ASSERT_TRUE(WaitForOutput(c, k.pageClosed ? "\"event\":\"wait\"" : "started: true", 30000))
            << ReadAll(c.Scratch() / "stderr") << ReadAll(c.Scratch() / "stdout");
        // Well into the download.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // At 1 MiB/s about 0.6 MiB of the 3 MiB have arrived by now, so there is partial data that
        // has to be cleaned up.
        kill(pid, signal);
        PageRun run = c.Collect(pid, 20000);
        ASSERT_FALSE(run.killed);
        // SIGTERM, number 15, gives 143. The exit line below has to carry the same number.
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        auto exits = run.All("exit");
        ASSERT_EQ(exits.size(), 1u) << run.err;
        EXPECT_EQ(exits[0]["status"], 128 + signal);
        // rfind gives 0 only for a name that begins with the prefix, so other files in the scratch
        // folder do not matter.
        for (const auto& entry : fs::directory_iterator(c.Scratch()))
            EXPECT_NE(entry.path().filename().string().rfind("vthost-page.", 0), 0u)
                << "the profile folder is left: " << entry.path();
        std::vector<pid_t> left;
        for (int i = 0; i < 100 && !(left = c.BrowserProcesses()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(left.empty()) << left.size() << " browser processes are left";
        const fs::path dir = fs::path(c.RootPath()) / "drive_c" / folder;
        EXPECT_FALSE(fs::exists(dir / "BIG.BIN"));
        std::error_code ec;
        // With an error code passed in, a directory that does not exist gives an empty loop
        // instead of an exception. Both a missing directory and an empty one are accepted; any
        // entry, whatever its name, is a failure.
        for (const auto& entry : fs::directory_iterator(dir, ec))
            ADD_FAILURE() << "left in the directory: " << entry.path().filename();
    }
}

// What a method gets is what the directory rule looks at: a number, a
// holder of a number or a boolean is the text the control would use, and
// a value with no conversion is a type mismatch.
TEST(PageTrust, UpdateFilesArguments_ConvertedBeforeTheDirectoryRule) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    ServeExampleSite("CONV");
    // code returns either the plain answer or the hex code of what was thrown, so a call that was
    // refused (false) can be told from one whose argument had no conversion.
    WriteAll(s.site() / "CONV/conv.html", Fill(R"PAGE(<!doctype html><html><body><script>
function code(f) { try { return f(); } catch (e) { return e.hex || e.message; } }
(async () => {
  const st = new ActiveXObject("Vantorel.VtstarterCtrl.1");
  const boot = "@SELF@/CONV/BOOT.INF", out = {};
  out.number = code(() => st.UpdateFiles(123, boot));
  out.holder = code(() => st.UpdateFiles({ value: 456 }, boot));
  out.boolean = code(() => st.UpdateFiles(true, boot));
  out.object = code(() => st.UpdateFiles({ value: {} }, boot));
  out.list = code(() => st.UpdateFiles([789], boot));
  console.log("result: " + JSON.stringify(out));
  window.close();
})();
</script></body></html>)PAGE",
                                               {{"@SELF@", s.Origin()}}));
    // Names without a folder would be looked up from the working directory, so that is where a
    // wrongly accepted call would write. "-1" and "True" are both there because either could be
    // the text of the boolean. Leftovers are removed first, so that an earlier failure cannot
    // spoil this run.
    const fs::path here = fs::current_path();
    for (const char* name : {"123", "456", "-1", "True", "789"})
        fs::remove_all(here / name);
    PageRun run = c.Run({"--timeout", "60", s.Url("/CONV/conv.html")}, 90000);
    ASSERT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0) << run.err;
    Json r = run.Result();
    ASSERT_TRUE(r.is_object()) << run.err;
    EXPECT_EQ(r["number"], false);
    EXPECT_EQ(r["holder"], false);
    EXPECT_EQ(r["boolean"], false);
    EXPECT_EQ(r["object"], "0x80020005");
    EXPECT_EQ(r["list"], "0x80020005");
    // The name quoted in the message is the converted text, which shows that the rule was applied
    // after the conversion and not to the raw value.
    EXPECT_TRUE(ConsoleErrorSays(run, "'123' is outside the directories")) << run.err;
    EXPECT_TRUE(ConsoleErrorSays(run, "'456' is outside the directories")) << run.err;
    for (const char* name : {"123", "456", "-1", "True", "789"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(here / name));
        fs::remove_all(here / name);
    }
    EXPECT_EQ(ReadAll(s.accessLog()).find("/CONV/BOOT.INF"), std::string::npos)
        << "the boot file was fetched";
}

// No document's own world ever holds the raw binding: not a sandboxed
// srcdoc frame (an opaque origin) and not a popup's first document, over
// many of each; the trusted popup still gets the bridge. Without a user
// to click, the browser blocks the page's popups: this case's browser is
// started without its popup blocker.
TEST(PageTrust, RawBindingNeverInADocumentsOwnWorld) {
    PageCase c;
    SKIP_UNLESS_READY(c);
    Servers& s = Servers::Get();
    const fs::path browser = c.Scratch() / "chromium-with-popups";
    // Keeps a browser chosen through the environment and falls back to chromium when the variable
    // is unset or empty.
    const char* given = std::getenv("VT_CHROMIUM");
    // exec replaces the shell, so the process that vthost started is the browser itself and not a
    // script in front of it. "$@" passes the arguments on unchanged, also those with spaces.
    WriteAll(browser, "#!/bin/sh\nexec " +
                          std::string(given != nullptr && *given != '\0' ? given : "chromium") +
                          " --disable-popup-blocking \"$@\"\n");
    // The file was written as plain text and has to be made executable before it can be started.
    fs::permissions(browser, fs::perms::owner_all);
    c.env.push_back({"VT_CHROMIUM", browser.string()});
    // Reports to the page that opened it. The main page checks the popup separately, from outside,
    // before this script can have run.
    WriteAll(s.site() / "RAW/popup.html", R"PAGE(<!doctype html><html><body><script>
opener.postMessage({ kind: "popup", activeX: typeof ActiveXObject,
                     binding: Object.getOwnPropertyNames(globalThis).filter((n) => /^vtb/.test(n)).length }, "*");
</script></body></html>)PAGE");
    // Each round starts to listen before it adds the frame or opens the popup, so the message
    // cannot be missed. Without allow-same-origin the srcdoc frame gets an opaque origin. The
    // names on the new window are read right after window.open, while it still holds its first
    // document. The closing tag inside the probe is written <\/script> so that the HTML parser
    // does not end the outer script there.
    WriteAll(s.site() / "RAW/main.html", R"PAGE(<!doctype html><html><body><script>
const N = 50;
const probe = "<script>parent.postMessage({ kind: 'frame', origin: self.origin, activeX: typeof ActiveXObject," +
  " binding: Object.getOwnPropertyNames(globalThis).filter((n) => /^vtb/.test(n)).length }, '*');<\/script>";
function next(kind) {
  return new Promise((res) => addEventListener("message", function f(e) {
    if (e.data && e.data.kind === kind) { removeEventListener("message", f); res(e.data); } }));
}
const out = { frames: 0, frameBinding: 0, frameActiveX: 0, popups: 0, popupFirstBinding: 0, popupBinding: 0,
              popupActiveX: 0 };
(async () => {
  for (let i = 0; i < N; i++) {
    const got = next("frame");
    const f = document.createElement("iframe");
    f.sandbox = "allow-scripts";
    f.srcdoc = probe;
    document.body.appendChild(f);
    const d = await got;
    out.frames++;
    out.frameBinding += d.binding > 0;
    out.frameActiveX += d.activeX !== "undefined";
    f.remove();
  }
  for (let i = 0; i < N; i++) {
    const got = next("popup");
    const w = window.open("/RAW/popup.html?" + i, "_blank");
    out.popupFirstBinding += Object.getOwnPropertyNames(w).filter((n) => /^vtb/.test(n)).length > 0;
    const d = await got;
    out.popups++;
    out.popupBinding += d.binding > 0;
    out.popupActiveX += d.activeX === "function";
  }
  console.log("result: " + JSON.stringify(out));
  window.close();
})().catch((e) => { console.log("result: " + JSON.stringify({ failure: String(e && e.stack || e) })); window.close(); });
</script></body></html>)PAGE");
    PageRun run = c.Run({"--timeout", "150", s.Url("/RAW/main.html")}, 180000);
    ASSERT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0) << run.err;
    Json r = run.Result();
    ASSERT_TRUE(r.is_object()) << run.err;
    ASSERT_FALSE(r.contains("failure")) << r["failure"];
    // The counts of 50 show that every frame and every popup really answered; the zeros below
    // would otherwise also come from a page that had tested nothing.
    EXPECT_EQ(r["frames"], 50);
    EXPECT_EQ(r["frameBinding"], 0) << "sandboxed frames saw the binding";
    EXPECT_EQ(r["frameActiveX"], 0);
    EXPECT_EQ(r["popups"], 50);
    EXPECT_EQ(r["popupFirstBinding"], 0) << "a popup's first document had the binding";
    EXPECT_EQ(r["popupBinding"], 0);
    EXPECT_EQ(r["popupActiveX"], 50) << "a trusted popup has no bridge";
}

// The trusted origins are the browser's reading of the start URL and of
// --trust: the address as one hex number is the dotted one, and a
// backslash before "@" ends the host (the browser loads A of "A\@B").
TEST(PageTrust, TrustedOrigins_AreWhatTheBrowserLoads) {
    Servers& s = Servers::Get();
    const std::string first = vt::test::LoopbackAddress(91, 1);
    const std::string second = vt::test::LoopbackAddress(92, 1);
    // Having ActiveXObject is not enough proof of a bridge, so a page that has it also makes a
    // control and calls it. The race with a timer of 3000 ms turns a call that is never answered
    // into the text "no answer" instead of a missing line. The top page closes 4000 ms after its
    // own report, which leaves the frame time for the same wait.
    const std::string probe = R"PAGE(<!doctype html><html><body>@FRAME@<script>
const st = { origin: self.origin, activeX: typeof ActiveXObject };
(async () => {
  if (st.activeX === "function")
    st.encoded = await Promise.race([new ActiveXObject("Vantorel.PullwireCtrl.1").FnUrlEncode("a b"),
                                     new Promise((res) => setTimeout(() => res("no answer"), 3000))]);
  console.log("@WHO@: " + JSON.stringify(st));
  @THEN@
})();
</script></body></html>)PAGE";
    const std::string top =
        Fill(probe, {{"@FRAME@", "<iframe src=\"" + s.OtherUrl("/ORIGIN/frame.html") + "\"></iframe>"},
                     {"@WHO@", "top"},
                     {"@THEN@", "setTimeout(() => window.close(), 4000);"}});
    WriteAll(s.site() / "ORIGIN/top.html", top);
    // Where "http://FIRST\@SECOND/ORIGIN/top.html" leads on the first server.
    WriteAll(s.site() / ("@" + second) / "ORIGIN/top.html", top);
    WriteAll(s.site() / "ORIGIN/frame.html",
             Fill(probe, {{"@FRAME@", ""}, {"@WHO@", "frame"}, {"@THEN@", ""}}));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool frameTrusted;
    };
    // A browser reads the backslash as a slash, so the second row loads the path
    // /@SECOND/ORIGIN/top.html from the first address. Taking the part after "@" as the host would
    // trust the wrong origin: the top page would lose its bridge and the frame would gain one.
    const Case kCases[] = {
        {"start URL as one hex number", {"http://" + HexHost(first) + "/ORIGIN/top.html"}, false},
        {"backslash before @", {"http://" + first + "\\@" + second + "/ORIGIN/top.html"}, false},
        {"--trust as one hex number",
         {"--trust", "http://" + HexHost(second), "http://" + first + "/ORIGIN/top.html"},
         true},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        PageCase c;
        SKIP_UNLESS_READY(c);
        std::vector<std::string> args = {"--timeout", "60"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        PageRun run = c.Run(args, 90000);
        ASSERT_FALSE(run.killed);
        EXPECT_EQ(run.status, 0) << run.err;
        auto tops = run.Console("top: ");
        auto frames = run.Console("frame: ");
        ASSERT_EQ(tops.size(), 1u) << run.err;
        ASSERT_EQ(frames.size(), 1u) << run.err;
        Json t = Json::parse(tops[0].substr(5)), f = Json::parse(frames[0].substr(7));
        // The browser reports the dotted form in all three cases, however the address was written
        // on the command line.
        EXPECT_EQ(t["origin"], "http://" + first);
        EXPECT_EQ(t["encoded"], "a+b") << t;
        EXPECT_EQ(f["origin"], "http://" + second);
        // The frame is always on the second address, so this checks that an unusual start URL does
        // not widen the trust to it, and that --trust does even in hex form.
        EXPECT_EQ(f["activeX"], k.frameTrusted ? "function" : "undefined") << f;
        if (k.frameTrusted) {
            EXPECT_EQ(f["encoded"], "a+b") << f;
        }
    }
}

// A trusted page inside a frame of an untrusted one gets no bridge, and
// the example page takes a directory from its URL only with a click.
TEST(PageTrust, FramedByUntrusted_NoBridge_ExampleNeedsAClickForItsDir) {
    Servers& s = Servers::Get();
    {
        PageCase c;
        SKIP_UNLESS_READY(c);
        // Three levels: the start origin frames the other origin, which in turn frames a page of
        // the start origin. Only the middle one is foreign.
        WriteAll(s.site() / "FRAMED/top.html",
                 "<!doctype html><html><body><iframe src=\"" + s.OtherUrl("/FRAMED/middle.html") +
                     "\"></iframe><script>setTimeout(() => window.close(), 3000);</script></body></html>");
        WriteAll(s.site() / "FRAMED/middle.html", "<!doctype html><html><body><iframe src=\"" +
                                                      s.Url("/FRAMED/inner.html") +
                                                      "\"></iframe></body></html>");
        WriteAll(s.site() / "FRAMED/inner.html", R"PAGE(<!doctype html><html><body>
<object id="o" classid="clsid:@PULLWIRE@"></object><script>
console.log("inner: " + JSON.stringify({ origin: self.origin, activeX: typeof ActiveXObject, ready: typeof o.ready }));
</script></body></html>)PAGE");
        // The page was written with its placeholder still in it. It is read back and filled in
        // before the browser is started.
        WriteAll(s.site() / "FRAMED/inner.html",
                 Fill(ReadAll(s.site() / "FRAMED/inner.html"), {{"@PULLWIRE@", kPullwireClsid}}));
        PageRun run = c.Run({"--timeout", "30", s.Url("/FRAMED/top.html")}, 60000);
        EXPECT_EQ(run.status, 0) << run.err;
        auto inner = run.Console("inner: ");
        ASSERT_EQ(inner.size(), 1u) << run.err;
        Json j = Json::parse(inner[0].substr(7));
        // Proves that the inner page does have the start origin, so it is the document between
        // them that costs it the bridge.
        EXPECT_EQ(j["origin"], s.Origin());
        EXPECT_EQ(j["activeX"], "undefined");
        EXPECT_EQ(j["ready"], "undefined");
    }
    {
        PageCase c;
        SKIP_UNLESS_READY(c);
        ServeExampleSite("CLICK");
        // Nobody clicks in a headless run, so the page waits until --timeout ends it, which still
        // counts as status 0.
        PageRun run = c.Run({"--timeout", "8", s.Url("/CLICK/install.html?auto=1&dir=C:\\Elsewhere")}, 60000);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.Console("install: Done").empty()) << run.err;
        EXPECT_EQ(run.Console("install: Press Install to install into C:\\Elsewhere").size(), 1u) << run.err;
        EXPECT_FALSE(fs::exists(fs::path(c.RootPath()) / "drive_c/Elsewhere/VIEWER.EXE"));
        // The default folder must be empty as well: the page may not fall back to it when it holds
        // back the folder named in its URL.
        EXPECT_FALSE(fs::exists(fs::path(c.RootPath()) / "drive_c/Program Files/Viewer/VIEWER.EXE"));
        EXPECT_EQ(ReadAll(s.accessLog()).find("/CLICK/BOOT.INF"), std::string::npos);
    }
}

// Calls and assignments right after an <object> is parsed (or written by
// script) make its control first and apply in order; a sandboxed document
// of the trusted URL gets no bridge at all; deliver lines show a long
// string's length and start.
TEST(PageApi, EarlyCallsMakeTheControl_SandboxedGetsNothing_LongStringsPrintedShort) {
    Servers& s = Servers::Get();
    std::string body;
    // Grows by ten characters until it reaches 1 MiB, so it ends at 1048580 bytes. The later
    // checks go by body.size() and not by a round number.
    while (body.size() < (1u << 20))
        body += "0123456789";
    WriteAll(s.site() / "EARLY/LONG.TXT", body);
    const std::string probe = R"PAGE(<!doctype html><html><body><script>
const st = { origin: self.origin, activeX: typeof ActiveXObject };
if (parent !== window) parent.postMessage(st, "*");
else { console.log("sandboxed: " + JSON.stringify(st)); window.close(); }
</script></body></html>)PAGE";
    // The same page is opened in two ways: in an iframe with a sandbox attribute, where it posts
    // to its parent, and as the top document from /CSP/, where no frame attribute is involved and
    // it prints its report itself.
    WriteAll(s.site() / "EARLY/probe.html", probe);
    WriteAll(s.site() / "CSP/probe.html", probe);
    // The first script runs during parsing and does not wait for ready: it calls a control, sets
    // properties on both sides of that call and uses an object added by document.write. The values
    // are read back only after ready, to show that nothing done early was lost. The message
    // listener is set before the iframe is parsed, so the frame's report cannot come too soon.
    WriteAll(s.site() / "EARLY/early.html",
             Fill(R"PAGE(<!doctype html><html><body>
<object id="Req" classid="clsid:@PULLWIRE@"></object>
<object id="Nobody" classid="clsid:01234567-89AB-CDEF-0123-456789ABCDEF"></object>
<script>
const out = {};
let early, nobody;
try {
  nobody = Nobody.async.Anything(1).then(() => "resolved", (e) => e.hex);
  document.write('<object id="Written" classid="clsid:@PULLWIRE@"></object>');
  out.written = Written.FnUrlEncode("c&d");
  Req.AutoProgress = false;
  Req.note = "kept";
  early = Req.FnUrlEncode("a b");
  Req.UseWinsock = false;
  out.earlyType = typeof Req.FnUrlEncode;
} catch (e) { out.threw = String(e); }
const framed = new Promise((res) => addEventListener("message", (e) => res(e.data)));
Req.ready.then(async () => {
  out.autoProgress = Req.AutoProgress;
  out.useWinsock = Req.UseWinsock;
  out.note = Req.note;
  out.encoded = await early;
  out.unknownLater = typeof Req.NoSuchMember;
  out.nobody = await nobody;
  out.nobodyLater = typeof Nobody.Anything;
  out.framed = await framed;
  const done = new Promise((res) => { Req.onDone = (e) => res(e.detail.pbstrData.length); });
  await Req.SendRequest(1, "@LONG@", "", "", { value: "" }, { value: 0 });
  out.long = await done;
  console.log("result: " + JSON.stringify(out));
  window.close();
}).catch((e) => { console.log("result: " + JSON.stringify({ failure: String(e && e.stack || e) })); window.close(); });
</script>
<iframe sandbox="allow-scripts" src="/EARLY/probe.html"></iframe>
</body></html>)PAGE",
                  {{"@PULLWIRE@", kPullwireClsid}, {"@LONG@", s.Url("/EARLY/LONG.TXT")}}));
    {
        PageCase c;
        SKIP_UNLESS_READY(c);
        PageRun run = c.Run({"--timeout", "60", s.Url("/EARLY/early.html")}, 90000);
        ASSERT_FALSE(run.killed);
        EXPECT_EQ(run.status, 0) << run.err;
        Json r = run.Result();
        ASSERT_TRUE(r.is_object()) << run.err;
        ASSERT_FALSE(r.contains("failure")) << r["failure"];
        // The early calls sit in a try block that stores the error in threw, so a call that throws
        // because its control was not there yet shows up here and not as a script error.
        EXPECT_FALSE(r.contains("threw")) << r["threw"];
        EXPECT_EQ(r["earlyType"], "function");
        EXPECT_EQ(r["autoProgress"], false);
        EXPECT_EQ(r["useWinsock"], false);
        // note is not a member of the control. It has to stay on the object as an ordinary script
        // property and survive the making of the control.
        EXPECT_EQ(r["note"], "kept");
        EXPECT_EQ(r["encoded"], "a+b");
        EXPECT_EQ(r["written"], "c%26d");
        EXPECT_EQ(r["unknownLater"], "undefined");
        // An early call on an object that cannot be made rejects with why.
        EXPECT_EQ(r["nobody"], "0x80040154");
        EXPECT_EQ(r["nobodyLater"], "undefined");
        // "null" is how a browser writes an opaque origin. The frame was loaded from the start
        // URL's server, so it is the sandbox that sets it apart.
        EXPECT_EQ(r["framed"]["origin"], "null");
        EXPECT_EQ(r["framed"]["activeX"], "undefined");
        EXPECT_EQ(r["long"], body.size());
        Json printed;
        // Takes the detail of the Done event. The page received the full text, as the length check
        // above shows; only the printed copy is shortened, to its length and its first 200
        // characters.
        for (const Json& e : run.All("deliver"))
            if (e.value("name", "") == "Done")
                printed = e["detail"]["pbstrData"];
        EXPECT_EQ(printed, Json({{"length", body.size()}, {"start", body.substr(0, 200)}})) << printed;
    }
    {
        PageCase c;
        SKIP_UNLESS_READY(c);
        PageRun run = c.Run({"--timeout", "20", s.Url("/CSP/probe.html")}, 60000);
        EXPECT_EQ(run.status, 0) << run.err;
        auto lines = run.Console("sandboxed: ");
        ASSERT_EQ(lines.size(), 1u) << run.err;
        Json j = Json::parse(lines[0].substr(11));
        // Confirms that the document really was sandboxed. Without that, the missing bridge
        // checked next could have some other cause.
        EXPECT_EQ(j["origin"], "null");
        EXPECT_EQ(j["activeX"], "undefined");
    }
}

}  // namespace
