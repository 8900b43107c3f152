#include <gtest/gtest.h>

#include "config/permissions.h"

namespace vorla::config {
namespace {

using Decision = weft::AccessAuthority::Decision;
using weft::Origin;

class MainWindowAdmission : public ::testing::Test {
 protected:
  MainWindowAdmission()
      : authority(build_permission_table(),
                  weft::resolve(build_permission_table(), {main_window_capability()})) {}
  weft::AccessAuthority authority;
};

TEST_F(MainWindowAdmission, Cases) {
  const Origin local = Origin::Local();
  const Origin remote = Origin::Remote("https://addon.example/configure");
  struct Case {
    const char* what;
    const char* command;
    const char* window;
    Origin origin;
    Decision expected;
  };
  const Case cases[] = {
      {"window control from the main page", "plugin:window|toggle_maximize", "main", local,
       Decision::Builtin},
      {"minimize", "plugin:window|minimize", "main", local, Decision::Builtin},
      {"drag double press", "plugin:window|internal_toggle_maximize", "main", local,
       Decision::Builtin},
      {"event subscription", "plugin:event|listen", "main", local, Decision::Builtin},
      {"maximize is not granted", "plugin:window|maximize", "main", local, Decision::Refused},
      {"exit is not granted", "plugin:app|exit", "main", local, Decision::Refused},
      {"other window", "plugin:window|minimize", "configure", local, Decision::Refused},
      {"label only begins with main", "plugin:window|minimize", "main2", local,
       Decision::Refused},
      {"label differs in case", "plugin:window|minimize", "Main", local, Decision::Refused},
      {"empty label", "plugin:event|listen", "", local, Decision::Refused},
      {"built-in from a remote page in main", "plugin:window|minimize", "main", remote,
       Decision::Refused},
      {"own command from the main page", "player_load", "main", local, Decision::Router},
      {"own command from another local window", "player_load", "configure", local,
       Decision::Router},
      {"unknown own command still reaches the router", "no_such_command", "main", local,
       Decision::Router},
      {"own command from a remote page", "player_load", "main", remote, Decision::Refused},
      {"own command from the remote configure page", "player_load", "configure", remote,
       Decision::Refused},
      {"nonexistent area", "plugin:nothing|do", "main", local, Decision::Refused},
      {"prefix without area", "plugin:", "main", local, Decision::Refused},
      {"key without the prefix is an own command", "window|minimize", "main", remote,
       Decision::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authority.admit(c.command, c.window, "", c.origin), c.expected) << c.what;
  }
}

TEST_F(MainWindowAdmission, IsFullscreenCarriesBothGrants) {
  EXPECT_EQ(authority.grants_for("plugin:window|is_fullscreen", "main", "main", Origin::Local())
                .size(),
            2u);
  EXPECT_EQ(authority.grants_for("plugin:window|close", "main", "main", Origin::Local()).size(),
            1u);
  EXPECT_TRUE(authority.grants_for("player_load", "main", "main", Origin::Local()).empty());
}

}  // namespace
}  // namespace vorla::config
