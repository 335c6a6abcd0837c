// The generator is seeded from the clock, read through the console's clock seam.

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "game_fixture.h"

using seed_test = game_test;

namespace {

// The ghosts' cells after a few ticks of a game at difficulty 4 whose generator was seeded from
// a clock that reads `now`.
std::int64_t fake_now = 0;
std::int64_t fake_clock() {
  return fake_now;
}

std::vector<std::string> ghosts_after_a_start_at(std::int64_t now) {
  fake_now = now;
  const console::clock_reader previous = console::set_clock_reader(fake_clock);
  console::seed_random_from_clock();
  console::set_clock_reader(previous);
  std::vector<std::string> seen;
  seen.reserve(ghosts.size());
  for (int t = 0; t < 12; ++t) {
    for (ghost& g : ghosts) {
      g.wander();
    }
  }
  for (const ghost& g : ghosts) {
    seen.push_back(std::to_string(g.x) + "," + std::to_string(g.y));
  }
  return seen;
}

TEST_F(seed_test, games_started_in_other_seconds_play_other_ghosts) {
  const std::int64_t noon = 1798632000;  // 2026-12-31 12:00:00 UTC
  start(4);
  const std::vector<std::string> first = ghosts_after_a_start_at(noon);
  start(4);
  const std::vector<std::string> again = ghosts_after_a_start_at(noon);
  start(4);
  const std::vector<std::string> next_second = ghosts_after_a_start_at(noon + 1);
  EXPECT_EQ(first, again) << "the same second gives the same game";
  EXPECT_NE(first, next_second);
}

}  // namespace
