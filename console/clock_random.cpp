// The clock and the game's pseudo-random numbers, the same on every platform.

#include <cstdint>
#include <ctime>
#include <random>

#include "console/console.h"

namespace console {
namespace {

std::int64_t calendar_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

clock_reader clock_in_use = calendar_seconds;

// Built at the first call; until seeded it holds the engine's default seed, so unseeded runs draw
// the same numbers.
std::mt19937& generator() {
  static std::mt19937 engine;
  return engine;
}

}  // namespace

std::int64_t clock_seconds() {
  return clock_in_use();
}

clock_reader set_clock_reader(clock_reader reader) {
  const clock_reader previous = clock_in_use;
  // Never left null, so clock_seconds calls it unchecked.
  clock_in_use = reader != nullptr ? reader : calendar_seconds;
  return previous;
}

void seed_random(std::uint32_t seed) {
  generator().seed(seed);
}

void seed_random_from_clock() {
  // A replaced clock reader decides the seed too.
  seed_random(static_cast<std::uint32_t>(clock_seconds()));
}

int random_number() {
  // Dropping the low bit keeps the result non-negative: 0xFFFFFFFF gives 2147483647.
  return static_cast<int>(generator()() >> 1);
}

}  // namespace console
