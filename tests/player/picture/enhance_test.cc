// The enhancement switches on real libmpv: each call undoes the previous
// one, properties come back to what they were, and the two shaders go to
// the front of libmpv's shader list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/folders.h"
#include "picture_media.h"
#include "player/instance_rule.h"
#include "player/picture/enhance.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using testing::picture_media;
using testing::property;

// A failed load in SetUp is fatal, so a test body runs only with the two-colour video loaded.
struct Enhance : testing::PlayerFixture {
  void SetUp() override {
    PlayerFixture::SetUp();
    ASSERT_TRUE(load(picture_media().two_colours.string()));
  }
  // Splits at each comma without unescaping, so paths used in these tests must contain no comma.
  // Empty text makes the first getline fail, so an empty or unreadable property gives an empty
  // vector and not one empty item.
  std::vector<std::string> shader_list() {
    std::vector<std::string> out;
    std::stringstream text(property(player, "glsl-shaders").value_or(""));
    for (std::string item; std::getline(text, item, ',');) out.push_back(item);
    return out;
  }
  static std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }
};

TEST_F(Enhance, EachSwitchSetsItsPropertiesAndOffPutsBackWhatWasThere) {
  struct Case {
    Effects on;
    std::vector<std::pair<const char*, const char*>> set;
  } cases[] = {
      {{.sharpen = true}, {{"scale", "ewa_lanczossharp"}, {"cscale", "ewa_lanczossharp"}}},
      {{.deband = true}, {{"deband", "yes"}}},
      {{.fluid = true}, {{"video-sync", "display-resample"}, {"interpolation", "yes"}, {"tscale", "oversample"}}},
  };
  // Values that are nobody's defaults, so that putting them back shows.
  ASSERT_TRUE(with_instance(player, [](PlayerInstance& inst) -> ErrorOr<void> {
    // Only the three scalers are seeded. The other properties in the table are compared with
    // whatever value the player already had.
    for (auto [name, value] : {std::pair{"scale", "spline36"}, {"cscale", "sinc"}, {"tscale", "catmull_rom"}})
      TRY(inst.mpv->set_property(name, value));
    return {};
  }));
  // Has to be read after the seeding and before the first switch, or it would record the
  // enhancement's own values as the ones to restore.
  std::map<std::string, std::optional<std::string>> before;
  for (const auto& c : cases)
    for (const auto& [name, value] : c.set) before[name] = property(player, name);
  for (const auto& c : cases) {
    ASSERT_TRUE(player_set_enhance(player, c.on));
    for (const auto& [name, value] : c.set) EXPECT_EQ(property(player, name), value) << name;
    // An empty record between cases brings the player back to the start, so no case sees what an
    // earlier one left behind.
    ASSERT_TRUE(player_set_enhance(player, Effects{}));
    for (const auto& [name, value] : c.set) EXPECT_EQ(property(player, name), before[name]) << name;
  }
  // Shows that the seeding took effect. If a property could not be read at all, the comparison in
  // the loop would still pass with nothing on both sides.
  EXPECT_EQ(before["scale"], "spline36");
  EXPECT_TRUE(shader_list().empty());
}

TEST_F(Enhance, TheSameRecordTwiceChangesAndLogsNothing) {
  testing::LogCapture log;
  Effects e{.sharpen = true, .deband = true};
  ASSERT_TRUE(player_set_enhance(player, e));
  // The probe for the second call: applying the record again would set deband back to "yes", and
  // undoing it first would touch it as well.
  ASSERT_TRUE(with_instance(player, [](PlayerInstance& inst) { return inst.mpv->set_property("deband", "no"); }));
  ASSERT_TRUE(player_set_enhance(player, e));
  // Not undone and applied again: the hand-made change stays.
  EXPECT_EQ(property(player, "deband"), "no");
  // Sharpen brings one shader and deband none, so a second insertion would show as two entries.
  EXPECT_EQ(shader_list().size(), 1u);
  std::string text = log.text();
  auto first = text.find("player: enhancements Effects { sharpen: true, deband: true, super_res: false");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from one past the first hit finds only a later line, so a match here means that the
  // repeated call logged again.
  EXPECT_EQ(text.find("player: enhancements", first + 1), std::string::npos) << text;
}

TEST_F(Enhance, SharpenAndAnimeGoFirstInThatOrderAheadOfShadersAlreadyThere) {
  ASSERT_TRUE(with_instance(player, [](PlayerInstance& inst) {
    // Put in the list before the call, so that its place at index 2 below shows the two shaders
    // were inserted in front and not appended.
    return inst.mpv->command({"change-list", "glsl-shaders", "append", "/elsewhere/ambient.glsl"});
  }));
  ASSERT_TRUE(player_set_enhance(player, Effects{.sharpen = true, .anime = true}));
  auto list = shader_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(file_name(list[0]).starts_with("vorla-CAS-")) << list[0];
  EXPECT_TRUE(file_name(list[1]).starts_with("vorla-ArtCNN_C4F16_DS-")) << list[1];
  EXPECT_EQ(list[2], "/elsewhere/ambient.glsl");
  for (int i : {0, 1}) EXPECT_TRUE(std::filesystem::is_regular_file(list[i])) << list[i];
  // Anime alone: the sharpen shader leaves, the other stays.
  ASSERT_TRUE(player_set_enhance(player, Effects{.anime = true}));
  list = shader_list();
  // One of three entries is gone. The foreign shader must survive, so the change may not clear the
  // whole list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(file_name(list[0]).starts_with("vorla-ArtCNN_C4F16_DS-")) << list[0];
  EXPECT_EQ(list[1], "/elsewhere/ambient.glsl");
}

