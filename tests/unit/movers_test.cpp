#include <vector>

#include "game_fixture.h"

using movers_test = game_test;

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

TEST(next_position, wraps_at_the_sides_on_where_the_mover_stands) {
  struct wrap_case {
    const char* name;
    position from;
    direction d;
    double step;
    position expected;
  };
  const wrap_case cases[] = {
      {"onto the left edge, no wrap yet", {1.0f, 9.0f}, left, 1.0, {0.0f, 9.0f}},
      {"from the left edge to the far side", {0.0f, 9.0f}, left, 1.0, {19.0f, 9.0f}},
      {"past the left edge stays in column 0", {0.25f, 9.0f}, left, 0.75, {-0.5f, 9.0f}},
      {"from past the left edge", {-0.5f, 9.0f}, left, 0.75, {18.75f, 9.0f}},
      {"quarter past the left edge", {0.25f, 9.0f}, left, 0.5, {-0.25f, 9.0f}},
      {"wrapped from minus a quarter", {-0.25f, 9.0f}, left, 0.5, {19.25f, 9.0f}},
      {"onto the right edge, no wrap yet", {19.5f, 9.0f}, right, 0.5, {20.0f, 9.0f}},
      {"from the right edge to column 0", {20.0f, 9.0f}, right, 0.5, {0.5f, 9.0f}},
      {"full step from the right edge skips column 0", {20.0f, 9.0f}, right, 1.0, {1.0f, 9.0f}},
      {"past the right edge into column 20", {19.5f, 9.0f}, right, 1.0, {20.5f, 9.0f}},
      {"from column 20 to column 1", {20.5f, 9.0f}, right, 1.0, {1.5f, 9.0f}},
      {"inward from the left edge lands far right", {0.0f, 9.0f}, right, 0.5, {20.5f, 9.0f}},
      {"inward from the right edge lands far left", {20.0f, 9.0f}, left, 0.5, {-0.5f, 9.0f}},
      {"vertical step at the right edge wraps too", {20.0f, 9.0f}, up, 0.5, {0.0f, 8.5f}},
      {"vertical step at the left edge wraps too", {0.0f, 9.0f}, down, 0.5, {20.0f, 9.5f}},
      // A full step inward from exactly an edge would wrap off the row: it steps inward.
      {"full step right from the left edge", {0.0f, 9.0f}, right, 1.0, {1.0f, 9.0f}},
      {"full step left from the right edge", {20.0f, 9.0f}, left, 1.0, {19.0f, 9.0f}},
      {"unknown direction stays put", {5.0f, 9.0f}, 7, 1.0, {5.0f, 9.0f}},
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
    start(s.difficulty);
    EXPECT_EQ(player.speed, s.player);
    EXPECT_EQ(player.dir, up);
    EXPECT_EQ(player.glyph, 'v');
    EXPECT_EQ(player.x, 10.0f);
    EXPECT_EQ(player.y, 15.0f);
    for (std::size_t i = 0; i < ghosts.size(); ++i) {
      EXPECT_EQ(ghosts[i].speed, s.ghost);
      EXPECT_EQ(ghosts[i].x, 9.0f + static_cast<float>(i));
      EXPECT_EQ(ghosts[i].y, 7.0f);
      EXPECT_EQ(ghosts[i].under, blank);
      EXPECT_EQ(ghosts[i].glyph, ghost_glyph);
    }
  }
}
