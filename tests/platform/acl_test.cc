#include "platform/acl.h"

#include <gtest/gtest.h>

namespace weft {
namespace {

TEST(LabelMatches, WholeLabelWildcards) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*-view", "player-view", true},
      {"*-view", "player-view2", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-b-b-", false},
      {"?", "é", true},  // one character, two bytes
      {"??", "é", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
}

// A small table with a named set, a set that refers to itself and a deny
// permission, to check the expansion and the admission rule apart from
// the program's own table.
PermissionTable fixture_table() {
  PermissionTable t;
  AreaPermissions win;
  win.permissions["allow-close"] = {"allow-close", {"close"}, {}, {}, {}, {}};
  win.permissions["allow-hide"] = {"allow-hide", {"hide"}, {}, {}, {}, {}};
  win.permissions["deny-hide"] = {"deny-hide", {}, {"hide"}, {}, {}, {}};
  win.default_set = PermissionGroup{"default", "", {"allow-close"}};
  win.named_sets["both"] = PermissionGroup{"both", "", {"allow-close", "allow-hide"}};
  win.named_sets["loop"] = PermissionGroup{"loop", "", {"loop", "allow-hide"}};
  t["core:window"] = std::move(win);
  t["core"] = AreaPermissions{PermissionGroup{"default", "", {"core:window:default"}}, {}, {}};
  return t;
}

TEST(ExpandReference, SetsPermissionsAndLoops) {
  const PermissionTable t = fixture_table();
  struct Case {
    const char* reference;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
  };
  const Case cases[] = {
      {"core:default", {"plugin:window|close"}, {}},
      {"core:window:both", {"plugin:window|close", "plugin:window|hide"}, {}},
      {"core:window:deny-hide", {}, {"plugin:window|hide"}},
      {"core:window:allow-fly", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> allowed, denied;
    expand_reference(t, c.reference, allowed, denied);
    EXPECT_EQ(allowed, c.allowed) << c.reference;
    EXPECT_EQ(denied, c.denied) << c.reference;
  }
  // A set that contains itself ends instead of recursing without bound.
  std::vector<std::string> allowed, denied;
  expand_reference(t, "core:window:loop", allowed, denied);
  EXPECT_FALSE(allowed.empty());
}

TEST(AccessAuthority, DenialsWebviewPatternsAndRemoteGrants) {
  const PermissionTable t = fixture_table();
  Capability local{{"main"}, {"player-*"}, true, {"core:window:both", "core:window:deny-hide"}};
  ResolvedPermissions resolved = resolve(t, {local});
  // A remote grant for a site's pages in any window.
  CommandGrant site;
  site.local = false;
  site.remote_url_pattern = "https://site.example/*";
  site.windows = {"*"};
  resolved.allowed["plugin:window|close"].push_back(site);
  resolved.allowed["site_command"].push_back(site);
  AccessAuthority authority(t, std::move(resolved));
  using D = AccessAuthority::Decision;

  // A denial with the same origin wins whatever the labels.
  EXPECT_EQ(authority.admit("plugin:window|hide", "main", "main", Origin::Local()), D::Refused);
  EXPECT_EQ(authority.admit("plugin:window|close", "main", "main", Origin::Local()), D::Builtin);
  // A webview pattern admits a window whose label does not match.
  EXPECT_EQ(authority.admit("plugin:window|close", "other", "player-1", Origin::Local()),
            D::Builtin);
  EXPECT_EQ(authority.admit("plugin:window|close", "other", "other", Origin::Local()),
            D::Refused);
  // Remote grants match the page URL.
  EXPECT_EQ(
      authority.admit("plugin:window|close", "x", "x", Origin::Remote("https://site.example/a")),
      D::Builtin);
  EXPECT_EQ(
      authority.admit("plugin:window|close", "x", "x", Origin::Remote("https://evil.example/a")),
      D::Refused);
  // An own command with a remote grant goes to the router.
  EXPECT_EQ(authority.admit("site_command", "x", "x", Origin::Remote("https://site.example/")),
            D::Router);
  EXPECT_EQ(authority.grants_for("plugin:window|close", "main", "main", Origin::Local()).size(),
            1u);
}

}  // namespace
}  // namespace weft
