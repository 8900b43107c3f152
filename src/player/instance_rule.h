// The rule of every operation that needs the instance: hold the instance
// lock for the whole operation and fail with kNoPlayer without one.
#pragma once

#include "player/instance.h"
#include "player/player.h"

namespace vorla::player {

template <typename F>
auto with_instance(Player& player, F&& body) -> decltype(body(std::declval<PlayerInstance&>())) {
  auto guard = player.instance.lock();
  if (!*guard) return fail(kNoPlayer);
  return body(**guard);
}

}  // namespace vorla::player
