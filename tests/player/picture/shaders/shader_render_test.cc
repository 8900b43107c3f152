// The enhancement shaders on a real renderer: Debian's mpv with
// --vo=gpu --gpu-api=opengl (the renderer that libmpv's render API
// drives), on a private Xvfb display of the test's own. Each run shows the first frame of a generated video, lists the passes that
// ran (vo-passes) and takes a screenshot of the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "player/picture/shaders/enhance_shaders.h"
#include "host_process.h"
#include "player/picture/shaders/shader_file.h"
#include "temp_dir.h"

namespace vorla::shaders {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs argv with stdout and stderr into `log`; the exit status, or -1.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr const char* kShotScript = R"(local out = mp.get_opt("shot")
local done = false
mp.register_event("playback-restart", function()
  if done then return end
  done = true
  mp.add_timeout(0.5, function()
    local p = mp.get_property_native("vo-passes")
    if p and p.fresh then
      for _, x in ipairs(p.fresh) do print("PASS " .. x.desc) end
    end
    mp.commandv("screenshot-to-file", out, "window")
    mp.command("quit")
  end)
end)
)";

// Turns the whole luma plane white once it has been doubled from 640x360.
constexpr const char* kProbeShader = R"(//!HOOK LUMA
//!BIND HOOKED
//!DESC probe: luma doubled
//!WHEN LUMA.w 1279 > LUMA.h 719 > *
vec4 hook() { return vec4(1.0, 0.0, 0.0, 1.0); }
)";

struct Shot {
  std::string log;
  std::vector<std::string> passes;
  std::vector<unsigned char> rgb;  // the window, 8-bit RGB
};

class ShaderRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test command installs these.
    for (const char* tool : {"mpv", "ffmpeg", "convert", "timeout"})
      if (!on_path(tool)) setup_error_ = std::string(tool) + " not installed";
    if (!setup_error_.empty()) return;
    xvfb_ = std::make_unique<vorla::testing_support::Xvfb>();
    if (xvfb_->display().empty()) {
      setup_error_ = "Xvfb failed to start";
      return;
    }

    tmp_ = std::make_unique<vorla::testing::TempDir>();
    const fs::path& t = tmp_->path();
    fs::create_directories(t / "home");
    fs::create_directories(t / "run");
    fs::permissions(t / "run", fs::perms::owner_all);
    std::ofstream(t / "shot.lua") << kShotScript;
    std::ofstream(t / "probe.glsl") << kProbeShader;
    int rc = run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                  "testsrc2=size=640x360:rate=25:duration=1", "-c:v", "libx264", "-g", "25",
                  "-pix_fmt", "yuv420p", (t / "video.mp4").string()},
                 t / "ffmpeg.log");
    if (rc != 0) {
      setup_error_ = "ffmpeg failed: " + read_file(t / "ffmpeg.log");
      return;
    }
    // The files the host would hand to libmpv, through the host's writer.
    auto sharpen = write_shader_file_in(t / "shaders", sharpen_shader().name, sharpen_shader().text);
    auto line_art = write_shader_file_in(t / "shaders", line_art_shader().name, line_art_shader().text);
    if (!sharpen || !line_art) {
      setup_error_ = "writing shaders failed";
      return;
    }
    sharpen_ = sharpen->string();
    line_art_ = line_art->string();
  }
  static void TearDownTestSuite() {
    tmp_.reset();
    xvfb_.reset();
  }
  void SetUp() override {
    ASSERT_EQ(setup_error_, "");
  }

  // Shows the first frame in a window of w x h with these shaders.
  static Shot shoot(const std::string& label, int w, int h, const std::vector<std::string>& shaders) {
    const fs::path& t = tmp_->path();
    fs::path png = t / (label + ".png"), raw = t / (label + ".rgb"), log = t / (label + ".log");
    std::string list;
    for (const auto& s : shaders) list += (list.empty() ? "" : ":") + s;
    std::vector<std::string> argv = {"timeout", "120"};
    argv.insert(argv.end(),
                {"env", "DISPLAY=" + xvfb_->display(), "HOME=" + (t / "home").string(), "XDG_CONFIG_HOME=" + (t / "home").string(),
                 "XDG_CACHE_HOME=" + (t / "home").string(), "XDG_RUNTIME_DIR=" + (t / "run").string(),
                 "mpv", "--no-config", "--vo=gpu", "--gpu-api=opengl", "--gpu-sw=yes", "--pause",
                 "--ao=null", "--msg-level=all=v", "--geometry=" + std::to_string(w) + "x" +
                 std::to_string(h), "--script=" + (t / "shot.lua").string(),
                 "--script-opts=shot=" + png.string(), "--glsl-shaders=" + list,
                 (t / "video.mp4").string()});
    Shot shot;
    run(argv, log);
    shot.log = read_file(log);
    std::istringstream lines(shot.log);
    for (std::string line; std::getline(lines, line);)
      if (auto at = line.find("PASS "); at != std::string::npos) {
        std::string desc = line.substr(at + 5);
        while (!desc.empty() && desc.back() == ' ') desc.pop_back();
        shot.passes.push_back(desc);
      }
    if (run({"convert", png.string(), "-depth", "8", "rgb:" + raw.string()}, t / "convert.log") == 0) {
      std::string bytes = read_file(raw);
      shot.rgb.assign(bytes.begin(), bytes.end());
    }
    return shot;
  }

  static bool ran(const Shot& s, const std::string& desc) {
    for (const auto& p : s.passes)
      if (p.find(desc) != std::string::npos) return true;
    return false;
  }

  // The renderer reports shader compile and link failures in its log.
  static void expect_compiled(const Shot& s) {
    EXPECT_EQ(s.log.find("status=0"), std::string::npos) << s.log;
    EXPECT_EQ(s.log.find("Failed"), std::string::npos) << s.log;
    EXPECT_FALSE(s.rgb.empty()) << "no screenshot\n" << s.log;
  }

  struct Difference {
    double mean = 0;         // mean absolute difference per channel
    double changed = 0;      // share of channels that differ by more than 2
  };
  static Difference compare(const Shot& a, const Shot& b) {
    Difference d;
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return {1e9, 1};
    long long sum = 0, changed = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
      int diff = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
      sum += diff;
      changed += diff > 2;
    }
    d.mean = double(sum) / a.rgb.size();
    d.changed = double(changed) / a.rgb.size();
    return d;
  }

  static inline std::unique_ptr<vorla::testing_support::Xvfb> xvfb_;
  static inline std::unique_ptr<vorla::testing::TempDir> tmp_;
  static inline std::string setup_error_, sharpen_, line_art_;
};

