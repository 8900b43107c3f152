// A tiny application for the window test: one transparent window with a
// page that paints nothing but a small white box in its top-left corner,
// the player loading the video given on the command line into it, and a
// screenshot of the display once the video plays. Exits 0 when the
// window's centre shows the video's red and the box stays white; the
// reason on standard error otherwise.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "base/log.h"
#include "platform/acl.h"
#include "platform/app.h"
#include "player/instance_rule.h"
#include "player/player.h"
#include "player/window/window_events.h"
#include "time_factor.h"

namespace {

class PageAssets final : public weft::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string page =
        "<!doctype html><html><head><style>html,body{margin:0;background:transparent}"
        "#box{position:absolute;left:0;top:0;width:80px;height:80px;background:#fff}</style></head>"
        "<body><div id=box></div></body></html>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

struct Rgb {
  int r = -1, g = -1, b = -1;
};

// One pixel of the root window, read with ImageMagick's import.
Rgb pixel(const std::string& shot, int x, int y) {
  std::string cmd = "convert " + shot + " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                    " -depth 8 txt:- 2>/dev/null | tail -n 1";
  Rgb out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[256] = {0};
    if (fgets(line, sizeof line, p)) {
      // "0,0: (255,0,0)  #FF0000  red"
      const char* open = std::strchr(line, '(');
      if (open) std::sscanf(open, "(%d,%d,%d", &out.r, &out.g, &out.b);
    }
    pclose(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gui_probe VIDEO SCREENSHOT\n");
    return 2;
  }
  std::string video = argv[1], shot = argv[2];
  vorla::init_log_clock();
  weft::AppContext context;
  weft::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.width = 640;
  main.height = 360;
  main.x = 0;
  main.y = 0;
  main.decorations = false;
  main.transparent = true;
  context.config.windows.push_back(main);
  context.config.identifier = "app.vorla.test";
  context.assets = std::make_unique<PageAssets>();
  context.authority = std::make_shared<weft::AccessAuthority>(weft::PermissionTable{}, weft::ResolvedPermissions{});

  weft::AppBuilder builder;
  builder.manage(std::make_shared<vorla::player::Player>());
  builder.setup([video, shot](const weft::AppHandle& app) -> vorla::ErrorOr<void> {
    auto window = app.window_by_label("main");
    if (!window) return vorla::fail("no main window");
    window->on_event(vorla::player::on_main_window_event(app, [](weft::AppHandle a) { a.exit(0); }));
    std::thread([app, window = *window, video, shot] {
      auto player = app.state<vorla::player::Player>();
      auto loaded = player->load(app, window, video);
      int code = 0;
      if (!loaded) {
        std::fprintf(stderr, "load: %s\n", loaded.error().c_str());
        code = 1;
      } else {
        // The page and the video show once each process has started and
        // drawn, which a cold start on a loaded machine takes seconds for:
        // the screen is looked at until both show, or for 30 seconds.
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + vorla::testing::scaled(std::chrono::seconds(30));
        std::string seen;  // what the last look found wrong, with what it saw
        code = 1;
        while (code != 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          std::string cmd = "import -window root " + shot;
          if (std::system(cmd.c_str()) != 0) {
            seen = "import failed\n";
            break;
          }
          auto size = window.inner_size();
          int cx = size ? size->first / 2 : 320, cy = size ? size->second / 2 : 180;
          Rgb centre = pixel(shot, cx, cy), box = pixel(shot, 20, 20);
          bool red = centre.r > 200 && centre.g < 60 && centre.b < 60;
          bool white = box.r > 230 && box.g > 230 && box.b > 230;
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
          char line[128];
          std::snprintf(line, sizeof line, "centre (%d,%d,%d) box (%d,%d,%d) after %lld ms\n", centre.r, centre.g,
                        centre.b, box.r, box.g, box.b, static_cast<long long>(ms.count()));
          seen = line;
          if (!red) seen += "the video does not show beneath the page\n";
          if (!white) seen += "the page does not show above the video\n";
          if (red && white) code = 0;
        }
        std::fputs(seen.c_str(), stderr);
      }
      auto destroyed = player->destroy(app);
      if (!destroyed) std::fprintf(stderr, "destroy: %s\n", destroyed.error().c_str());
      app.exit(destroyed ? code : 1);
    }).detach();
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().c_str());
    return 1;
  }
  weft::run(*app, [](const weft::AppHandle&, weft::RunEvent&) {});
}
