/*
 * Checks how positions map to board cells and how the board is rebuilt from the maze template. The
 * first three tests read and write through cell_at, at fractions, edges, non-finite values and
 * emptied rows, where anything outside a row must read as wall. The last counts the template's
 * pellets, damages the board and expects restore_board to undo it.
 */
#include <cmath>
#include <limits>
#include <string>

#include "game_fixture.h"

using maze_test = game_test;

TEST_F(maze_test, cell_at_truncates_toward_zero_and_stays_inside_the_row) {
  // A row of letters, one per column, so that each read tells which column it reached.
  constexpr int row = 9;
  std::string letters;
  for (int column = 0; column < maze_columns; ++column) {
    letters += static_cast<char>('a' + column);
  }
  board[row] = letters;
  const auto y = static_cast<float>(row);
  const auto width = static_cast<float>(maze_columns);
  struct row_case {
    const char* name;
    float x;
    float y;
    char expected;
  };
  // Truncation drops the fraction toward zero, so -0.999 becomes column 0 where rounding down
  // would give -1; from -1.0 on, the position is off the row.
  const float inf = std::numeric_limits<float>::infinity();
  const row_case cases[] = {
      {"whole column", 3.0f, y, 'd'},
      {"fraction truncates", 3.99f, y, 'd'},
      {"just above minus one is column 0", -0.999f, y, 'a'},
      {"minus a half is column 0", -0.5f, y, 'a'},
      {"nine tenths is column 0", 0.9f, y, 'a'},
      {"last column", width - 0.5f, y, static_cast<char>('a' + maze_columns - 1)},
      {"row truncates", 0.0f, y + 0.75f, 'a'},
      {"minus one is off the row", -1.0f, y, wall},
      {"far left is off the row", -1e30f, y, wall},
      {"one past the last column is off the row", width, y, wall},
      {"far right is off the row", 1e30f, y, wall},
      {"infinity is off the row", inf, y, wall},
      {"NaN is off the row", std::nanf(""), y, wall},
      {"row off the board", 3.0f, static_cast<float>(maze_rows), wall},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_at({c.x, c.y}), c.expected);
  }
  EXPECT_EQ(board[row], letters);
}

TEST_F(maze_test, writes_off_the_row_change_no_cell) {
  const std::array<std::string, maze_rows> before = board;
  const auto y = static_cast<float>(passage_row);  // the one row whose ends are open
  cell_at({-1.0f, y}) = 'X';
  cell_at({static_cast<float>(maze_columns), y}) = 'X';
  EXPECT_EQ(board, before);
  // An off-row read must still give wall after the 'X' writes above, so a stray write cannot leak
  // into later lookups.
  EXPECT_EQ(cell_at({-2.0f, y}), wall);
}

TEST_F(maze_test, empty_rows_address_nothing) {
  // Column 5 is within maze_columns, so only the row's actual length can rule it out.
  board[3].clear();
  EXPECT_EQ(cell_at({5.0f, 3.0f}), wall);
  EXPECT_TRUE(board[3].empty());
}

TEST_F(maze_test, restore_board_brings_back_the_template) {
  int pellets = 0;
  int power_pellets = 0;
  for (const auto& row : maze) {
    ASSERT_EQ(row.size(), static_cast<std::size_t>(maze_columns));
    for (const char c : row) {
      pellets += c == pellet;
      power_pellets += c == power_pellet;
    }
  }
  // The highest score used by other tests, 1660, rests on these two counts.
  EXPECT_EQ(pellets, 146);
  EXPECT_EQ(power_pellets, 4);

  board[1][2] = blank;
  board[player_start.row][player_start.column] = blank;
  board[ghost_line_up[0].home.row][ghost_line_up[0].home.column] = ghost_line_up[0].glyph;
  // An emptied row shows that restoring brings back whole rows, not just single cells.
  board[4].clear();
  restore_board();
  for (int row = 0; row < maze_rows; ++row) {
    EXPECT_EQ(board[row], maze[row]) << "row " << row;
  }
  EXPECT_EQ(at(player_start.row, player_start.column), 'v');
}
