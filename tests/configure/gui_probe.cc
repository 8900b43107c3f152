// A small application for the configure window's tests: a main window
// whose page relays "addon://configured" back to the probe, a loopback
// server with the configuration pages, and one scenario per run (named by
// the first argument). Exits 0 when the scenario holds; the reason goes to
// standard error otherwise. Built with "localhost" as the catalogue domain,
// so even a navigation that slipped through would stay on this machine.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "platform/acl.h"
#include "platform/app.h"
#include "platform/interface_script.h"
#include "shell/configure/configure_window.h"
#include "host_process.h"
#include "temp_dir.h"
#include "test_server.h"
#include "time_factor.h"

namespace {

using namespace std::chrono_literals;
using vorla::testing::HttpReply;
using vorla::testing::HttpRequest;

// Every request for one of the application's own pages or files.
std::atomic<int> g_asset_requests{0};

class MainPage final : public weft::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    // Counted before the key is looked at, so a request for a page that does not exist raises the
    // counter too. The app_page and spellings scenarios compare the counter before and after.
    ++g_asset_requests;
    if (key != "/index.html") return std::nullopt;
    // The script awaits the listener before it sends probe_ready. The other way round, a scenario
    // could start and its event be emitted before the page was listening.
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

// What the main page has reported, written by the invoke handler and read by the scenario thread.
// The mutex guards events; ready is atomic and is polled without it.
struct Observed {
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<bool> ready{false};
  // Hands out a copy, so a caller can compare or print the events without holding the lock while
  // the handler appends.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// The text goes in as raw HTML ahead of the script, which lets callers pass iframes in it; the
// script is parsed after them.
HttpReply page(const std::string& body_script, const std::string& text) {
  HttpReply r;
  r.headers.emplace_back("Content-Type", "text/html");
  r.body = "<!doctype html><html><body>" + text + "<script>" + body_script + "</script></body></html>";
  return r;
}

// Polls until `cond` holds or `limit` passes.
template <typename F>
bool wait_for(F cond, std::chrono::milliseconds limit) {
  // The limits at the call sites are nominal, since scaled() is applied to each one here.
  const auto end = std::chrono::steady_clock::now() + vorla::testing::scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // A last look after the deadline, for a condition that came true during the final sleep.
  return cond();
}

// Returns the exit code for a failure, so a scenario can report its reason and leave in one
// statement.
int failed(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return 1;
}

// None when the configure window does not exist, and also when its URL cannot be read. The callers
// turn that into an empty string or a placeholder, so a poll just tries again.
std::optional<std::string> configure_url(const weft::AppHandle& app) {
  auto w = app.window_by_label(vorla::configure::kConfigureLabel);
  if (!w) return std::nullopt;
  auto u = w->url();
  return u ? std::optional<std::string>(*u) : std::nullopt;
}

// Goes through the whole list, because a lookup by label yields one window and would not show a
// second with the same label.
int count_configure_windows(const weft::AppHandle& app) {
  int n = 0;
  for (const auto& w : app.windows())
    if (w.label() == vorla::configure::kConfigureLabel) ++n;
  return n;
}

// Follows one addon link from start to finish: opens the page at url, waits until the main page
// has relayed an event, waits until the configure window is gone, and then checks the full list of
// events and the server's record. Returns 0 or the code from failed(). It must start with no
// events in seen, since an earlier one would end the first wait at once and spoil the comparison.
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
  // The catalogue site's page reports itself when it is shown; as the top
  // page it must never be.
  for (const auto& r : server.requests())
    if (r.target == "/shown?top=true") return failed("the addon link was not cancelled");
  return 0;
}

// Compares the whole request target, so a query string would have to match as well.
bool server_saw(const vorla::testing::TestServer& server, const std::string& target) {
  for (const auto& r : server.requests())
    if (r.target == target) return true;
  return false;
}

// Screen pixel in the middle of the display, where the centred configure
// window lies; none when no screenshot could be taken.
std::optional<std::array<int, 3>> centre_pixel() {
  // Static, so the repeated polls of the background scenario share one directory.
  static const vorla::testing::TempDir scratch;
  const char* display = std::getenv("DISPLAY");
  // getenv gives null when DISPLAY is unset; an empty string is passed on in its place.
  auto shot = vorla::testing_support::take_screenshot(display ? display : "", scratch.path());
  if (!shot) return std::nullopt;
  const int x = shot->width / 2, y = shot->height / 2;
  return std::array<int, 3>{shot->at(x, y, 0), shot->at(x, y, 1), shot->at(x, y, 2)};
}

// Runs on the probe's own thread, so it can sleep and poll while the main thread runs the
// application. The result becomes the exit code, and a name that matches no scenario fails, so a
// misspelt one cannot pass.
int run_scenario(const std::string& name, const weft::AppHandle& app, Observed& seen,
                 const vorla::testing::TestServer& server) {
  const std::string origin = server.origin();
  if (name == "link")
    return expect_link(app, seen, origin + "/link", "https://addons.example/path/manifest.json", server);
  if (name == "catalogue") return expect_link(app, seen, origin + "/catalogue", "https://h/manifest.json", server);
  // The second call follows without a wait, so the first page may still be loading. The later page
  // has to win, and in a single window.
  if (name == "replace") {
    if (!vorla::configure::addon_configure(app, origin + "/a")) return failed("first call failed");
    if (!vorla::configure::addon_configure(app, origin + "/b")) return failed("second call failed");
    if (!wait_for([&] { return configure_url(app).value_or("").ends_with("/b"); }, 20s))
      return failed("the configure window does not show the second page");
    // Time for a late load of the first page or a late extra window to show itself before the
    // final checks.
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
      // An accepted URL leaves no error to read, so that case is tested first.
      if (r || r.error() != c.error) {
        std::fprintf(stderr, "%s -> %s\n", c.url.c_str(), r ? "ok" : r.error().c_str());
        return failed("wrong answer");
      }
    }
    // Gives a window that was opened in spite of the error time to appear. The one window expected
    // is main.
    std::this_thread::sleep_for(1s);
    if (app.windows().size() != 1) return failed("a window was opened");
    return 0;
  }
  // The address uses localhost by name because that is the catalogue domain the probe is built
  // with, and an addon in a fragment counts on that domain alone.
  if (name == "fragment") {
    // A catalogue page that moves to the addon's fragment in place (no new
    // document, no answer from the server) counts too.
    return expect_link(app, seen, "http://localhost:" + std::to_string(server.port()) + "/spa", "https://h/same.json",
                       server);
  }
  if (name == "iframe") {
    // Frames that load addon links inside the page are the page's own
    // business; only the top page's navigation counts.
    return expect_link(app, seen, origin + "/framed", "https://addons.example/top/manifest.json", server);
  }
  if (name == "app_page") {
    // A page that tries to load the application's own front end, as the
    // top page and in a frame, gets neither; its later addon link works.
    const int before = g_asset_requests.load();
    // The counter is compared after the whole link sequence has passed, so the earlier attempts at
    // application pages have had their chance to raise it.
    if (int r = expect_link(app, seen, origin + "/hostile", "https://addons.example/after/manifest.json", server))
      return r;
    if (g_asset_requests.load() != before) return failed("the configure window asked for an application page");
    return 0;
  }
  if (name == "spellings") {
    // Odd spellings of the addon's address open the addon's page, never
    // one of the application's own.
    const std::string host_port = origin.substr(std::string("http://").size());
    // Each spelling has a number of its own in the path, so the server's record tells them apart.
    // The fourth, written with backslashes throughout, must arrive as /spelled/4, and the spaces
    // around the fifth must be gone.
    const std::string spellings[] = {"HTTP://" + host_port + "/spelled/1", "http:" + host_port + "/spelled/2",
                                     "http:/" + host_port + "/spelled/3", "http:\\\\" + host_port + "\\spelled\\4",
                                     " hTtP://" + host_port + "/spelled/5 "};
    const int before = g_asset_requests.load();
    int n = 0;
    for (const auto& url : spellings) {
      const std::string path = "/spelled/" + std::to_string(++n);
      auto opened = vorla::configure::addon_configure(app, url);
      if (!opened) return failed((url + ": " + opened.error()).c_str());
      if (!wait_for([&] { return server_saw(server, path); }, 20s)) {
        std::fprintf(stderr, "%s: shown %s\n", url.c_str(), configure_url(app).value_or("(none)").c_str());
        return failed("the addon page was never asked for");
      }
      if (!wait_for([&] { return configure_url(app).value_or("") == origin + path; }, 20s)) {
        std::fprintf(stderr, "%s: shown %s\n", url.c_str(), configure_url(app).value_or("(none)").c_str());
        return failed("the configure window does not show the addon page");
      }
    }
    if (g_asset_requests.load() != before) return failed("the configure window asked for an application page");
    return 0;
  }
  if (name == "background") {
    // A page that sets no background shows on white, as in any browser,
    // not on the window's black.
    if (!vorla::configure::addon_configure(app, origin + "/nobg")) return failed("addon_configure failed");
    // The page's script fetches /nobg/loaded, so this request shows that the document has run
    // before any pixel is judged.
    if (!wait_for([&] { return server_saw(server, "/nobg/loaded"); }, 20s)) return failed("the page never loaded");
    std::optional<std::array<int, 3>> pixel;
    // Each channel must reach 240, so 240,240,240 passes and 239,255,255 does not. The last
    // reading is kept outside the lambda, so that after a time-out the message can give its
    // values, or say that there was no screenshot.
    const bool white = wait_for(
        [&] {
          pixel = centre_pixel();
          return pixel && (*pixel)[0] >= 240 && (*pixel)[1] >= 240 && (*pixel)[2] >= 240;
        },
        20s);
    if (!white) {
      if (pixel) std::fprintf(stderr, "centre pixel %d,%d,%d\n", (*pixel)[0], (*pixel)[1], (*pixel)[2]);
      return failed(pixel ? "the page without a background is not shown on white" : "no screenshot");
    }
    return 0;
  }
  if (name == "plain") {
    if (!vorla::configure::addon_configure(app, origin + "/plain")) return failed("addon_configure failed");
    // The page at /plain moves itself to /b after 200 ms. Neither address carries an addon, so the
    // window must follow and stay open.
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

  // The handler writes the port into its pages, but the port is known only once the server exists.
  // So the handler captures this variable by reference, and it is filled in right after the server
  // is made, before any window can ask for a page. Atomic, because requests are answered on other
  // threads.
  std::atomic<int> port{0};
  // Ended before the probe exits: the process ends without unwinding, and
  // its connection threads would be left unjoined.
  std::optional<vorla::testing::TestServer> server;
  server.emplace([&port](const HttpRequest& r) {
    // The opening half of a script. Each caller adds the quoted target and then closes the
    // function and gives the delay, as in '/b'; }, 200);
    const std::string go = "setTimeout(() => { location.href = ";
    if (r.target == "/link") return page(go + "'catalog://addons.example/path/manifest.json'; }, 200);", "link");
    if (r.target == "/catalogue")
      return page(go + "'http://localhost:" + std::to_string(port.load()) +
                      "/#/addons?addon=http%3A%2F%2Fh%2Fmanifest.json'; }, 200);",
                  "catalogue");
    if (r.target == "/plain") return page(go + "'/b'; }, 200);", "plain");
    const std::string catalogue_origin = "http://localhost:" + std::to_string(port.load());
    // Three frames try an addon link in different ways: as their source, as a catalogue page with
    // the addon in its fragment, and by navigating themselves. Each names a different manifest, so
    // one that got through would show up by name in the event list. The top page's own link starts
    // from its load event.
    if (r.target == "/framed")
      return page("window.onload = () => " + go + "'catalog://addons.example/top/manifest.json'; }, 200);",
                  "<iframe src='catalog://addons.example/frame/manifest.json'></iframe>"
                  "<iframe src='" + catalogue_origin + "/#/addons?addon=http%3A%2F%2Fh%2Fframe.json'></iframe>"
                  "<iframe src='" + catalogue_origin + "/framed-link'></iframe>");
    if (r.target == "/framed-link")  // a frame that navigates itself to an addon link
      return page(go + "'catalog://addons.example/self/manifest.json'; }, 0);", "frame");
    // The top page tries the application's page first, and its frames try it directly and through
    // the redirect at /to-app. The addon link follows from a 500 ms timer in the same document, so
    // it can fire only if the first navigation did not replace the page.
    if (r.target == "/hostile")
      return page("window.onload = () => { location.href = 'app://localhost/index.html'; " + go +
                      "'catalog://addons.example/after/manifest.json'; }, 500); };",
                  "<iframe src='app://localhost/index.html'></iframe><iframe src='app://localhost/'></iframe>"
                  "<iframe src='/to-app'></iframe>");
    if (r.target == "/to-app") return HttpReply::redirect(302, "app://localhost/index.html");
    if (r.target == "/spa")
      return page("setTimeout(() => { location.hash = '#/addons?addon=http%3A%2F%2Fh%2Fsame.json'; }, 200);", "spa");
    if (r.target == "/nobg") return page("fetch('/nobg/loaded');", "<p>no background</p>");
    if (r.target == "/a") return page("", "A");
    if (r.target == "/b") return page("", "B");
    // Answers every other target, among them /spelled/1, /nobg/loaded and the catalogue site's
    // root. Its script reports whether it runs as the top page: /shown?top=true makes expect_link
    // fail, while top=false from a frame is allowed. The fetch of /shown lands here too, but a
    // fetched page runs no script, so it does not repeat.
    return page("fetch('/shown?top=' + (window === window.top));", "catalogue site");
  });
  port = server->port();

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
  // The main page's listen call depends on this grant. It names the main window and not the
  // configure window.
  context.authority = std::make_shared<weft::AccessAuthority>(
      weft::PermissionTable{},
      weft::ResolvedPermissions{{{"plugin:event|listen", {weft::CommandGrant{true, "", {"main"}, {}, std::nullopt}}}},
                                {}});

  // Shared, because the invoke handler, the setup callback and the detached thread each keep a
  // copy.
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
      // A payload that is not a string is kept as its JSON text. The comparison in expect_link
      // then fails with something readable, where get would throw.
      seen->events.push_back(payload.is_string() ? payload.get<std::string>() : payload.dump());
      call.reply.ok_null();
      return true;
    }
    return false;
  });
  // Scenarios block for seconds, so they run on a detached thread and setup returns at once,
  // letting the main thread go on to weft::run. The thread has its own copies of app and seen, but
  // uses scenario and server by reference, so those locals of main must outlive it.
  builder.setup([&, seen](const weft::AppHandle& app) -> vorla::ErrorOr<void> {
    std::thread([&, app, seen] {
      int code = wait_for([&] { return seen->ready.load(); }, 30s) ? run_scenario(scenario, app, *seen, *server)
                                                                   : failed("the main page never got ready");
      server.reset();
      app.exit(code);
    }).detach();
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) return failed(("build: " + app.error()).c_str());
  // The scenario's result leaves through app.exit on the other thread, not through a return value
  // here.
  weft::run(*app, [](const weft::AppHandle&, weft::RunEvent&) {});
}
