/*
 * Tests the generator at two levels. The ReadDist tests call read_dist directly on temporary
 * folders and check key order and error messages; the AssetgenTool tests run the built program
 * through the shell, as a build would, and check its exit status, output and the source it writes.
 * TempFolder gives each case a folder of its own and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "dist_fixture.h"
#include "tools/assetgen/dist_reader.h"

namespace vorla::assetgen {
namespace {

using testing::TempFolder;

TEST(ReadDist, KeysAreSlashPathsInOrder) {
  TempFolder dist;
  dist.write("index.html", "i");
  dist.write("assets/a/b.js", "b");
  dist.write(".hidden", "h");
  auto files = read_dist(dist.path());
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  // Keys are in byte order of the whole path, not in the order written: '.' sorts before 'a', and
  // 'a' before 'i'. That is why back() below is index.html.
  EXPECT_EQ(keys, (std::vector<std::string>{"/.hidden", "/assets/a/b.js", "/index.html"}));
  EXPECT_EQ(files->back().bytes, "i");
}

// One way to spoil a folder. The lambdas in the table capture nothing, so they convert to the
// plain function pointer; message_part is text the error has to contain, normally the offending
// name.
struct BrokenCase {
  const char* what;
  void (*make)(const TempFolder&);
  const char* message_part;
};

TEST(ReadDist, BrokenFoldersFail) {
  const BrokenCase cases[] = {
      {"no index.html", [](const TempFolder& d) { d.write("proto.html", "p"); }, "index.html"},
      {"index.html only below the top",
       [](const TempFolder& d) { d.write("sub/index.html", "i"); }, "index.html"},
      {"dangling link",
       [](const TempFolder& d) {
         d.write("index.html", "i");
         // The link's target is never created. The error must name the link, app.js, and not the
         // absent gone.js.
         std::filesystem::create_symlink(d.path() / "gone.js", d.path() / "app.js");
       },
       "app.js"},
      {"linked folder",
       [](const TempFolder& d) {
         d.write("index.html", "i");
         d.write("real/x.js", "x");
         // The target is a valid folder inside the tree, so it is the link itself that is refused.
         std::filesystem::create_directory_symlink(d.path() / "real", d.path() / "alias");
       },
       "alias"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dist;
    c.make(dist);
    auto files = read_dist(dist.path());
    ASSERT_FALSE(files);
    EXPECT_NE(files.error().find(c.message_part), std::string::npos) << files.error();
  }
  auto missing = read_dist("/nonexistent/vorla/ui/dist");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("does not exist"), std::string::npos);
}

// The build step itself: a broken folder stops it with a message and
// writes no source.
TEST(AssetgenTool, BrokenFolderFailsTheStep) {
  TempFolder dist;
  dist.write("proto.html", "p");
  TempFolder out;
  const auto source = out.path() / "assets.cc";
  // The quotes keep paths with spaces whole, and 2>&1 sends error text into the pipe, since popen
  // reads only standard output.
  const std::string command = std::string(VORLA_ASSETGEN_PATH) + " assets '" +
                              dist.path().string() + "' '" + source.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe)) output.append(buf.data(), n);
  // pclose returns a wait status, not an exit code. WIFEXITED has to hold before WEXITSTATUS means
  // anything, and it also rules out a crash by signal passing as an ordinary failure.
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("has no index.html"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(source));
}

TEST(AssetgenTool, WritesTheTableSource) {
  TempFolder dist;
  dist.write("index.html", "<p>hi</p>");
  dist.write("a.js", "1");
  TempFolder out;
  const auto source = out.path() / "assets.cc";
  const std::string command = std::string(VORLA_ASSETGEN_PATH) + " assets '" +
                              dist.path().string() + "' '" + source.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(source);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("embedded_asset_data()"), std::string::npos);
  // a.js is the only script in the folder, so it is what puts a hash into the source.
  EXPECT_NE(text.str().find("'sha256-"), std::string::npos);
}

}  // namespace
}  // namespace vorla::assetgen
