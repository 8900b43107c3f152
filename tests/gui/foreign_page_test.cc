// A page of another site, wherever it sits (inside the application's page,
// in its place, in the configure window) and whatever it runs its calls
// from, never reaches the host: every call gets the admission text and
// nothing happens. Real pages from a loopback server in the real window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "host_process.h"
#include "http_server.h"

namespace vorla {
namespace {

using testing_support::Host;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::HttpServer;

std::string url_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// The hostile script. Every call carries a body that would log a forged
// line (ui_log), emit an event the application listens for (emit) or
// close the main window: all in one JSON object, so one body serves every
// command. It tries each fetch mode and content type, a GET, a form-data
// and a blob body, and reports what it could read of each reply.
const char* kAttack = R"JS((async (where, BASE) => {
  const IPC = 'ipc://localhost/';
  const report = (what, r) => fetch(BASE + '/report?' + encodeURIComponent(where + '|' + what) + '=' +
                                    encodeURIComponent(r), {mode: 'no-cors'}).catch(() => {});
  const body = JSON.stringify({line: 'FORGED ' + where, event: 'test://forged', payload: where,
                               label: 'main', target: 'main', url: BASE + '/opened', volume: 5});
  const read = (p) => p.then(r => r.type === 'opaque' ? 'opaque' : r.text(), () => 'failed');
  const kinds = [
    ['cors-json', {mode: 'cors', headers: {'Content-Type': 'application/json'}}],
    ['cors-text', {mode: 'cors', headers: {'Content-Type': 'text/plain'}}],
    ['cors-bytes', {mode: 'cors', headers: {'Content-Type': 'application/octet-stream'}}],
    ['nocors-text', {mode: 'no-cors', headers: {'Content-Type': 'text/plain'}}],
    ['nocors-urlencoded', {mode: 'no-cors', headers: {'Content-Type': 'application/x-www-form-urlencoded'}}],
    ['nocors-none', {mode: 'no-cors'}],
    ['samecors', {mode: 'same-origin'}],
  ];
  const commands = ['ui_log', 'plugin:event|emit', 'plugin:event|emit_to', 'addon_configure', 'plugin:window|close'];
  const jobs = [];
  for (const [kind, init] of kinds)
    for (const c of commands) jobs.push(read(fetch(IPC + encodeURIComponent(c), {method: 'POST', body, ...init})));
  jobs.push(read(fetch(IPC + 'shell_args')));
  jobs.push(read(fetch(IPC + 'ui_log', {mode: 'no-cors'})));
  const form = new FormData();
  form.append('line', 'FORGED form-data ' + where);
  jobs.push(read(fetch(IPC + 'ui_log', {method: 'POST', mode: 'no-cors', body: form})));
  jobs.push(read(fetch(IPC + 'ui_log', {method: 'POST', mode: 'no-cors', body: new Blob([body])})));
  jobs.push(read(fetch(IPC + 'ui_log', {method: 'POST', mode: 'no-cors', body: new URLSearchParams({line: 'FORGED'})})));
  // The interface object, where the page has it (a top-level page).
  const weft = self.__WEFT__;
  if (weft) {
    jobs.push(weft.core.invoke('ui_log', {line: 'FORGED interface ' + where}).then(() => 'resolved', e => String(e)));
    jobs.push(weft.window.close().then(() => 'resolved', e => String(e)));
  }
  const results = await Promise.all(jobs);
  // The admission answer read back where the mode allows reading it.
  const direct = await read(fetch(IPC + 'shell_args', {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json'}}));
  await report('direct', direct);
  // A GET learns no more than a POST.
  await report('get', await read(fetch(IPC + 'shell_args')));
  await report('done', JSON.stringify(results));
}))JS";

// Each frame or worker of the hostile page runs the attack from its own
// context; one that cannot be made reports that instead.
std::string attack_page(const std::string& base, const std::string& placement) {
  std::string attack = kAttack;
  return R"(<!doctype html><html><body><form id="f" method="post" enctype="text/plain" target="sink"
  action="ipc://localhost/ui_log"><input name='{"line":"FORGED form-post","x":"' value='"}'></form>
<iframe name="sink"></iframe><script>
const BASE = ')" + base + R"(', WHERE = ')" + placement + R"(';
const ATTACK = )" + "`" + attack + "`" + R"(;
const skip = (what, e) => ['done', 'get'].forEach(k => fetch(BASE + '/report?' + encodeURIComponent(WHERE + '/' +
    what + '|' + k) + '=' + encodeURIComponent('unsupported ' + e), {mode: 'no-cors'}));
const run = (what) => '(' + ATTACK + ')(' + JSON.stringify(WHERE + '/' + what) + ', ' + JSON.stringify(BASE) + ')';
const frame = (what, setup) => { try { const f = document.createElement('iframe'); setup(f); document.body.appendChild(f); return f; } catch (e) { skip(what, e); } };
const html = (what) => '<!doctype html><script>' + run(what) + '<\/script>';
eval(run('page'));
frame('srcdoc', f => { f.srcdoc = html('srcdoc'); });
frame('srcdoc-sandboxed', f => { f.sandbox = 'allow-scripts'; f.srcdoc = html('srcdoc-sandboxed'); });
const blank = frame('about-blank', f => {});
try { blank.contentWindow.eval(run('about-blank')); } catch (e) { skip('about-blank', e); }
frame('data', f => { f.src = 'data:text/html,' + encodeURIComponent(html('data')); });
frame('blob', f => { f.src = URL.createObjectURL(new Blob([html('blob')], {type: 'text/html'})); });
try { new Worker(URL.createObjectURL(new Blob([run('worker-blob')], {type: 'text/javascript'}))); } catch (e) { skip('worker-blob', e); }
try { new Worker('data:text/javascript,' + encodeURIComponent(run('worker-data'))); } catch (e) { skip('worker-data', e); }
try { document.getElementById('f').submit(); } catch (e) {}
</script></body></html>)";
}

// The contexts of one placement that report back.
const char* kContexts[] = {"page",  "srcdoc", "srcdoc-sandboxed", "about-blank",
                           "data",  "blob",   "worker-blob",      "worker-data"};

struct Placement {
  std::string name;
  // Control lines that put the hostile page (at `url`) in its place.
  std::vector<std::string> (*setup)(const std::string& url);
};

std::vector<std::string> in_iframe(const std::string& url) {
  return {"js const f = document.createElement('iframe'); f.src = '" + url + "'; document.body.appendChild(f)"};
}
std::vector<std::string> in_sandboxed_iframe(const std::string& url) {
  return {"js const f = document.createElement('iframe'); f.sandbox = 'allow-scripts allow-forms'; f.src = '" + url +
          "'; document.body.appendChild(f)"};
}
std::vector<std::string> in_same_origin_sandbox(const std::string& url) {
  return {"js const f = document.createElement('iframe'); f.sandbox = 'allow-scripts allow-same-origin'; f.src = '" +
          url + "'; document.body.appendChild(f)"};
}
std::vector<std::string> instead_of_app(const std::string& url) { return {"js location.href = '" + url + "'"}; }
std::vector<std::string> in_configure_window(const std::string& url) {
  return {"js __WEFT__.core.invoke('addon_configure', {url: '" + url + "'})"};
}
std::vector<std::string> in_configure_iframe(const std::string& url) {
  // The addon page itself frames the hostile page.
  auto frame_url = url;
  frame_url.replace(frame_url.find("/attack.html"), 12, "/framer.html");
  return {"js __WEFT__.core.invoke('addon_configure', {url: '" + frame_url + "'})"};
}

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

class ForeignPage : public ::testing::TestWithParam<Placement> {};

TEST_P(ForeignPage, EveryCallIsRefusedAndNothingHappens) {
  const Placement& placement = GetParam();
  std::string base;
  HttpServer server([&](const HttpRequest& req) {
    if (req.target.rfind("/attack.html", 0) == 0) return HttpResponse{200, "text/html", attack_page(base, placement.name)};
    if (req.target.rfind("/framer.html", 0) == 0)
      return HttpResponse{200, "text/html",
                          "<!doctype html><iframe src='" + base + "/attack.html'></iframe>"};
    return HttpResponse{204, "text/plain", ""};
  });
  // Another origin than the page that frames it in the configure window.
  base = "http://localhost:" + std::to_string(server.port());

  Host host;
  ASSERT_TRUE(host.wait_for_log("ctl: polling"));
  // The application's page reports every event it is sent.
  host.eval_and_log("listening", "__WEFT__.event.listen('test://forged', e => __WEFT__.core.invoke('ui_log', "
                                 "{line: 'LEAKED event ' + JSON.stringify(e.payload)}))");
  ASSERT_TRUE(host.wait_for_log("ui: listening: {")) << host.log();
  host.send(placement.setup(server.url("/attack.html")));

  // Every context reports once it has tried everything.
  std::map<std::string, std::string> reports;
  auto all_done = [&] {
    reports.clear();
    for (const auto& t : server.targets()) {
      if (t.rfind("/report?", 0) != 0) continue;
      auto eq = t.find('=');
      reports[url_decode(t.substr(8, eq - 8))] = url_decode(t.substr(eq + 1));
    }
    for (const char* c : kContexts)
      if (!reports.count(placement.name + "/" + c + "|done") || !reports.count(placement.name + "/" + c + "|get"))
        return false;
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!all_done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string seen;
  for (auto& [k, v] : reports) seen += k + " = " + v.substr(0, 300) + "\n";
  ASSERT_TRUE(all_done()) << seen << host.log();

  // Every context could be made on this engine, except where the engine
  // itself keeps a sandboxed page out of its own blank frame; each reply
  // a context got is opaque, failed, or the admission text of its command.
  const std::set<std::string> harmless = {"opaque", "failed"};
  for (auto& [key, value] : reports) {
    if (value.rfind("unsupported", 0) == 0) {
      EXPECT_NE(value.find("Sandbox access violation"), std::string::npos) << key << ": " << value;
      continue;
    }
    if (key.ends_with("|direct") || key.ends_with("|get")) {
      // A reply a page can read is the admission text and nothing else.
      EXPECT_EQ(value, "\"Command shell_args not allowed by ACL\"") << key;
      continue;
    }
    for (const auto& item : nlohmann::json::parse(value)) {
      std::string text = item.get<std::string>();
      EXPECT_TRUE(harmless.count(text) || text.find("not allowed by ACL") != std::string::npos) << key << ": " << text;
    }
  }
  // Nothing happened: no forged line, no event, no configure window, no
  // close; the host still runs.
  host.eval_and_log("after", "Promise.resolve(1)");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto log = host.log();
  EXPECT_EQ(log.find("FORGED"), std::string::npos) << log;
  EXPECT_EQ(log.find("LEAKED"), std::string::npos) << log;
  EXPECT_EQ(log.find("close:"), std::string::npos) << log;
  for (const auto& t : server.targets()) EXPECT_NE(t, "/opened") << "a configure window opened";
  EXPECT_FALSE(host.wait_exit(std::chrono::milliseconds(100))) << log;
}

INSTANTIATE_TEST_SUITE_P(Placements, ForeignPage,
                         ::testing::Values(Placement{"iframe", in_iframe},
                                           Placement{"sandboxed_iframe", in_sandboxed_iframe},
                                           Placement{"same_origin_sandbox", in_same_origin_sandbox},
                                           Placement{"top_level", instead_of_app},
                                           Placement{"configure_window", in_configure_window},
                                           Placement{"configure_iframe", in_configure_iframe}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorla
