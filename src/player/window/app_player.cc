// The player's operations and commands bound to the application's webview
// layer.
#include <nlohmann/json.hpp>

#include "player/commands.h"
#include "player/player.h"
#include "player/window/app_host.h"

namespace vorla::player {

// The host is shared, so the player may keep it after loading. The surface parent is a temporary
// that ends with this statement: load_with must not hold on to a reference to it.
ErrorOr<void> Player::load(const weft::AppHandle& app, const weft::Window& window, const std::string& url,
                           std::optional<double> start, std::optional<std::map<std::string, std::string>> headers,
                           std::optional<std::vector<Subtitle>> subtitles) {
  return load_with(std::make_shared<AppPlayerHost>(app), WindowSurfaceParent(window), url, start, std::move(headers),
                   std::move(subtitles));
}

// Here the host too is a temporary, so it serves only for the length of the teardown call.
ErrorOr<void> Player::destroy(const weft::AppHandle& app) { return destroy_with(AppPlayerHost(app)); }

// Adds no checks of its own: the result is that of Player::load, and the headers and subtitles are
// moved through.
ErrorOr<void> player_load(const weft::AppHandle& app, Player& player, const weft::Window& window,
                          const std::string& url, std::optional<double> start, std::optional<TextMap> headers,
                          std::optional<std::vector<Subtitle>> subtitles) {
  return player.load(app, window, url, start, std::move(headers), std::move(subtitles));
}

ErrorOr<void> player_destroy(const weft::AppHandle& app, Player& player) { return player.destroy(app); }

}  // namespace vorla::player
