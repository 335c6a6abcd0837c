#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "game_fixture.h"

using movers_test = game_test;

namespace {

// A float written with all the digits that tell it from its neighbours, so that a failure
// shows the difference the default printing would round away.
std::string exactly(float f) {
  std::ostringstream out;
  out << std::setprecision(9) << f;
  return out.str();
}

}  // namespace

TEST(next_position, steps_are_summed_in_double_and_rounded_to_float) {
  // At difficulty 3 the player's step is 6 * 0.05, slightly above 0.3: after ten steps left
  // from 10.0 it stands just short of column 7.
  const double step = 6 * step_scale;
  struct walk {
    const char* name;
    direction d;
    std::vector<float> expected;
  };
  const walk walks[] = {
      {"left from 10", left, {9.7f, 9.4f, 9.1f, 8.8f, 8.5f, 8.2f, 7.9f, 7.6f, 7.3f, 6.99999809f}},
      {"right from 10",
       right,
       {10.3f, 10.6f, 10.9f, 11.2f, 11.5f, 11.8f, 12.1f, 12.4f, 12.7f, 13.0000019f}},
  };
  for (const walk& w : walks) {
    SCOPED_TRACE(w.name);
    position p{10.0f, 15.0f};
    for (const float expected : w.expected) {
      p = next_position(p, w.d, step);
      EXPECT_NEAR(p.x, expected, 1e-5f);
      EXPECT_EQ(p.y, 15.0f);
    }
    // Each step rounded to float: a step summed in double and rounded once would give 7.0.
    EXPECT_EQ(p.x, w.expected.back());
  }
  position p{10.0f, 15.0f};
  for (int i = 0; i < 10; ++i) {
    p = next_position(p, up, step);
  }
  EXPECT_EQ(p.y, 11.9999981f);
  EXPECT_EQ(cell_of(p)->row, 11);

  // The exact rounding decides the cell: 6.999998 is column 6, not 7.
  p = {10.0f, 15.0f};
  for (int i = 0; i < 10; ++i) {
    p = next_position(p, left, step);
  }
  EXPECT_LT(p.x, 7.0f);
  EXPECT_EQ(cell_of(p)->column, 6);
}

TEST_F(movers_test, near_zero_the_step_is_a_double_added_in_double) {
  // At difficulty 3 the player's step is 6 * 0.05 in double, just above 0.3. The same step made
  // in float, or added to the position in float, is about 1.2e-8 longer. Away from 0 both round
  // to the same float; below 0.5 the floats lie close enough together to tell them apart.
  struct walk {
    const char* name;
    position from;
    direction d;
    bool player_can_walk;         // in the side passage, where the player reaches such x
    std::vector<float> expected;  // the moving coordinate after each step
  };
  const auto row = static_cast<float>(passage_row);
  const walk walks[] = {
      {"left from 1 across the left edge",
       {1.0f, row},
       left,
       true,
       {0.699999988f, 0.399999976f, 0.0999999791f, -0.200000018f, wrap_width - 0.5f}},
      {"right from 0.1", {0.1f, row}, right, true, {0.400000006f, 0.699999988f, 1.0f}},
      {"up from 1", {5.0f, 1.0f}, up, false, {0.699999988f, 0.399999976f, 0.0999999791f}},
      {"down from 0.1", {5.0f, 0.1f}, down, false, {0.400000006f, 0.699999988f, 1.0f}},
  };
  const double step = 6 * 0.05;  // the player's step at difficulty 3
  for (const walk& w : walks) {
    SCOPED_TRACE(w.name);
    const bool vertical = w.d == up || w.d == down;
    position p = w.from;
    for (std::size_t i = 0; i < w.expected.size(); ++i) {
      p = next_position(p, w.d, step);
      const float got = vertical ? p.y : p.x;
      EXPECT_EQ(got, w.expected[i]) << "next_position, step " << i + 1 << ": " << exactly(got)
                                    << " instead of " << exactly(w.expected[i]);
      EXPECT_EQ(vertical ? p.x : p.y, vertical ? w.from.x : w.from.y);
    }
    if (!w.player_can_walk) {
      continue;
    }
    start(3);
    board[player_start.row][player_start.column] = blank;
    player.place(w.from);
    cell_at(w.from) = player_glyphs[w.d];
    player.dir = w.d;
    for (std::size_t i = 0; i < w.expected.size(); ++i) {
      player.move();
      EXPECT_EQ(player.x, w.expected[i])
          << "player's move, step " << i + 1 << ": " << exactly(player.x) << " instead of "
          << exactly(w.expected[i]);
      EXPECT_EQ(player.y, w.from.y);
      EXPECT_EQ(cell_at(player.where()), player_glyphs[w.d]);
    }
  }
}

