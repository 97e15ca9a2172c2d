// How long the tests wait for other threads and processes. Instrumented
// builds run several times slower: scripts/sanitize.sh sets
// CORVINA_TEST_TIME_SCALE (a number of at least 1) and every such wait is
// stretched by it, so a slow run is not taken for a hang. Waits a test
// expects to run out are stretched as well and only ever grow.
#pragma once

#include <chrono>
#include <cstdlib>

namespace test_time {

inline double Scale() {
  static const double scale = [] {
    const char* text = std::getenv("CORVINA_TEST_TIME_SCALE");
    const double value = text ? std::strtod(text, nullptr) : 1.0;
    return value > 1.0 ? value : 1.0;
  }();
  return scale;
}

template <class Rep, class Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> wait) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wait * Scale());
}

}  // namespace test_time
