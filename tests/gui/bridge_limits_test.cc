// What the application's own page can send, sent carelessly or on purpose:
// values nested too deep, bodies far too large, and texts that try to
// flood or forge the log. The host answers each with a clear text and
// goes on; the real page in the real window.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "base/text.h"
#include "host_process.h"

namespace vorla {
namespace {

using testing_support::Host;

// A script expression: a direct call from the page with a body made as
// text (a value this deep cannot be made by JSON.stringify), resolving to
// the reply's text.
std::string post(const std::string& command, const std::string& body_expression) {
  return "fetch('ipc://localhost/' + encodeURIComponent('" + command +
         "'), {method: 'POST', headers: {'Content-Type': 'application/json'}, body: " + body_expression +
         "}).then(r => r.text())";
}

class DeepValue : public ::testing::TestWithParam<const char*> {};

TEST_P(DeepValue, IsRefusedWithItsTextAndTheHostLives) {
  Host host;
  const std::string deep = "'['.repeat(100000) + ']'.repeat(100000)";
  host.eval_and_log("deep", post(GetParam(), "'{\"event\":\"test://deep\",\"target\":\"main\",\"payload\":' + " + deep +
                                                 " + ',\"line\":' + " + deep + " + ',\"effects\":' + " + deep + " + '}'"));
  EXPECT_TRUE(host.wait_for_log(
      "ui: deep: {\"ok\":\"\\\"invalid JSON payload: nested deeper than 128 levels\\\"\"}"))
      << host.log();
  host.eval_and_log("alive", "__WEFT__.core.invoke('shell_args').then(() => 'yes')");
  EXPECT_TRUE(host.wait_for_log("ui: alive: {\"ok\":\"yes\"}")) << host.log();
  EXPECT_FALSE(host.wait_exit(std::chrono::milliseconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Commands, DeepValue,
                         ::testing::Values("plugin:event|emit", "plugin:event|emit_to", "ui_log",
                                           "player_set_enhance", "player_set_volume"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(DeepValue, NestingWithinTheLimitStillArrives) {
  Host host;
  host.send({"js __WEFT__.event.listen('test://deep', e => { let d = 0, v = e.payload; "
             "while (Array.isArray(v)) { d++; v = v[0]; } __WEFT__.core.invoke('ui_log', {line: 'depth ' + d}); })"
             ".then(() => __WEFT__.core.invoke('ui_log', {line: 'listening'}))"});
  ASSERT_TRUE(host.wait_for_log("ui: listening")) << host.log();
  // 127 levels of payload inside the body's own object.
  host.eval_and_log("emit", post("plugin:event|emit", "'{\"event\":\"test://deep\",\"payload\":' + '['.repeat(127) + "
                                                      "']'.repeat(127) + '}'"));
  EXPECT_TRUE(host.wait_for_log("ui: depth 127")) << host.log();
}

TEST(HugeBody, IsRefusedWhileOtherCallsGoOn) {
  Host host;
  // Three 50 MB bodies (an inline command, a task, a built-in), then small
  // calls behind them; all settle, the huge ones with the limit's text.
  host.send({"js window.big = '{\"line\":\"' + 'a'.repeat(50 * 1024 * 1024) + '\",\"event\":\"x\",\"volume\":1}'; "
             "__WEFT__.core.invoke('ui_log', {line: 'ready'})"});
  ASSERT_TRUE(host.wait_for_log("ui: ready")) << host.log();
  host.send({"js const t0 = performance.now(); "
             "const huge = c => fetch('ipc://localhost/' + encodeURIComponent(c), {method: 'POST', "
             "headers: {'Content-Type': 'application/json'}, body: big}).then(r => r.text()); "
             "const small = Array.from({length: 20}, () => __WEFT__.core.invoke('shell_args')); "
             "Promise.all([huge('ui_log'), huge('player_set_volume'), huge('plugin:event|emit'), ...small])"
             ".then(r => __WEFT__.core.invoke('ui_log', {line: 'huge: ' + JSON.stringify(r.slice(0, 3)) + "
             "' small: ' + r.slice(3).filter(v => v && 'autoplay' in v).length + ' in ' + "
             "Math.round(performance.now() - t0) + ' ms'}))"});
  const std::string text = "\\\"request body too large: the limit is 1048576 bytes\\\"";
  ASSERT_TRUE(host.wait_for_log("ui: huge: ", std::chrono::seconds(60))) << host.log();
  auto line = host.log_lines_with("ui: huge: ").front();
  EXPECT_NE(line.find("[\"" + text + "\",\"" + text + "\",\"" + text + "\"] small: 20 in "), std::string::npos) << line;
  // A body just within the limit is read whole.
  host.eval_and_log("near", "__WEFT__.core.invoke('ui_log', {line: 'near ' + 'b'.repeat(1000000)})");
  EXPECT_TRUE(host.wait_for_log("ui: near " + std::string(395, 'b') + "\n")) << host.log().substr(0, 2000);
}

// Every kind of body a page can hand to fetch, XMLHttpRequest or
// sendBeacon, from the page itself, a frame or a worker, Blobs and forged
// bodies among them: each call settles once, the host reads only bodies of
// text or bytes (WebKit ends the process when it is asked for a Blob's), and
// it stays up to answer the next call.
struct BodyCase {
  const char* name;
  // A script expression that makes one call and resolves to what the page
  // saw of its answer.
  std::string call;
  std::string seen;  // what the page must see
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodyKinds : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyKinds, EachCallSettlesOnceAndTheHostLives) {
  Host host;
  host.eval_and_log("call", GetParam().call);
  ASSERT_TRUE(host.wait_for_log("ui: call: ", std::chrono::seconds(40))) << host.log();
  host.eval_and_log("after", "__WEFT__.core.invoke('shell_args').then(a => 'autoplay' in a)");
  ASSERT_TRUE(host.wait_for_log("ui: after: {\"ok\":true}")) << host.log();
  auto lines = host.log_lines_with("ui: call: ");
  ASSERT_EQ(lines.size(), 1u) << host.log();
  EXPECT_NE(lines[0].find(GetParam().seen), std::string::npos) << lines[0];
  EXPECT_FALSE(host.wait_exit(std::chrono::milliseconds(10)));
}

// The answer as the page reads it: its status and text.
std::string text_of(const std::string& request) {
  return request + ".then(async r => r.status + ' ' + await r.text())";
}

std::string post_body(const std::string& command, const std::string& body, const std::string& options = "") {
  return text_of("fetch('ipc://localhost/" + command + "', {method: 'POST', body: " + body + options + "})");
}

// An XMLHttpRequest's answer.
std::string xhr_with(const std::string& command, const std::string& body) {
  return "new Promise(done => { const x = new XMLHttpRequest(); x.open('POST', 'ipc://localhost/" + command +
         "'); x.onloadend = () => done(x.status + ' ' + x.responseText); x.send(" + body + "); })";
}

// The same call from a frame of the page and from a worker.
std::string from_frame(const std::string& call) {
  return "new Promise(done => { const f = document.createElement('iframe'); document.body.appendChild(f); "
         "const w = f.contentWindow; done(w.eval(" + debug_quote(call) + ")); })";
}

std::string from_worker(const std::string& call) {
  return "new Promise(done => { const w = new Worker(URL.createObjectURL(new Blob([" +
         debug_quote("Promise.resolve().then(() => " + call + ").then(v => postMessage(v), e => postMessage(String(e)))") +
         "], {type: 'text/javascript'}))); w.onmessage = e => done(e.data); })";
}

const std::string kRefused = "400 \\\"request body not read: commands take a text or byte body";
const std::string kBlob = "new Blob(['{}'])";

INSTANTIATE_TEST_SUITE_P(
    Pages, BodyKinds,
    ::testing::Values(
        BodyCase{"Blob", post_body("shell_args", kBlob), kRefused},
        BodyCase{"BlobToAnInlineCommand", post_body("ui_log", "new Blob(['{\"line\":\"from a blob\"}'])"), kRefused},
        BodyCase{"JsonBlob", post_body("ui_log", "new Blob(['{\"line\":\"typed\"}'], {type: 'application/json'})"),
                 kRefused},
        BodyCase{"TwoMebibyteBlob",
                 post_body("ui_log", "new Blob(['{\"line\":\"' + 'x'.repeat(2 * 1024 * 1024) + '\"}'])"), kRefused},
        BodyCase{"EmptyBlob", post_body("shell_args", "new Blob([])"), kRefused},
        BodyCase{"BytesBlob",
                 post_body("player_thumbnail", "new Blob([new Uint8Array(16)], {type: 'application/octet-stream'})"),
                 kRefused},
        BodyCase{"SlicedBlob", post_body("shell_args", "new Blob(['xx{}yy', new Blob(['z'])]).slice(2, 4)"), kRefused},
        BodyCase{"File", post_body("shell_args", "new File(['{}'], 'args.json', {type: 'application/json'})"), kRefused},
        BodyCase{"FormDataWithAFile",
                 post_body("shell_args", "(() => { const f = new FormData(); f.append('a', new File(['{}'], 'a.json')); "
                                         "return f; })()"),
                 kRefused},
        BodyCase{"RequestWithABlob",
                 text_of("fetch(new Request('ipc://localhost/shell_args', {method: 'POST', body: " + kBlob + "}))"),
                 kRefused},
        BodyCase{"ReadableStream",
                 post_body("shell_args", "new ReadableStream({start(c) { c.enqueue(new TextEncoder().encode('{}')); "
                                         "c.close(); }})", ", duplex: 'half'"),
                 "NotSupportedError"},
        BodyCase{"XhrWithABlob", xhr_with("ui_log", "new Blob(['{\"line\":\"xhr\"}'])"), kRefused},
        BodyCase{"XhrWithAFile", xhr_with("shell_args", "new File(['{}'], 'a.json')"), kRefused},
        // WebKit sends beacons over HTTP(S) only.
        BodyCase{"BeaconWithABlob",
                 "navigator.sendBeacon('ipc://localhost/ui_log', new Blob(['{\"line\":\"beacon\"}'], "
                 "{type: 'application/json'}))",
                 "Beacons can only be sent over HTTP(S)"},
        BodyCase{"BlobFromAFrame", from_frame(post_body("shell_args", kBlob)), kRefused},
        BodyCase{"BlobFromAWorker", from_worker(post_body("shell_args", kBlob)), kRefused},
        // Forgeries: a Blob that passes for bytes, a replaced JSON.stringify,
        // and a body that is text when looked at and a Blob when sent.
        BodyCase{"BlobPassingForBytes",
                 "(() => { Object.defineProperty(ArrayBuffer, Symbol.hasInstance, {value: () => true}); "
                 "const b = new Blob(['{}']); b[Symbol.toStringTag] = 'ArrayBuffer'; "
                 "const stringify = JSON.stringify; JSON.stringify = () => new Blob(['{}']); "
                 "const call = __WEFT__.core.invoke('shell_args', b); JSON.stringify = stringify; "
                 "return call.then(a => 'args ' + ('autoplay' in a)); })()",
                 "{\"ok\":\"args true\"}"},
        BodyCase{"BlobWithAPlainPrototype",
                 "__WEFT__.core.invoke('shell_args', Object.setPrototypeOf(new Blob(['{}']), Object.prototype))"
                 ".then(a => 'args ' + ('autoplay' in a))",
                 "{\"ok\":\"args true\"}"},
        BodyCase{"BlobWithTheBytesPrototype",
                 "__WEFT__.core.invoke('shell_args', Object.setPrototypeOf(new Blob(['{}']), ArrayBuffer.prototype))"
                 ".then(a => 'args ' + ('autoplay' in a))",
                 "{\"ok\":\"args true\"}"},
        // Bytes stay bytes whatever their prototype claims.
        BodyCase{"BytesWithAPlainPrototype",
                 "__WEFT__.core.invoke('ui_log', Object.setPrototypeOf(new TextEncoder().encode('{}'), "
                 "Object.prototype))",
                 "used a bytes payload"},
        BodyCase{"BodyThatTurnsIntoABlob",
                 text_of("(() => { let reads = 0; return fetch('ipc://localhost/shell_args', {method: 'POST', "
                         "get body() { return reads++ ? new Blob(['{}']) : '{}'; }}); })()"),
                 "{\"ok\":\"200 {\\\"autoplay\\\":null"},
        // Text and bytes from the page itself are read as before.
        BodyCase{"Text", post_body("ui_log", "'{\"line\":\"text body\"}'"), "{\"ok\":\"200 null\"}"},
        BodyCase{"Bytes", post_body("shell_args", "new TextEncoder().encode('{}')"), "{\"ok\":\"200 {\\\"autoplay\\\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every line of the log is short and is one of the host's own: its stamp
// is the host's clock, never a page's forged one.
void expect_only_host_lines(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
    // The window tree that the host writes when it makes the video
    // surface continues over indented lines.
    if (line.starts_with("  ")) continue;
    EXPECT_TRUE(line.size() > 11 && line[0] == '[' && line[9] == ']') << line.substr(0, 200);
    EXPECT_NE(line.find("] forged"), 9u) << line.substr(0, 200);
  }
}

TEST(EchoedInput, IsCutInRepliesAndEscapedInTheLog) {
  Host host;
  host.eval_and_log("track", "__WEFT__.core.invoke('player_select_track', {type: 'x'.repeat(900000)})");
  host.eval_and_log("volume", "__WEFT__.core.invoke('player_set_volume', {volume: 'v'.repeat(900000)})");
  host.eval_and_log("name", "__WEFT__.core.invoke('n'.repeat(5000), {})");
  host.eval_and_log("crop", "__WEFT__.core.invoke('player_set_framing', {crop: 'c'.repeat(900000)})");
  ASSERT_TRUE(host.wait_for_log("ui: crop: ")) << host.log().substr(0, 4000);
  const std::string cut = "\xE2\x80\xA6";
  EXPECT_TRUE(host.wait_for_log("ui: track: {\"err\":\"unknown track type " + std::string(80, 'x') + cut + "\"}"));
  EXPECT_TRUE(host.wait_for_log("ui: volume: {\"err\":\"invalid args `volume` for command `player_set_volume`: "
                                "invalid type: string \\\"" + std::string(80, 'v') + cut + "\\\", expected f64\"}"));
  EXPECT_TRUE(host.wait_for_log("ui: name: {\"err\":\"Command " + std::string(80, 'n') + cut + " not found\"}"));

  // Line breaks and other control characters from the page, in ui_log, a
  // thumbnail URL and a media URL, stay inside their own line.
  host.eval_and_log("log", "__WEFT__.core.invoke('ui_log', {line: 'a\\n[   0.001] forged\\r\\u001b[2Jz'})");
  ASSERT_TRUE(host.wait_for_log("ui: log: ")) << host.log();
  EXPECT_TRUE(host.wait_for_log("ui: a\\n[   0.001] forged\\r\\u{1b}[2Jz\n")) << host.log();
  host.eval_and_log("thumbs", "__WEFT__.core.invoke('player_thumbs_open', {url: 'http://127.0.0.1:1/x\\n"
                              "[   0.002] forged thumbs\\u0000' + 'u'.repeat(900000)})");
  ASSERT_TRUE(host.wait_for_log("ui: thumbs: ")) << host.log().substr(0, 4000);
  // The error quotes the address, cut to its server like every other.
  ASSERT_TRUE(host.wait_for_log("thumbs: NUL byte in http://127.0.0.1:1/\u2026\\n[   0.002] forged thumbs"))
      << host.log().substr(0, 4000);
  host.eval_and_log("load", "__WEFT__.core.invoke('player_load', {url: 'http://' + 'h'.repeat(900000) + "
                            "'\\n[   0.003] forged load'})");
  ASSERT_TRUE(host.wait_for_log("ui: load: ", std::chrono::seconds(40))) << host.log().substr(0, 4000);
  EXPECT_TRUE(host.wait_for_log("player: load " + std::string(80, 'h') + cut + "/" + cut)) << host.log().substr(0, 4000);
  // libmpv's own complaint about the address, if it makes one in time.
  host.wait_for_log("mpv[", std::chrono::seconds(3));
  host.eval_and_log("end", "Promise.resolve(1)");
  ASSERT_TRUE(host.wait_for_log("ui: end: "));
  auto log = host.log();
  EXPECT_LT(log.size(), 64u * 1024) << log.substr(0, 4000);
  expect_only_host_lines(log);
}

}  // namespace
}  // namespace vorla