TEST(next_position, wraps_at_the_sides_on_where_the_mover_stands) {
  struct wrap_case {
    const char* name;
    position from;
    direction d;
    double step;
    position expected;
  };
  const auto row = static_cast<float>(passage_row);
  const float edge = wrap_width;  // the right edge; the left one is x = 0
  const wrap_case cases[] = {
      {"onto the left edge, no wrap yet", {1.0f, row}, left, 1.0, {0.0f, row}},
      {"from the left edge to the far side", {0.0f, row}, left, 1.0, {edge - 1.0f, row}},
      {"past the left edge stays in column 0", {0.25f, row}, left, 0.75, {-0.5f, row}},
      {"from past the left edge", {-0.5f, row}, left, 0.75, {edge - 1.25f, row}},
      {"quarter past the left edge", {0.25f, row}, left, 0.5, {-0.25f, row}},
      {"wrapped from minus a quarter", {-0.25f, row}, left, 0.5, {edge - 0.75f, row}},
      {"onto the right edge, no wrap yet", {edge - 0.5f, row}, right, 0.5, {edge, row}},
      {"from the right edge to column 0", {edge, row}, right, 0.5, {0.5f, row}},
      {"full step from the right edge skips column 0", {edge, row}, right, 1.0, {1.0f, row}},
      {"past the right edge into the last column",
       {edge - 0.5f, row},
       right,
       1.0,
       {edge + 0.5f, row}},
      {"from the last column to column 1", {edge + 0.5f, row}, right, 1.0, {1.5f, row}},
      {"inward from the left edge lands far right", {0.0f, row}, right, 0.5, {edge + 0.5f, row}},
      {"inward from the right edge lands far left", {edge, row}, left, 0.5, {-0.5f, row}},
      {"vertical step at the right edge wraps too", {edge, row}, up, 0.5, {0.0f, row - 0.5f}},
      {"vertical step at the left edge wraps too", {0.0f, row}, down, 0.5, {edge, row + 0.5f}},
      // A full step inward from exactly an edge would wrap off the row: it steps inward.
      {"full step right from the left edge", {0.0f, row}, right, 1.0, {1.0f, row}},
      {"full step left from the right edge", {edge, row}, left, 1.0, {edge - 1.0f, row}},
      {"unknown direction stays put", {5.0f, row}, 7, 1.0, {5.0f, row}},
  };
  for (const wrap_case& c : cases) {
    SCOPED_TRACE(c.name);
    const position p = next_position(c.from, c.d, c.step);
    EXPECT_FLOAT_EQ(p.x, c.expected.x);
    EXPECT_FLOAT_EQ(p.y, c.expected.y);
    EXPECT_TRUE(cell_of(p).has_value());
  }
}

TEST_F(movers_test, reset_movers_sets_the_speeds_of_each_difficulty) {
  struct speeds {
    int difficulty;
    int player;
    int ghost;
  };
  const speeds table[] = {{1, 20, 5}, {2, 10, 10}, {3, 6, 15}, {4, 5, 20}};
  for (const speeds& s : table) {
    SCOPED_TRACE(s.difficulty);
    player.place({3.0f, 3.0f});
    player.dir = left;
    ghosts[2].under = pellet;
    ghosts[1].place({3.0f, 3.0f});
    start(s.difficulty);
    EXPECT_EQ(player.speed, s.player);
    EXPECT_EQ(player.dir, up);
    EXPECT_EQ(player.glyph, 'v');
    EXPECT_EQ(player.x, static_cast<float>(player_start.column));  // on the cell's corner
    EXPECT_EQ(player.y, static_cast<float>(player_start.row));
    for (std::size_t i = 0; i < ghosts.size(); ++i) {
      EXPECT_EQ(ghosts[i].speed, s.ghost);
      EXPECT_EQ(ghosts[i].x, static_cast<float>(ghost_line_up[i].home.column));
      EXPECT_EQ(ghosts[i].y, static_cast<float>(ghost_line_up[i].home.row));
      EXPECT_EQ(ghosts[i].under, blank);
      EXPECT_EQ(ghosts[i].glyph, ghost_line_up[i].glyph);
    }
  }
}
