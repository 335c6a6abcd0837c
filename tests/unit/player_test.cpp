#include "game_fixture.h"

using player_test = game_test;

TEST_F(player_test, faces_the_wall_above_its_start_cell_and_stays) {
  for (int i = 0; i < 3; ++i) {
    player.move();
  }
  EXPECT_EQ(player.x, 10.0f);
  EXPECT_EQ(player.y, 15.0f);
  EXPECT_EQ(at(15, 10), 'v');
  EXPECT_EQ(score, 0);
}

TEST_F(player_test, scores_what_it_enters_and_draws_itself_there) {
  struct entry_case {
    const char* name;
    char target;
    int points;
  };
  const entry_case cases[] = {
      {"pellet", pellet, 10},
      {"power pellet", power_pellet, 50},
      {"blank", blank, 0},
      {"ghost", ghost_glyph, 0},
  };
  for (const entry_case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    board[15][9] = c.target;
    player.dir = left;
    player.move();
    EXPECT_EQ(score, c.points);
    EXPECT_EQ(player.x, 9.0f);
    EXPECT_EQ(at(15, 9), '>');
    EXPECT_EQ(at(15, 10), blank);
  }
}

TEST_F(player_test, runs_left_along_its_row_until_the_wall) {
  player.dir = left;
  const int expected_scores[] = {10, 20, 30, 40, 50, 50, 50};
  for (const int expected : expected_scores) {
    player.move();
    EXPECT_EQ(score, expected);
  }
  EXPECT_EQ(player.x, 5.0f);
  EXPECT_EQ(at(15, 5), '>');
  EXPECT_EQ(board[15], " =o.=>     .....=.o= ");
}

TEST_F(player_test, turns_to_face_a_wall_without_moving) {
  player.place({5.0f, 15.0f});
  board[15][10] = blank;
  board[15][5] = '^';
  player.dir = left;
  player.move();
  EXPECT_EQ(player.x, 5.0f);
  EXPECT_EQ(at(15, 5), '>');
  EXPECT_EQ(score, 0);
}

TEST_F(player_test, creeps_inside_its_cell_before_a_wall_and_eats_nothing_there) {
  start(4);
  board[15][10] = blank;
  player.place({15.0f, 15.0f});
  board[15][15] = 'v';
  player.dir = right;
  const float expected_x[] = {15.25f, 15.5f, 15.75f, 15.75f, 15.75f};
  for (const float x : expected_x) {
    player.move();
    EXPECT_EQ(player.x, x);
    EXPECT_EQ(at(15, 15), '<');
  }
  EXPECT_EQ(at(15, 16), wall);
  EXPECT_EQ(score, 0);
}

TEST_F(player_test, crosses_the_side_passage) {
  board[15][10] = blank;
  player.place({1.0f, 9.0f});
  player.dir = left;
  const float expected_x[] = {0.0f, 19.0f, 18.0f};
  for (const float x : expected_x) {
    player.move();
    EXPECT_EQ(player.x, x);
  }
  EXPECT_EQ(at(9, 18), '>');
  EXPECT_EQ(at(9, 0), blank);
  // Back the other way from exactly the left edge: a full step lands on column 1.
  player.place({0.0f, 9.0f});
  player.dir = right;
  player.move();
  EXPECT_EQ(player.x, 1.0f);
}
