/*
 * Checks the application context that generate_context builds from the asset table compiled into
 * the program: the main window's settings, the product identity and package version, then the
 * assets, authority, scripts and icon. The fixture generates a fresh context for each test,
 * because gtest constructs a new fixture object every time, so no test sees another's state.
 * ASSERT lines stand before code that indexes or dereferences the checked value; EXPECT lines let
 * the remaining mismatches be reported in one run.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include "config/identity.h"
#include "platform/acl.h"
#include "platform/interface_script.h"

namespace vorla::config {
namespace {

class GeneratedContext : public ::testing::Test {
 protected:
  const weft::AppContext ctx = generate_context(AssetTable::embedded());
};

TEST_F(GeneratedContext, MainWindow) {
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const weft::WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vorla");
  EXPECT_EQ(w.width, 1600);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.transparent);
  ASSERT_TRUE(w.background_color);
  // With alpha 0 as well, the colour is present but fully transparent, which is a different state
  // from having no background colour set.
  EXPECT_EQ(w.background_color->r, 0);
  EXPECT_EQ(w.background_color->g, 0);
  EXPECT_EQ(w.background_color->b, 0);
  EXPECT_EQ(w.background_color->a, 0);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.focusable && w.resizable && w.maximizable &&
              w.minimizable && w.closable && w.shadow);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.always_on_bottom ||
               w.skip_taskbar || w.incognito || w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.devtools || w.user_agent);
}

TEST_F(GeneratedContext, IdentityAndPackage) {
  EXPECT_FALSE(ctx.config.schema);
  EXPECT_EQ(ctx.config.product_name, "Vorla");
  EXPECT_EQ(ctx.config.main_binary_name, "Vorla");
  EXPECT_EQ(ctx.config.version, "0.1.38");
  EXPECT_EQ(ctx.config.identifier, "app.vorla.desktop");
  EXPECT_EQ(ctx.config.build.frontend_dist, "../../../ui/dist");
  EXPECT_TRUE(ctx.config.build.dev_url.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_TRUE(ctx.config.with_global_interface);
  EXPECT_FALSE(ctx.config.csp);

  EXPECT_EQ(ctx.package.name, "Vorla");
  EXPECT_EQ(ctx.package.crate_name, "vorla-shell");
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_FALSE(ctx.package.description.empty());
  // The numeric parts must agree with the version string in the config: "0.1.38" gives 0, 1 and
  // 38.
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 38u);
  EXPECT_TRUE(ctx.package.version.pre.empty() && ctx.package.version.build.empty());
  EXPECT_EQ(ctx.package.version.to_string(), "0.1.38");
}

TEST_F(GeneratedContext, AssetsAuthorityScriptsAndIcon) {
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->get("/index.html"));
  ASSERT_TRUE(ctx.authority);
  // These are the counts the permission tests reach: nine areas plus the "core" umbrella, and 97
  // distinct command keys.
  EXPECT_EQ(ctx.authority->table().size(), 10u);
  EXPECT_EQ(ctx.authority->resolved().allowed.size(), 97u);
  EXPECT_EQ(ctx.global_scripts, std::vector<std::string>{weft::interface_script()});
  EXPECT_EQ(ctx.pattern, weft::PagePattern::Direct);

  ASSERT_TRUE(ctx.default_window_icon);
  const weft::RgbaImage& icon = *ctx.default_window_icon;
  EXPECT_GT(icon.width, 0u);
  EXPECT_EQ(icon.height, icon.width);
  ASSERT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
  // Rounded corners are transparent, the centre is opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  // Byte offset of the middle pixel, four bytes per pixel, row by row. A 32x32 icon gives (16 * 32
  // + 16) * 4 = 2112, with its alpha at 2115.
  const std::size_t centre = (std::size_t{icon.height / 2} * icon.width + icon.width / 2) * 4;
  EXPECT_EQ(icon.rgba[centre + 3], 255);
}

}  // namespace
}  // namespace vorla::config