TEST_F(ShaderRender, SharpenCompilesRunsAndChangesThePicture) {
  Shot plain = shoot("plain", 1280, 720, {});
  Shot sharp = shoot("sharp", 1280, 720, {sharpen_});
  expect_compiled(plain);
  expect_compiled(sharp);
  EXPECT_TRUE(ran(sharp, "vorla sharpen: linearize")) << sharp.log;
  EXPECT_TRUE(ran(sharp, "vorla sharpen: contrast-adaptive")) << sharp.log;
  Difference d = compare(plain, sharp);
  EXPECT_GT(d.changed, 0.005);  // edges changed
  EXPECT_LT(d.mean, 8.0);       // the same picture
}

TEST_F(ShaderRender, LineArtDoublesTheLumaPlane) {
  const std::string probe = (tmp_->path() / "probe.glsl").string();
  Shot plain = shoot("plain2", 1280, 720, {});
  Shot art = shoot("art", 1280, 720, {line_art_});
  Shot probed = shoot("probed", 1280, 720, {line_art_, probe});
  Shot probe_only = shoot("probe_only", 1280, 720, {probe});
  for (const Shot* s : {&plain, &art, &probed, &probe_only}) expect_compiled(*s);
  for (const char* desc : {"vorla line-art doubler: gradients", "vorla line-art doubler: tensor smoothing",
                           "vorla line-art doubler: sub-pixels", "vorla line-art doubler: depth to space"})
    EXPECT_TRUE(ran(art, desc)) << desc << "\n" << art.log;
  // The probe runs only on a luma plane of 1280x720 or more.
  EXPECT_TRUE(ran(probed, "probe: luma doubled")) << probed.log;
  EXPECT_FALSE(ran(probe_only, "probe: luma doubled"));
  Difference d = compare(plain, art);
  EXPECT_GT(d.changed, 0.005);
  EXPECT_LT(d.mean, 8.0);  // same picture, same place
}

TEST_F(ShaderRender, ConditionsFollowTheOutputSize) {
  // 640x360 video in a window of the same size: sharpening, no doubling.
  Shot same = shoot("same", 640, 360, {sharpen_, line_art_});
  expect_compiled(same);
  EXPECT_TRUE(ran(same, "vorla sharpen: contrast-adaptive")) << same.log;
  EXPECT_FALSE(ran(same, "vorla line-art doubler"));
  // Smaller than the video: neither.
  Shot small = shoot("small", 480, 270, {sharpen_, line_art_});
  expect_compiled(small);
  EXPECT_FALSE(ran(small, "vorla sharpen"));
  EXPECT_FALSE(ran(small, "vorla line-art doubler"));
}

}  // namespace
}  // namespace vorla::shaders
