// An application with no permissions (and no assets unless given), for
// tests of the GTK backend in the test process itself.
#pragma once

#include "platform/acl.h"
#include "platform/app.h"

namespace weft::testing {

class NoAssets final : public AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  void iterate(const std::function<void(std::string_view, std::string_view)>&) const override {}
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

// Built with the given windows (none by default) and assets (none by
// default).
inline ErrorOr<AppHandle> build_bare_app(std::vector<WindowConfig> windows = {},
                                         std::unique_ptr<AssetSource> assets = nullptr) {
  AppContext context;
  context.assets = assets ? std::move(assets) : std::make_unique<NoAssets>();
  context.authority = std::make_shared<AccessAuthority>(PermissionTable{}, ResolvedPermissions{});
  context.config.windows = std::move(windows);
  AppBuilder builder;
  return builder.build(std::move(context));
}

}  // namespace weft::testing
