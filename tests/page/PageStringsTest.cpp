// Long strings between the controls and page script: they skip the
// protocol's JSON text and reach the page as fetched bodies, a body of the
// request control as one byte a character, anything else the code page has
// no byte for as UTF-16. Either way the page must get every character.
#include <gtest/gtest.h>

#include "page/PageSupport.h"

namespace {

using namespace page_test;

const char kPullwireClsid[] = "44647156-2375-46F3-9363-EC193D7B9044";

const char kPage[] = R"PAGE(<!doctype html><html><body>
<object id="Req" classid="clsid:@PULLWIRE@"></object>
<script>
function fnv(t) { let h = 0x811c9dc5; for (let i = 0; i < t.length; i++) { h ^= t.charCodeAt(i); h = Math.imul(h, 0x01000193) >>> 0; } return h >>> 0; }
(async () => {
  await Req.ready;
  const out = {};
  const done = new Promise((resolve) => Req.addEventListener("Done", (e) => resolve(e.detail)));
  await Req.SendRequest(1, "@BODY@", "", "", { value: "" }, { value: 0 });
  const d = await done;
  const seen = new Set();
  for (let i = 0; i < d.pbstrData.length; i++) seen.add(d.pbstrData.charCodeAt(i));
  out.body = [d.lError, d.pbstrData.length, fnv(d.pbstrData), seen.size];
  // Characters the code page has no byte for (a CJK one, a surrogate pair)
  // among ones it has, NUL included, in a holder long enough to come back
  // as a fetched body.
  const unit = "A\u4e2d\ud83d\ude00\u0000\u20ac\u00ff\u0081";
  let s = "";
  while (s.length < 600000) s += unit;
  const h = { value: s };
  await Req.FnUrlEncode(h);
  out.holder = [h.value.length, h.value === s, fnv(h.value) === fnv(s)];
  console.log("result: " + JSON.stringify(out));
  window.close();
})().catch((e) => { console.log("result: " + JSON.stringify({ failure: String(e && e.stack || e) })); window.close(); });
</script></body></html>)PAGE";

// A 32 MiB body with every byte value, in a pattern that is not periodic in
// the transport's reads, reaches the Done handler as the very characters
// the code page gives those bytes, all 256 of them; and a holder's string
// of characters outside the code page comes back unchanged.
TEST(PageStrings, LongBodyOfEveryByteValueAndOtherCharacters_ArriveIntact) {
    PageCase c;
    if (!c.skip.empty())
        GTEST_SKIP() << c.skip;
    Servers& s = Servers::Get();
    const size_t kBody = 32u << 20;
    const std::string body = Pattern(kBody);
    WriteAll(s.site() / "STRINGS/BODY.BIN", body);
    WriteAll(s.site() / "STRINGS/strings.html",
             Fill(kPage, {{"@PULLWIRE@", kPullwireClsid}, {"@BODY@", s.Url("/STRINGS/BODY.BIN")}}));
    PageRun run = c.Run({"--timeout", "120", s.Url("/STRINGS/strings.html")}, 150000);
    ASSERT_FALSE(run.killed) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    Json r = run.Result();
    ASSERT_TRUE(r.is_object()) << run.err;
    ASSERT_FALSE(r.contains("failure")) << r["failure"];
    EXPECT_EQ(r["body"][0], 0);
    EXPECT_EQ(r["body"][1], kBody);
    EXPECT_EQ(r["body"][2].get<uint32_t>(), Fnv(AnsiToUtf16(body)));
    EXPECT_EQ(r["body"][3], 256);
    EXPECT_EQ(r["holder"], Json::array({600000, true, true}));
}

}  // namespace
