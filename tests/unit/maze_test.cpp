#include <cmath>
#include <limits>

#include "game_fixture.h"

using maze_test = game_test;

TEST_F(maze_test, cell_at_truncates_toward_zero_and_stays_inside_the_row) {
  board[9] = "abcdefghijklmnopqrstu";
  struct row_case {
    const char* name;
    float x;
    float y;
    char expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const row_case cases[] = {
      {"whole column", 3.0f, 9.0f, 'd'},
      {"fraction truncates", 3.99f, 9.0f, 'd'},
      {"just above minus one is column 0", -0.999f, 9.0f, 'a'},
      {"minus a half is column 0", -0.5f, 9.0f, 'a'},
      {"nine tenths is column 0", 0.9f, 9.0f, 'a'},
      {"last column", 20.5f, 9.0f, 'u'},
      {"row truncates", 0.0f, 9.75f, 'a'},
      {"minus one is off the row", -1.0f, 9.0f, wall},
      {"far left is off the row", -1e30f, 9.0f, wall},
      {"twenty-one is off the row", 21.0f, 9.0f, wall},
      {"far right is off the row", 1e30f, 9.0f, wall},
      {"infinity is off the row", inf, 9.0f, wall},
      {"NaN is off the row", std::nanf(""), 9.0f, wall},
      {"row off the board", 3.0f, 21.0f, wall},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_at({c.x, c.y}), c.expected);
  }
  EXPECT_EQ(board[9], "abcdefghijklmnopqrstu");
}

TEST_F(maze_test, writes_off_the_row_change_no_cell) {
  const std::array<std::string, maze_rows> before = board;
  cell_at({-1.0f, 9.0f}) = 'X';
  cell_at({21.0f, 9.0f}) = 'X';
  EXPECT_EQ(board, before);
  EXPECT_EQ(cell_at({-2.0f, 9.0f}), wall);
}

TEST_F(maze_test, empty_rows_address_nothing) {
  board[3].clear();
  EXPECT_EQ(cell_at({5.0f, 3.0f}), wall);
  EXPECT_TRUE(board[3].empty());
}

TEST_F(maze_test, restore_board_brings_back_the_template) {
  int pellets = 0;
  int power_pellets = 0;
  for (const auto& row : maze) {
    ASSERT_EQ(row.size(), 21u);
    for (const char c : row) {
      pellets += c == pellet;
      power_pellets += c == power_pellet;
    }
  }
  EXPECT_EQ(pellets, 146);
  EXPECT_EQ(power_pellets, 4);

  board[1][2] = blank;
  board[15][10] = blank;
  board[7][9] = ghost_glyph;
  board[4].clear();
  restore_board();
  for (int row = 0; row < maze_rows; ++row) {
    EXPECT_EQ(board[row], maze[row]) << "row " << row;
  }
  EXPECT_EQ(at(15, 10), 'v');
}