// Scoped LOCALAPPDATA.
struct DataFolder {
  // LOCALAPPDATA must already be set, because a std::string cannot be built from the null that
  // getenv returns for an unset name. The value is copied before setenv runs, since that call may
  // invalidate getenv's pointer.
  explicit DataFolder(const std::filesystem::path& p) : saved(std::getenv("LOCALAPPDATA")) {
    std::filesystem::create_directories(p);
    ::setenv("LOCALAPPDATA", p.c_str(), 1);
  }
  // Also runs when a failed ASSERT returns early from the test, so later tests get the old folder
  // back.
  ~DataFolder() { ::setenv("LOCALAPPDATA", saved.c_str(), 1); }
  std::string saved;
};

TEST_F(Enhance, AFailedShaderWriteKeepsWhatWasDoneForTheNextCallToUndo) {
  DataFolder folder(testing::test_home() / "blocked");
  // A file where the shader folder would be.
  auto shaders = *vorla_data_folder() / "shaders";
  // An ofstream creates no folders, so the parent has to exist before the blocking file can be
  // written.
  std::filesystem::create_directories(shaders.parent_path());
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // player tries to use the path as a folder.
  std::ofstream(shaders) << "not a folder";
  auto scale = property(player, "scale");
  testing::LogCapture log;
  auto r = player_set_enhance(player, Effects{.sharpen = true});
  ASSERT_FALSE(r);
  // Compared only up to the name's prefix, because the hash that follows depends on the shader's
  // text.
  EXPECT_TRUE(r.error().starts_with("writing " + shaders.string() + "/vorla-CAS-")) << r.error();
  // The scaler was set before the shader write failed and is not rolled back; the empty record
  // further down restores it.
  EXPECT_EQ(property(player, "scale"), "ewa_lanczossharp");
  EXPECT_TRUE(shader_list().empty());
  // The same record again is no change, even after the failure.
  ASSERT_TRUE(player_set_enhance(player, Effects{.sharpen = true}));
  ASSERT_TRUE(player_set_enhance(player, Effects{}));
  EXPECT_EQ(property(player, "scale"), scale);
  std::string text = log.text();
  auto first = text.find("player: enhancements Effects { sharpen: true");
  ASSERT_NE(first, std::string::npos) << text;
  // In the logged line "sharpen: true" begins 31 characters after the start of the match, so
  // searching from 40 skips that one and finds only a second report.
  EXPECT_EQ(text.find("sharpen: true", first + 40), std::string::npos) << text;
}

TEST_F(Enhance, AColonInTheShaderFolderStaysPartOfThePath) {
  DataFolder folder(testing::test_home() / "a:b");
  ASSERT_TRUE(player_set_enhance(player, Effects{.sharpen = true}));
  auto list = shader_list();
  // A colon separates the items of a libmpv path list on this platform. Had the path been split
  // there, the list would hold two entries.
  ASSERT_EQ(list.size(), 1u) << property(player, "glsl-shaders").value_or("");
  // Compares the folder as libmpv stored it, so a leftover escape character would fail here as
  // well as a cut path.
  EXPECT_EQ(std::filesystem::path(list[0]).parent_path(), *vorla_data_folder() / "shaders");
  EXPECT_TRUE(std::filesystem::is_regular_file(list[0]));
  ASSERT_TRUE(player_set_enhance(player, Effects{}));
  EXPECT_TRUE(shader_list().empty());
}

TEST_F(Enhance, ABackslashInTheShaderFolderStaysOneAndUndoingRemovesTheShader) {
  // libmpv 0.35's list parser reads a backslash as an escape only before
  // the separator; elsewhere it is part of the path.
  DataFolder folder(testing::test_home() / "c\\d:e");
  // Two shaders are switched on so that the next call has to remove one entry and leave its
  // neighbour with the same folder.
  ASSERT_TRUE(player_set_enhance(player, Effects{.sharpen = true, .anime = true}));
  auto list = shader_list();
  ASSERT_EQ(list.size(), 2u) << property(player, "glsl-shaders").value_or("");
  for (const auto& path : list) {
    EXPECT_EQ(std::filesystem::path(path).parent_path(), *vorla_data_folder() / "shaders") << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  }
  ASSERT_TRUE(player_set_enhance(player, Effects{.anime = true}));
  list = shader_list();
  // A removal whose path did not match the stored entry would leave both shaders listed.
  ASSERT_EQ(list.size(), 1u) << property(player, "glsl-shaders").value_or("");
  EXPECT_TRUE(file_name(list[0]).starts_with("vorla-ArtCNN_C4F16_DS-")) << list[0];
  ASSERT_TRUE(player_set_enhance(player, Effects{}));
  EXPECT_TRUE(shader_list().empty()) << property(player, "glsl-shaders").value_or("");
}

TEST(PathListItem, EscapesTheSeparatorOnly) {
  EXPECT_EQ(path_list_item("/plain/path.glsl"), "/plain/path.glsl");
  // Without the C++ escapes, /a:b/c\d.glsl becomes /a\:b/c\d.glsl: the colon gains a backslash,
  // and the one before d is not doubled.
  EXPECT_EQ(path_list_item("/a:b/c\\d.glsl"), "/a\\:b/c\\d.glsl");
  // A backslash before a colon stays: the escape of the colon follows it.
  EXPECT_EQ(path_list_item("/a\\:b.glsl"), "/a\\\\:b.glsl");
}

}  // namespace
}  // namespace vorla::player
