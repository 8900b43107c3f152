// A small application for the configure window's tests: a main window
// whose page relays "addon://configured" back to the probe, a loopback
// server with the configuration pages, and one scenario per run (named by
// the first argument). Exits 0 when the scenario holds; the reason goes to
// standard error otherwise. Built with "localhost" as the catalogue domain,
// so even a navigation that slipped through would stay on this machine.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "platform/acl.h"
#include "platform/app.h"
#include "platform/interface_script.h"
#include "shell/configure/configure_window.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using vorla::testing::HttpReply;
using vorla::testing::HttpRequest;

class MainPage final : public weft::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string page =
        "<!doctype html><html><body>main<script>"
        "(async () => {"
        "  await window.__WEFT__.event.listen('addon://configured',"
        "      e => window.__WEFT__.core.invoke('probe_event', {payload: e.payload}));"
        "  await window.__WEFT__.core.invoke('probe_ready', {});"
        "})();"
        "</script></body></html>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

struct Observed {
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<bool> ready{false};
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

HttpReply page(const std::string& body_script, const std::string& text) {
  HttpReply r;
  r.headers.emplace_back("Content-Type", "text/html");
  r.body = "<!doctype html><html><body>" + text + "<script>" + body_script + "</script></body></html>";
  return r;
}

// Polls until `cond` holds or `limit` passes.
template <typename F>
bool wait_for(F cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

int failed(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return 1;
}

std::optional<std::string> configure_url(const weft::AppHandle& app) {
  auto w = app.window_by_label(vorla::configure::kConfigureLabel);
  if (!w) return std::nullopt;
  auto u = w->url();
  return u ? std::optional<std::string>(*u) : std::nullopt;
}

int count_configure_windows(const weft::AppHandle& app) {
  int n = 0;
  for (const auto& w : app.windows())
    if (w.label() == vorla::configure::kConfigureLabel) ++n;
  return n;
}

int expect_link(const weft::AppHandle& app, Observed& seen, const std::string& url, const std::string& addon,
                const vorla::testing::TestServer& server) {
  auto opened = vorla::configure::addon_configure(app, url);
  if (!opened) return failed(("addon_configure: " + opened.error()).c_str());
  if (!wait_for([&] { return !seen.snapshot().empty(); }, 20s)) return failed("no addon://configured event");
  if (!wait_for([&] { return !app.window_by_label(vorla::configure::kConfigureLabel); }, 10s))
    return failed("the configure window stayed open");
  std::this_thread::sleep_for(1s);  // a second emission would arrive by now
  auto events = seen.snapshot();
  if (events != std::vector<std::string>{addon}) {
    for (const auto& e : events) std::fprintf(stderr, "event: %s\n", e.c_str());
    return failed("expected exactly one event with the addon URL");
  }
  for (const auto& r : server.requests())
    if (r.target == "/" || r.target.starts_with("/#")) return failed("the addon link was not cancelled");
  return 0;
}

int run_scenario(const std::string& name, const weft::AppHandle& app, Observed& seen,
                 const vorla::testing::TestServer& server) {
  const std::string origin = server.origin();
  if (name == "link")
    return expect_link(app, seen, origin + "/link", "https://addons.example/path/manifest.json", server);
  if (name == "catalogue") return expect_link(app, seen, origin + "/catalogue", "https://h/manifest.json", server);
  if (name == "replace") {
    if (!vorla::configure::addon_configure(app, origin + "/a")) return failed("first call failed");
    if (!vorla::configure::addon_configure(app, origin + "/b")) return failed("second call failed");
    if (!wait_for([&] { return configure_url(app).value_or("").ends_with("/b"); }, 20s))
      return failed("the configure window does not show the second page");
    std::this_thread::sleep_for(1s);
    if (count_configure_windows(app) != 1) return failed("not exactly one configure window");
    if (app.windows().size() != 2) return failed("windows other than main and configure");
    if (!configure_url(app).value_or("").ends_with("/b")) return failed("the second page did not stay");
    return 0;
  }
  if (name == "reject") {
    struct {
      std::string url, error;
    } cases[] = {{"ftp://127.0.0.1/x", "configure pages are web pages"},
                 {"addons/configure", "relative URL without a base"},
                 {"http://", "empty host"}};
    for (const auto& c : cases) {
      auto r = vorla::configure::addon_configure(app, c.url);
      if (r || r.error() != c.error) {
        std::fprintf(stderr, "%s -> %s\n", c.url.c_str(), r ? "ok" : r.error().c_str());
        return failed("wrong answer");
      }
    }
    std::this_thread::sleep_for(1s);
    if (app.windows().size() != 1) return failed("a window was opened");
    return 0;
  }
  if (name == "plain") {
    if (!vorla::configure::addon_configure(app, origin + "/plain")) return failed("addon_configure failed");
    if (!wait_for([&] { return configure_url(app).value_or("").ends_with("/b"); }, 20s))
      return failed("the ordinary navigation did not go on");
    std::this_thread::sleep_for(1s);
    if (!seen.snapshot().empty()) return failed("an ordinary navigation emitted an event");
    if (!app.window_by_label(vorla::configure::kConfigureLabel)) return failed("the window closed");
    return 0;
  }
  return failed("unknown scenario");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return failed("usage: configure_gui_probe SCENARIO");
  const std::string scenario = argv[1];
  vorla::init_log_clock();

  std::atomic<int> port{0};
  vorla::testing::TestServer server([&port](const HttpRequest& r) {
    const std::string go = "setTimeout(() => { location.href = ";
    if (r.target == "/link") return page(go + "'catalog://addons.example/path/manifest.json'; }, 200);", "link");
    if (r.target == "/catalogue")
      return page(go + "'http://localhost:" + std::to_string(port.load()) +
                      "/#/addons?addon=http%3A%2F%2Fh%2Fmanifest.json'; }, 200);",
                  "catalogue");
    if (r.target == "/plain") return page(go + "'/b'; }, 200);", "plain");
    if (r.target == "/a") return page("", "A");
    if (r.target == "/b") return page("", "B");
    return page("", "catalogue site");
  });
  port = server.port();

  weft::AppContext context;
  weft::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.width = 400;
  main.height = 300;
  context.config.windows.push_back(main);
  context.config.identifier = "app.vorla.test";
  context.config.with_global_interface = true;
  context.global_scripts.push_back(weft::interface_script());
  context.assets = std::make_unique<MainPage>();
  context.authority = std::make_shared<weft::AccessAuthority>(
      weft::PermissionTable{},
      weft::ResolvedPermissions{{{"plugin:event|listen", {weft::CommandGrant{true, "", {"main"}, {}, std::nullopt}}}},
                                {}});

  auto seen = std::make_shared<Observed>();
  weft::AppBuilder builder;
  builder.invoke_handler([seen](weft::CommandCall& call) {
    if (call.name == "probe_ready") {
      seen->ready = true;
      call.reply.ok_null();
      return true;
    }
    if (call.name == "probe_event") {
      std::lock_guard lock(seen->mutex);
      const auto& payload = (*call.args)["payload"];
      seen->events.push_back(payload.is_string() ? payload.get<std::string>() : payload.dump());
      call.reply.ok_null();
      return true;
    }
    return false;
  });
  builder.setup([&, seen](const weft::AppHandle& app) -> vorla::ErrorOr<void> {
    std::thread([&, app, seen] {
      int code = wait_for([&] { return seen->ready.load(); }, 30s) ? run_scenario(scenario, app, *seen, server)
                                                                   : failed("the main page never got ready");
      app.exit(code);
    }).detach();
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) return failed(("build: " + app.error()).c_str());
  weft::run(*app, [](const weft::AppHandle&, weft::RunEvent&) {});
}
