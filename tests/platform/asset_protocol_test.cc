/*
 * Checks which asset key a request path ends up at and which content type a key's extension gives,
 * using a small in-memory map as the source. serve_asset reports the key it settled on, so a
 * fallback shows up as a different key, not as a failure. A path that matches nothing gets the
 * entry page /index.html, and gets no result when the source has no such page.
 */
#include "platform/asset_protocol.h"

#include <gtest/gtest.h>

#include <map>

namespace weft {
namespace {

// An asset source over a plain map of keys to texts.
class MapAssets final : public AssetSource {
 public:
  using Files = std::map<std::string, std::string, std::less<>>;
  explicit MapAssets(Files files) : files_(std::move(files)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    // The transparent std::less<> lets find take the string_view directly; with the default
    // comparator this would not compile.
    auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// Built on the first call and shared; being const, it stays the same for each case.
const MapAssets& front_end() {
  static const MapAssets assets(MapAssets::Files{
      {"/index.html", "entry"},
      {"/proto.html", "proto"},
      {"/docs/index.html", "docs"},
      {"/assets/index-D4JvOBZ5.css", "css"},
      {"/assets/app.js", "js"},
      {"/assets/a b.js", "spaced"},
      {"/100%.txt", "percent"},
  });
  return assets;
}

TEST(ServeAsset, PathRulesAndFallbacks) {
  struct Case {
    const char* path;
    const char* key;
  };
  // An extensionless path can end at a page or a directory's index: "/proto" at /proto.html,
  // "/docs" at /docs/index.html. Escapes are decoded before the match, so "%61pp.js" finds app.js.
  // Dot segments are not resolved, plain or escaped: "/assets/../proto.html" gets the entry page,
  // not /proto.html.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/proto.html", "/proto.html"},
      {"/proto", "/proto.html"},
      {"/proto/", "/proto.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js?v=3#top", "/assets/app.js"},
      {"/assets/index-Stale123.js", "/index.html"},  // an old build's name
      {"/assets/", "/index.html"},
      {"/assets/a%20b.js", "/assets/a b.js"},
      {"/assets/%61pp.js", "/assets/app.js"},
      {"/100%25.txt", "/100%.txt"},
      {"/100%.txt", "/100%.txt"},          // a bare "%" stays
      {"/assets/app.js%zz", "/index.html"},  // a malformed escape stays
      {"/assets/../proto.html", "/index.html"},
      {"/assets/%2e%2e/proto.html", "/index.html"},
      {"//proto.html", "/proto.html"},  // one leading "/" goes, the key keeps the other
      {"/index.html%00", "/index.html"},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(front_end(), c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
  }
  auto css = serve_asset(front_end(), "/assets/index-D4JvOBZ5.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(std::string(css->body.begin(), css->body.end()), "css");
  EXPECT_EQ(css->content_type, "text/css");
}

TEST(ServeAsset, NothingWithoutAnEntryPage) {
  const MapAssets assets(MapAssets::Files{{"/proto.html", "proto"}});
  EXPECT_FALSE(serve_asset(assets, "/"));
  EXPECT_FALSE(serve_asset(assets, "/missing"));
  // The missing entry page matters only to paths that nothing else matches: "/proto" still reaches
  // /proto.html.
  EXPECT_TRUE(serve_asset(assets, "/proto"));
}

TEST(ContentType, ByExtension) {
  struct Case {
    const char* key;
    const char* type;
  };
  // Case is ignored (".PNG"), an unknown or absent extension gives application/octet-stream, and a
  // dot in a directory name, as in "/dir.js/file", does not count.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-D_p9Ui5L.js", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/assets/vorla_core_bg.wasm", "application/wasm"},
      {"/assets/font.woff2", "font/woff2"},
      {"/favicon.png", "image/png"},
      {"/vorla-wordmark-96.webp", "image/webp"},
      {"/data.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/LOUD.PNG", "image/png"},
      {"/README", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace weft
