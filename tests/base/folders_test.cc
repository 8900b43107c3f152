// Per-user folders under hostile environments: a variable that is empty
// or relative must count as unset, or the folders (and the torrent cache
// that engine start empties) land under the working directory.
#include "base/folders.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vorla {
namespace {

namespace fs = std::filesystem;

const char* const kVariables[] = {"LOCALAPPDATA",   "APPDATA",        "XDG_DATA_HOME",   "XDG_CONFIG_HOME", "HOME",
                                  "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",          "VORLA_OTHER"};

// Sets the folder variables for one test and puts them back after.
class FolderEnv {
 public:
  FolderEnv() {
    for (const char* name : kVariables) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(name);
    }
  }
  ~FolderEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

using Env = std::optional<std::string>;
const Env unset = std::nullopt;

struct Case {
  const char* name;
  Env windows;  // LOCALAPPDATA or APPDATA
  Env xdg;      // XDG_DATA_HOME or XDG_CONFIG_HOME
  Env home;
  // The folder expected for the local and for the roaming side, or none.
  std::optional<std::string> local, roaming;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FolderTest : public ::testing::TestWithParam<Case> {};

TEST_P(FolderTest, OnlyAbsoluteValuesCount) {
  const Case& c = GetParam();
  FolderEnv env;
  env.set("LOCALAPPDATA", c.windows);
  env.set("APPDATA", c.windows);
  env.set("XDG_DATA_HOME", c.xdg);
  env.set("XDG_CONFIG_HOME", c.xdg);
  env.set("HOME", c.home);

  const auto local = local_app_data();
  const auto roaming = roaming_app_data();
  EXPECT_EQ(local ? std::optional<std::string>(local->string()) : std::nullopt, c.local);
  EXPECT_EQ(roaming ? std::optional<std::string>(roaming->string()) : std::nullopt, c.roaming);

  // Whatever the variables hold, no derived folder is ever relative.
  if (auto v = vorla_data_folder()) {
    EXPECT_TRUE(v->is_absolute()) << *v;
  }
  auto app = app_local_data_dir();
  if (c.local) {
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(*app, fs::path(*c.local) / kAppIdentifier);
  } else {
    EXPECT_FALSE(app);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, FolderTest,
    ::testing::Values(
        Case{"WindowsVariableAbsolute", "/win", "/xdg", "/home/u", "/win", "/win"},
        Case{"WindowsVariableEmpty", "", "/xdg", "/home/u", "/xdg", "/xdg"},
        Case{"WindowsVariableRelative", "rel", "/xdg", "/home/u", "/xdg", "/xdg"},
        Case{"WindowsVariableDotSlash", "./x", unset, "/home/u", "/home/u/.local/share", "/home/u/.config"},
        Case{"WindowsVariableParent", "../up", unset, "/home/u", "/home/u/.local/share", "/home/u/.config"},
        Case{"WindowsVariableTilde", "~/x", unset, "/home/u", "/home/u/.local/share", "/home/u/.config"},
        Case{"WindowsVariableLeadingSpace", " /x", unset, "/home/u", "/home/u/.local/share", "/home/u/.config"},
        Case{"XdgEmpty", unset, "", "/home/u", "/home/u/.local/share", "/home/u/.config"},
        Case{"XdgRelative", unset, "rel", "/home/u", "/home/u/.local/share", "/home/u/.config"},
        Case{"HomeEmpty", "", "", "", std::nullopt, std::nullopt},
        Case{"HomeRelative", "rel", "rel", "rel", std::nullopt, std::nullopt},
        Case{"HomeDot", unset, unset, ".", std::nullopt, std::nullopt},
        Case{"AllUnset", unset, unset, unset, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Libraries read the variables themselves: the process's environment must
// hold no empty or relative one.
TEST(FolderVariables, EmptyAndRelativeOnesAreCleared) {
  FolderEnv env;
  const std::map<std::string, std::optional<std::string>> given = {
      {"LOCALAPPDATA", "rel"},       {"APPDATA", "/roaming"},    {"XDG_DATA_HOME", ""},
      {"XDG_CONFIG_HOME", "./conf"}, {"HOME", "/home/u"},        {"XDG_CACHE_HOME", "../cache"},
      {"XDG_STATE_HOME", "/state"},  {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", " /tmp"},
      {"VORLA_OTHER", "relative"}};
  for (const auto& [name, value] : given) env.set(name.c_str(), value);
  clear_relative_folder_variables();
  const std::map<std::string, std::optional<std::string>> left = {
      {"LOCALAPPDATA", unset},       {"APPDATA", "/roaming"},      {"XDG_DATA_HOME", unset},
      {"XDG_CONFIG_HOME", unset},    {"HOME", "/home/u"},          {"XDG_CACHE_HOME", unset},
      {"XDG_STATE_HOME", "/state"},  {"XDG_RUNTIME_DIR", unset},   {"TMPDIR", unset},
      {"VORLA_OTHER", "relative"}};  // not a folder variable
  for (const auto& [name, value] : left) {
    const char* now = ::getenv(name.c_str());
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, value) << name;
  }
  EXPECT_EQ(temp_folder(), "/tmp");
  env.set("TMPDIR", "relative/tmp");
  EXPECT_EQ(temp_folder(), "/tmp");
}

}  // namespace
}  // namespace vorla
