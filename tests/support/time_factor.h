// The tests' fixed waits, stretched for slow runs: the thread sanitizer
// (scripts/sanitize --thread) makes everything several times slower. A wait
// only bounds how long a test waits for something that should happen; no
// test passes or fails on time.
#pragma once

#include <chrono>
#include <cstdlib>

namespace vorla::testing {

// VORLA_TEST_TIME_FACTOR from the environment (ctest sets it from the CMake
// variable of that name); 1 when it is unset or less than 1.
inline double time_factor() {
  static const double factor = [] {
    const char* text = std::getenv("VORLA_TEST_TIME_FACTOR");
    const double f = text ? std::strtod(text, nullptr) : 1.0;
    return f > 1.0 ? f : 1.0;
  }();
  return factor;
}

template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> wait) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wait * time_factor());
}

inline double scaled_seconds(double seconds) { return seconds * time_factor(); }

}  // namespace vorla::testing
