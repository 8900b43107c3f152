/*
 * Starts the real host in each test, makes its page or a loopback page call into it, and checks
 * the replies that come back. The application's page reports through the host's log, where
 * `eval_and_log` leaves a "ui: <tag>: " line holding {"ok":...} or {"err":...}. Pages that may not
 * log report by requesting a path from the test's own server. A wait on one of these traces comes
 * before any check that something did not happen. Where a server is used it is declared before the
 * host, so it is destroyed after it and can answer until the host is gone.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <thread>

#include "host_process.h"
#include "http_server.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::HttpServer;

// Pages report through requests to the test's server: waits for one.
bool server_saw(const HttpServer& server, const std::string& target) {
  // Polls 400 times with 50 ms pauses, so it gives up after about 20 seconds. The target must
  // match exactly, percent-encoding included.
  for (int i = 0; i < 400; ++i) {
    for (const auto& t : server.targets())
      if (t == target) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Bridge, CallsResolveOrRejectWithTheirText) {
  Host host;
  host.eval_and_log("args", "__WEFT__.core.invoke('shell_args')");
  host.eval_and_log("unknown", "__WEFT__.core.invoke('no_such_command', {})");
  host.eval_and_log("acl", "__WEFT__.window.maximize()");
  host.eval_and_log("minimize", "__WEFT__.window.minimize()");
  // The number 7 stands where the command wants a string, so the refusal has to name the argument,
  // the command and the type it found.
  host.eval_and_log("badarg", "__WEFT__.core.invoke('ui_log', {line: 7})");
  host.eval_and_log("builtin", "__WEFT__.core.invoke('plugin:menu|new')");
  // A plain `fetch` is a GET. The reply body is itself JSON text with its own quotes, and logging
  // it as a string encodes it again, hence the escaped quotes in the expected line.
  host.eval_and_log("get", "fetch('ipc://localhost/shell_args').then(r => r.text())");
  ASSERT_TRUE(host.wait_for_log("ui: builtin:")) << host.log();
  // The application's own page, once admitted, learns how to call.
  EXPECT_TRUE(host.wait_for_log("ui: get: {\"ok\":\"\\\"commands are sent as POST requests\\\"\"}")) << host.log();
  EXPECT_TRUE(host.wait_for_log("ui: args: {\"ok\":{\"autoplay\":null,\"start\":null,\"panscan\":null,\"zoom\":null}}"));
  EXPECT_TRUE(host.wait_for_log("ui: unknown: {\"err\":\"Command no_such_command not found\"}"));
  EXPECT_TRUE(host.wait_for_log("ui: acl: {\"err\":\"Command plugin:window|maximize not allowed by ACL\"}"));
  EXPECT_TRUE(host.wait_for_log("ui: minimize: {\"ok\":null}"));
  EXPECT_TRUE(host.wait_for_log(
      "ui: badarg: {\"err\":\"invalid args `line` for command `ui_log`: invalid type: integer `7`, expected a string\"}"));
  EXPECT_TRUE(host.wait_for_log("ui: builtin: {\"err\":\"plugin:menu|new is not available in this host\"}"));
}

// The page can send any JSON text, repeated keys included; the command
// sees the text as sent, not only the parsed arguments.
TEST(Bridge, ARepeatedKeyOfAReleaseReachesTheCommand) {
  Host host;
  // The body is written by hand because a JavaScript object literal would keep only the last `url`
  // before it was turned into JSON, and the repeated key would never leave the page.
  host.eval_and_log("dup",
                    "fetch('ipc://localhost/update_download', {method: 'POST', headers: {'Content-Type': "
                    "'application/json'}, body: '{\"release\":{\"version\":\"0.1.39\",\"url\":\"https://a.example/"
                    "x\",\"url\":\"https://b.example/y\",\"size\":1,\"sha256\":\"00\",\"signature\":\"AA==\"}}'})"
                    ".then(r => r.text())");
  ASSERT_TRUE(host.wait_for_log("ui: dup:")) << host.log();
  // One call must give one answer; a second line under this tag would mean the call was settled
  // twice.
  EXPECT_EQ(host.log_lines_with("ui: dup:").size(), 1u);
  EXPECT_NE(host.log_lines_with("ui: dup:").at(0).find(
                "invalid args `release` for command `update_download`: duplicate field `url`"),
            std::string::npos)
      << host.log();
}

TEST(Bridge, EventsReachListenersUntilTheyUnlisten) {
  Host host;
  // "listening" is logged only once the `listen` promise has resolved and its unlisten function is
  // stored in `window.__unlisten`, which the later script calls.
  host.send({"js window.__seen = []; __WEFT__.event.listen('test://ping', e => { __seen.push(e.payload); "
             "__WEFT__.core.invoke('ui_log', {line: 'got ' + JSON.stringify(e.payload)}); })"
             ".then(un => { window.__unlisten = un; __WEFT__.core.invoke('ui_log', {line: 'listening'}); })"});
  // Emitting before the listener is registered could lose the first event, so the test waits here.
  ASSERT_TRUE(host.wait_for_log("ui: listening")) << host.log();
  host.send({"js __WEFT__.event.emit('test://ping', {n: 1})"});
  EXPECT_TRUE(host.wait_for_log("ui: got {\"n\":1}")) << host.log();
  // Each step is chained on the one before: unlisten, emit again, then log the count. `__seen`
  // holds {n: 1} from the first emit, so a length of 1 shows that the second payload was not
  // added.
  host.send({"js __unlisten().then(() => __WEFT__.event.emit('test://ping', {n: 2}))"
             ".then(() => __WEFT__.core.invoke('ui_log', {line: 'after ' + __seen.length}))"});
  EXPECT_TRUE(host.wait_for_log("ui: after 1")) << host.log();
  EXPECT_EQ(host.log().find("got {\"n\":2}"), std::string::npos);
}

TEST(Bridge, RemotePagesReachNothing) {
  // The page tries three routes: the interface object with an application command, a built-in
  // window command, and a direct POST. Success is reported as 'resolved', so a call that got
  // through gives a different target and the wait for the refusal fails.
  const char* page = R"(<!doctype html><title>remote</title><script>
    const report = (k, v) => fetch('/report?' + k + '=' + encodeURIComponent(v));
    const weft = window.__WEFT__;
    weft.core.invoke('ui_log', {line: 'from remote'}).then(() => report('own', 'resolved'), e => report('own', e));
    weft.window.minimize().then(() => report('builtin', 'resolved'), e => report('builtin', e));
    fetch('ipc://localhost/shell_args', {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json'}})
      .then(r => r.text()).then(t => report('direct', t), e => report('direct', 'failed'));
  </script>)";
  // The same page answers every path, the /report requests too. That does no harm, since the
  // script ignores those replies and the test reads only the requested targets.
  HttpServer server([&](const HttpRequest&) { return HttpResponse{200, "text/html", page}; });
  Host host;
  ASSERT_TRUE(host.wait_for_log("ctl: polling"));
  host.send({"js location.href = '" + server.url("/remote.html") + "'"});
  // `encodeURIComponent` turns a space into %20, a colon into %3A and a bar into %7C, so the
  // expected targets are spelled that way.
  EXPECT_TRUE(server_saw(server, "/report?own=Command%20ui_log%20not%20allowed%20by%20ACL"));
  EXPECT_TRUE(server_saw(server, "/report?builtin=Command%20plugin%3Awindow%7Cminimize%20not%20allowed%20by%20ACL"));
  // The direct reply is read as raw text, so the JSON quotes around the message remain and appear
  // as %22; `invoke` rejects with the bare message.
  EXPECT_TRUE(server_saw(server, "/report?direct=%22Command%20shell_args%20not%20allowed%20by%20ACL%22"));
  // Checked after the reports, when the `ui_log` call has already been answered: a line it had
  // written would be in the log by now.
  EXPECT_EQ(host.log().find("from remote"), std::string::npos);
}

TEST(Bridge, TheAddonConfigureWindowCannotCallTheHost) {
  const char* page = R"(<!doctype html><title>addon</title><script>
    const report = (k, v) => fetch('/report?' + k + '=' + encodeURIComponent(v));
    __WEFT__.core.invoke('shell_args').then(() => report('own', 'resolved'), e => report('own', e));
    __WEFT__.core.invoke('plugin:window|minimize').then(() => report('builtin', 'resolved'), e => report('builtin', e));
  </script>)";
  HttpServer server([&](const HttpRequest&) { return HttpResponse{200, "text/html", page}; });
  Host host;
  // The application's page may open this window, as the ok reply shows; the refusals below concern
  // the page loaded inside it.
  host.eval_and_log("configure", "__WEFT__.core.invoke('addon_configure', {url: '" + server.url("/addon.html") + "'})");
  ASSERT_TRUE(host.wait_for_log("ui: configure: {\"ok\":null}")) << host.log();
  EXPECT_TRUE(server_saw(server, "/report?own=Command%20shell_args%20not%20allowed%20by%20ACL"));
  EXPECT_TRUE(server_saw(server, "/report?builtin=Command%20plugin%3Awindow%7Cminimize%20not%20allowed%20by%20ACL"));
}

TEST(Bridge, TaskCommandsSettleInTheOrderTheyFinish) {
  // file_id waits for a slow loopback server; pavix_settings answers at
  // once although it was called second.
  HttpServer server([](const HttpRequest&) {
    // This delay holds `file_id` back long enough for the second call to overtake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return HttpResponse{404, "text/plain", "no"};
  });
  Host host;
  // A task first, so that an idle worker thread is waiting: the two calls
  // must still run side by side.
  host.eval_and_log("warm", "__WEFT__.core.invoke('pavix_settings')");
  ASSERT_TRUE(host.wait_for_log("ui: warm: "));
  // Both outcomes of `file_id` log the same line, because only the moment it settles matters here,
  // not what it makes of the 404.
  host.send({"js const log = l => __WEFT__.core.invoke('ui_log', {line: l}); "
             "__WEFT__.core.invoke('file_id', {url: '" + server.url("/slow.mkv") + "'}).then(() => log('settled file_id'), "
             "() => log('settled file_id')); "
             "__WEFT__.core.invoke('pavix_settings').then(v => log('settled pavix_settings ' + JSON.stringify(v)))"});
  ASSERT_TRUE(host.wait_for_log("ui: settled file_id")) << host.log();
  // The log is copied once `file_id` has settled, so a `pavix_settings` line missing from it means
  // that call did not finish first. The offsets then compare the order of the two lines.
  auto log = host.log();
  auto fast = log.find("ui: settled pavix_settings null");
  ASSERT_NE(fast, std::string::npos) << log;
  EXPECT_LT(fast, log.find("ui: settled file_id"));
}

// A large body is read on a worker while small ones run at once; each
// call still runs in the order the page sent it.
TEST(Bridge, CallsRunInTheOrderTheyWereSent) {
  Host host;
  // The 300000-character lines alternate with short ones, so a small call that overtook a large
  // one would change the sequence. "order done" is sent only after the last large call has
  // resolved.
  host.send({"js const log = l => __WEFT__.core.invoke('ui_log', {line: l}); "
             "log('order large ' + 'x'.repeat(300000)); log('order small 1'); "
             "log('order large ' + 'y'.repeat(300000)); log('order small 2'); "
             "log('order large ' + 'z'.repeat(300000)).then(() => log('order done'))"});
  ASSERT_TRUE(host.wait_for_log("ui: order done")) << host.log().substr(0, 2000);
  std::string seen;
  for (const auto& line : host.log_lines_with("ui: order ")) {
    // "ui: order " is 10 characters long, so `at` points just past it. For "large xxx..." the next
    // space is 5 further on, and 5 + 2 keeps "large x". "done" has no space after it: the length
    // wraps to a huge value and `substr` stops at the end of the line.
    auto at = line.find("ui: order ") + 10;
    seen += line.substr(at, line.find(' ', at) - at + 2) + "|";
  }
  EXPECT_EQ(seen, "large x|small 1|large y|small 2|large z|done|");
}

// The page's own window closed by one of its calls, while another window
// keeps the run going: the view goes while the engine is still answering
// it, and the host must live on until it is asked to end.
TEST(Bridge, APageThatClosesItsOwnWindowLeavesTheHostRunning) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{200, "text/html", "<!doctype html><p>addon"}; });
  Host host;
  // This second window is what keeps the run going after the main one closes.
  host.eval_and_log("configure", "__WEFT__.core.invoke('addon_configure', {url: '" + server.url("/addon.html") + "'})");
  ASSERT_TRUE(host.wait_for_log("ui: configure: {\"ok\":null}")) << host.log();
  host.send({"js const log = l => __WEFT__.core.invoke('ui_log', {line: l}); "
             "log('closing'); __WEFT__.window.close(); log('after close')"});
  ASSERT_TRUE(host.wait_for_log("ui: closing")) << host.log();
  // The pause lets the window go before the next script is tried; its error then proves that the
  // main window is gone while control lines are still being served.
  host.send({"sleep 1000", "js 1"});
  EXPECT_TRUE(host.wait_for_log("ctl: js 1 -> Err(\"no main window\")")) << host.log();
  // With a zero timeout this only asks whether the process has ended; an empty result means it is
  // still running.
  EXPECT_FALSE(host.wait_exit(std::chrono::milliseconds(0))) << host.log();
  ::kill(host.pid(), SIGTERM);
  // A wait that runs out gives an empty result, which does not equal 0, so a host that ignores the
  // signal fails here too.
  EXPECT_EQ(host.wait_exit(), 0) << host.log();
}

}  // namespace
}  // namespace vorla
