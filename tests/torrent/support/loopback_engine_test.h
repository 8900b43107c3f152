// A test of the real engine on 127.0.0.1: the test sets `options_` (from
// loopback_options) in its SetUp; the engine is started on first use and
// shut down, its torrents deleted, when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "torrent/engine_config.h"
#include "torrent/torrents.h"

namespace vorla::torrent::testing {

class LoopbackEngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (torrents_) torrents_->shutdown();
    torrents_.reset();
  }

  Torrents& torrents() {
    if (!torrents_) torrents_ = std::make_unique<Torrents>(options_);
    return *torrents_;
  }

  EngineOptions options_;
  std::unique_ptr<Torrents> torrents_;
};

}  // namespace vorla::torrent::testing
