// The parts of the console layer that are the same on every platform: the clock and the
// game's pseudo-random numbers.

#include <ctime>
#include <random>

#include "console/console.h"

namespace console {

std::int64_t clock_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

namespace {
std::mt19937& generator() {
  static std::mt19937 engine;
  return engine;
}
}  // namespace

void seed_random(std::uint32_t seed) {
  generator().seed(seed);
}

int random_number() {
  return static_cast<int>(generator()() >> 1);
}

}  // namespace console
