#pragma once

#include <string>
#include <vector>

namespace vorla {

// The whole start-up: command line, log, configuration, shared state, the
// router and the setup hook; then the event loop. Never returns.
[[noreturn]] void run(const std::vector<std::string>& arguments);

}  // namespace vorla
