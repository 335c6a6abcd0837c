// Long random games through the main loop's passes, with the player steered back and forth
// through the side passage. Run under the sanitizers, every position the movers reach at the
// edges (0 and wrap_width exactly, and just past them) goes through cell_of's float to integer
// conversion.

#include <array>
#include <optional>
#include <random>
#include <string>

#include "console/console.h"
#include "console/key_codes.h"
#include "game/pass.h"
#include "game_fixture.h"
#include "input/keyboard.h"

namespace {

bool is_horizontal(direction d) {
  return d == left || d == right;
}

// Picks the next key: in the side passage the player mostly keeps running along it, now and
// then turning back; elsewhere it takes a random arrow now and then.
// cppcheck-suppress constParameter ; drawing a number advances the generator
int steering_key(std::minstd_rand& draw) {
  const std::array<int, 4> arrows = {console::key_up, console::key_right, console::key_down,
                                     console::key_left};
  const std::optional<cell> c = cell_of(player.where());
  if (c && c->row == passage_row) {
    if (draw() % 10 == 0) {
      return arrows[draw() % arrows.size()];
    }
    const direction d = player.dir;
    const bool turn_back = draw() % 12 == 0;
    if (!is_horizontal(d)) {
      return draw() % 2 == 0 ? console::key_left : console::key_right;
    }
    return (d == left) != turn_back ? console::key_left : console::key_right;
  }
  return draw() % 4 == 0 ? arrows[draw() % arrows.size()] : 'x';
}

using side_passage_test = game_test;

TEST_F(side_passage_test, long_games_wrap_the_player_both_ways_at_every_difficulty) {
  for (int d = 1; d <= 4; ++d) {
    // The slower the player, the longer it takes to run the passage's length.
    const int passes = 50000 * d;
    SCOPED_TRACE("difficulty " + std::to_string(d));
    start(d);
    console::seed_random(static_cast<std::uint32_t>(77 + d));
    std::minstd_rand draw(static_cast<std::uint32_t>(d));

    // At difficulty 1 every step is a whole cell: the steps from exactly either edge, by
    // direction, and where each must land.
    struct edge_step {
      float from_x;
      direction heading;
      float to_x;
      int seen;
    };
    std::array<edge_step, 4> edge_steps = {{
        {0.0f, left, wrap_width - 1.0f, 0},        // wraps to the far side
        {0.0f, right, 1.0f, 0},                    // back inward
        {wrap_width, right, 1.0f, 0},              // wraps, skipping column 0
        {wrap_width, left, wrap_width - 1.0f, 0},  // back inward
    }};
    int wraps_left = 0;
    int wraps_right = 0;
    int losses = 0;

    for (int pass = 0; pass < passes; ++pass) {
      // After a loss the key restarts the game, as any key does.
      losses += alive ? 0 : 1;
      handle_key(steering_key(draw));
      const position from = player.where();
      const direction heading = player.dir;
      run_pass();

      const position to = player.where();
      const std::optional<cell> c = cell_of(to);
      ASSERT_TRUE(c.has_value()) << "pass " << pass << " x " << to.x << " y " << to.y;
      ASSERT_NE(maze[c->row][c->column], wall) << "pass " << pass << " x " << to.x;
      ASSERT_EQ(cell_at(to), player.glyph) << "pass " << pass << " x " << to.x;
      if (from.y == to.y && cell_of(from)->row == passage_row) {
        wraps_left += heading == left && to.x > from.x + 10.0f;
        wraps_right += heading == right && to.x < from.x - 10.0f;
      }
      if (d != 1 || from.y != static_cast<float>(passage_row)) {
        continue;
      }
      ASSERT_EQ(to.x, static_cast<float>(static_cast<int>(to.x))) << "pass " << pass;
      for (edge_step& e : edge_steps) {
        if (from.x == e.from_x && heading == e.heading) {
          ++e.seen;
          ASSERT_EQ(to.x, e.to_x) << "pass " << pass << " from " << e.from_x;
          ASSERT_EQ(to.y, from.y);
        }
      }
    }

    EXPECT_GT(losses, 0);
    EXPECT_GE(wraps_left, 10);
    EXPECT_GE(wraps_right, 10);
    if (d == 1) {
      for (const edge_step& e : edge_steps) {
        EXPECT_GE(e.seen, 10) << "from " << e.from_x << " heading " << e.heading;
      }
    }
  }
}

}  // namespace
