/*
 * Pins down the permission table from build_permission_table and what the main window's capability
 * gets out of it. The tests go from the inside out: single permissions and default sets per area,
 * the "core" umbrella that gathers those sets, the expansion of references into command keys, and
 * finally the resolved grants. Many of the numbers depend on each other, so adding a command or
 * changing a default set usually means updating several of them together. The table is rebuilt for
 * each test and is not modified.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/app.h"

namespace vorla::config {
namespace {

class PermissionTableTest : public ::testing::Test {
 protected:
  const weft::PermissionTable table = build_permission_table();

  // Expands one reference to its allowed command keys. It also expects that nothing is denied, so
  // it suits allow references and default sets; the deny case further down calls expand_reference
  // directly.
  std::vector<std::string> expand(const std::string& reference) const {
    std::vector<std::string> allowed, denied;
    weft::expand_reference(table, reference, allowed, denied);
    EXPECT_TRUE(denied.empty()) << reference;
    return allowed;
  }
};

TEST_F(PermissionTableTest, EntriesAndCounts) {
  // Expected sizes for one area: all its permissions, and the members of its default set.
  struct Area {
    const char* key;
    std::size_t permissions;
    std::size_t defaults;
  };
  // Every command has an allow and a deny permission, so the first number is twice the area's
  // command count: core:app has 32 permissions for 16 commands, 8 of which are allowed by default.
  const Area areas[] = {
      {"core:app", 32, 8},       {"core:event", 8, 4},  {"core:image", 10, 5},
      {"core:menu", 44, 22},     {"core:path", 16, 8},  {"core:resources", 2, 1},
      {"core:tray", 24, 12},     {"core:webview", 36, 4}, {"core:window", 158, 28},
  };
  // The nine areas listed above plus the "core" umbrella.
  ASSERT_EQ(table.size(), 10u);
  std::size_t permissions = 0;
  std::set<std::string> commands;
  for (const Area& a : areas) {
    SCOPED_TRACE(a.key);
    ASSERT_TRUE(table.contains(a.key));
    const weft::AreaPermissions& area = table.at(a.key);
    EXPECT_EQ(area.permissions.size(), a.permissions);
    ASSERT_TRUE(area.default_set);
    EXPECT_EQ(area.default_set->identifier, "default");
    EXPECT_EQ(area.default_set->description, "");
    EXPECT_EQ(area.default_set->members.size(), a.defaults);
    EXPECT_TRUE(area.named_sets.empty());
    permissions += area.permissions.size();
    for (const auto& [id, p] : area.permissions) {
      // Map key equals the identifier; one command in exactly one list.
      EXPECT_EQ(id, p.identifier);
      EXPECT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << id;
      EXPECT_FALSE(p.description || p.platforms || p.version) << id;
      const std::string& c = p.allowed_commands.empty() ? p.denied_commands[0]
                                                         : p.allowed_commands[0];
      // The identifier must be derivable from its command: set_icon, for example, becomes
      // allow-set-icon or deny-set-icon.
      EXPECT_EQ(id, permission_id(p.allowed_commands.empty() ? "deny-" : "allow-", c));
      // The area is part of the entry because names such as "new" and "close" occur in several
      // areas. Allow and deny forms of a command collapse into one entry, so 330 permissions leave
      // 165 commands.
      commands.insert(std::string(a.key) + "|" + c);
    }
    // Default sets hold allow permissions of the entry only.
    for (const std::string& m : area.default_set->members) {
      EXPECT_TRUE(m.starts_with("allow-")) << m;
      EXPECT_TRUE(area.permissions.contains(m)) << m;
    }
  }
  EXPECT_EQ(permissions, 330u);
  EXPECT_EQ(commands.size(), 165u);
}

TEST_F(PermissionTableTest, UmbrellaGathersTheNineDefaultSets) {
  const weft::AreaPermissions& core = table.at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(core.default_set->description, "");
  // Compared as a list, so the order of the nine sets is fixed as well as their presence.
  EXPECT_EQ(core.default_set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default",
                                      "core:window:default", "core:webview:default",
                                      "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default",
                                      "core:tray:default"}));
  const auto keys = expand("core:default");
  // 92 is the sum of the nine default set sizes: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28. The set in
  // the next check has the same size, so no key is produced twice.
  EXPECT_EQ(keys.size(), 92u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 92u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "plugin:app|exit"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "plugin:window|is_fullscreen"), 1);
}

TEST_F(PermissionTableTest, SharedCommandNamesStayInTheirArea) {
  // A default set's members carry no area name, just "allow-new" and the like. They have to be
  // looked up in the area that owns the set, or the tray's "new" could turn into the image or menu
  // command.
  const auto tray = expand("core:tray:default");
  EXPECT_EQ(tray.size(), 12u);
  EXPECT_NE(std::find(tray.begin(), tray.end(), "plugin:tray|new"), tray.end());
  for (const std::string& key : tray) EXPECT_TRUE(key.starts_with("plugin:tray|")) << key;

  struct Shared {
    const char* reference;
    const char* key;
  };
  // A reference names the area and the permission, with dashes; the resulting key is "plugin:",
  // the area without "core:", a bar and the command with underscores.
  const Shared cases[] = {
      {"core:image:allow-new", "plugin:image|new"},
      {"core:menu:allow-new", "plugin:menu|new"},
      {"core:tray:allow-new", "plugin:tray|new"},
      {"core:menu:allow-set-icon", "plugin:menu|set_icon"},
      {"core:window:allow-set-icon", "plugin:window|set_icon"},
      {"core:resources:allow-close", "plugin:resources|close"},
      {"core:window:allow-close", "plugin:window|close"},
      {"core:menu:allow-is-enabled", "plugin:menu|is_enabled"},
      {"core:window:allow-set-enabled", "plugin:window|set_enabled"},
      {"core:tray:allow-set-title", "plugin:tray|set_title"},
      {"core:window:allow-set-title", "plugin:window|set_title"},
      {"core:tray:allow-set-icon-with-as-template", "plugin:tray|set_icon_with_as_template"},
      {"core:menu:allow-set-as-help-menu-for-nsapp", "plugin:menu|set_as_help_menu_for_nsapp"},
  };
  for (const Shared& c : cases)
    EXPECT_EQ(expand(c.reference), std::vector<std::string>{c.key}) << c.reference;

  std::vector<std::string> allowed, denied;
  // A deny permission fills the second list and leaves the first empty.
  weft::expand_reference(table, "core:window:deny-maximize", allowed, denied);
  EXPECT_TRUE(allowed.empty());
  EXPECT_EQ(denied, std::vector<std::string>{"plugin:window|maximize"});
}

TEST_F(PermissionTableTest, DefaultSetMembership) {
  const auto& resources = table.at("core:resources");
  EXPECT_EQ(resources.default_set->members, std::vector<std::string>{"allow-close"});
  EXPECT_TRUE(resources.permissions.contains("deny-close"));

  const auto& app = table.at("core:app").default_set->members;
  const std::string version = std::string("allow-") + weft::kLayerName + "-version";
  // The version command's name is put together from weft::kLayerName, so the expected identifier
  // is too. It must hold third place in the set.
  EXPECT_EQ(app[2], version);
  // These permissions exist but are left out of the default set, so a capability has to ask for
  // them by name.
  for (const char* out : {"allow-exit", "allow-app-hide", "allow-app-show"}) {
    EXPECT_TRUE(table.at("core:app").permissions.contains(out));
    EXPECT_EQ(std::count(app.begin(), app.end(), out), 0) << out;
  }

  const auto& window = table.at("core:window").default_set->members;
  EXPECT_EQ(std::count(window.begin(), window.end(), "allow-is-fullscreen"), 1);
  for (const char* out : {"allow-close", "allow-minimize", "allow-toggle-maximize",
                          "allow-set-fullscreen", "allow-start-dragging"})
    EXPECT_EQ(std::count(window.begin(), window.end(), out), 0) << out;
}

TEST_F(PermissionTableTest, UnknownReferencesExpandToNothing) {
  // Unknown areas, unknown permissions, a bare area name and an empty string all give an empty
  // result, not an error.
  for (const char* ref : {"core:nothing", "core:window:allow-fly", "nowhere:default", "core",
                          ""})
    EXPECT_TRUE(expand(ref).empty()) << ref;
}

TEST_F(PermissionTableTest, MainCapabilityResolvesTo97KeysAnd98Grants) {
  const weft::ResolvedPermissions resolved = weft::resolve(table, {main_window_capability()});
  EXPECT_TRUE(resolved.denied.empty());
  ASSERT_EQ(resolved.allowed.size(), 97u);
  std::size_t grants = 0;
  std::map<std::string, std::size_t> per_area;
  for (const auto& [key, list] : resolved.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Takes the area out of the key: "plugin:" is 7 characters long, so in "plugin:app|exit" the
    // bar at 10 gives a length of 3 and "app". The assertion above makes the fixed offset valid.
    per_area[key.substr(7, key.find('|') - 7)]++;
    grants += list.size();
    for (const weft::CommandGrant& g : list) {
      EXPECT_TRUE(g.local);
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope_id);
    }
  }
  EXPECT_EQ(grants, 98u);
  // The one key granted twice, which is why 97 keys carry 98 grants.
  EXPECT_EQ(resolved.allowed.at("plugin:window|is_fullscreen").size(), 2u);
  // Each count equals the area's default set size except for window, where five more commands
  // bring 28 to 33. That also accounts for the total: 92 + 5 = 97.
  EXPECT_EQ(per_area, (std::map<std::string, std::size_t>{{"app", 8},
                                                           {"event", 4},
                                                           {"image", 5},
                                                           {"menu", 22},
                                                           {"path", 8},
                                                           {"resources", 1},
                                                           {"tray", 12},
                                                           {"webview", 4},
                                                           {"window", 33}}));
  // close, minimize, set_fullscreen, start_dragging and toggle_maximize are the five window
  // commands beyond the default set.
  for (const char* key : {"plugin:window|close", "plugin:window|minimize",
                          "plugin:window|set_fullscreen", "plugin:window|start_dragging",
                          "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
                          "plugin:event|listen", "plugin:window|is_maximized"})
    EXPECT_TRUE(resolved.allowed.contains(key)) << key;
  // Commands the main window must not reach. Being able to toggle the maximized state does not
  // bring maximize or unmaximize with it.
  for (const char* key : {"plugin:app|exit", "plugin:window|maximize", "plugin:window|unmaximize",
                          "plugin:window|hide", "plugin:window|show", "plugin:window|set_title",
                          "plugin:window|create", "plugin:webview|create_webview_window"})
    EXPECT_FALSE(resolved.allowed.contains(key)) << key;
}

}  // namespace
}  // namespace vorla::config
