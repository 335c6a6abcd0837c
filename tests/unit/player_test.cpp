/*
 * Checks single steps of the player against a drawn row of the board. A test draws the row with
 * stand_in, which also takes the player's column and direction from the glyph in the picture, then
 * calls player.move() and compares position, score and board text. Board, player and score are
 * shared globals, so a test that needs a new game or another difficulty calls start before
 * stand_in.
 */
#include <string_view>

#include "game_fixture.h"

using player_test = game_test;

namespace {

// Draws picture into the board's row and puts the player on the player glyph it shows, facing
// where the glyph faces. The template's player on the start cell is taken off the board.
void stand_in(int row, std::string_view picture) {
  board[player_start.row][player_start.column] = blank;
  board[row] = picture;
  const std::size_t column = board[row].find_first_of("v<^>");
  // A picture without a player glyph ends the helper here, before npos could be used as a column.
  ASSERT_NE(column, std::string::npos) << "no player in " << picture;
  player.place({static_cast<float>(column), static_cast<float>(row)});
  for (direction d = up; d <= left; ++d) {
    if (player_glyphs[static_cast<std::size_t>(d)] == picture[column]) {
      player.dir = d;
    }
  }
}

}  // namespace

TEST_F(player_test, faces_the_wall_above_its_start_cell_and_stays) {
  for (int i = 0; i < 3; ++i) {
    player.move();
  }
  EXPECT_EQ(player.x, static_cast<float>(player_start.column));
  EXPECT_EQ(player.y, static_cast<float>(player_start.row));
  EXPECT_EQ(at(player_start.row, player_start.column), 'v');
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
      {"ghost", ghost_line_up[0].glyph, 0},
  };
  for (const entry_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new game, because the score is compared with this one target's points.
    start(1);
    stand_in(player_start.row, " =o.=.....>.....=.o= ");
    // The glyph '>' at column 10 faces left, so column 9 is the cell entered next.
    board[player_start.row][9] = c.target;
    player.move();
    EXPECT_EQ(score, c.points);
    EXPECT_EQ(player.x, 9.0f);
    EXPECT_EQ(at(player_start.row, 9), '>');
    EXPECT_EQ(at(player_start.row, 10), blank);
  }
}

TEST_F(player_test, runs_left_along_its_row_until_the_wall) {
  stand_in(player_start.row, " =o.=.....>.....=.o= ");
  // The five pellets in columns 9 to 5 give 10 each; the wall at column 4 then holds the player,
  // so the last two moves add nothing.
  const int expected_scores[] = {10, 20, 30, 40, 50, 50, 50};
  for (const int expected : expected_scores) {
    player.move();
    EXPECT_EQ(score, expected);
  }
  EXPECT_EQ(player.x, 5.0f);
  EXPECT_EQ(board[player_start.row], " =o.=>     .....=.o= ");
}

TEST_F(player_test, turns_to_face_a_wall_without_moving) {
  stand_in(player_start.row, " =o.=^..........=.o= ");
  // Overrides the direction stand_in took from '^', so the move has to redraw the glyph as '>'
  // although the wall at column 4 blocks the step.
  player.dir = left;
  player.move();
  EXPECT_EQ(player.x, 5.0f);
  EXPECT_EQ(board[player_start.row], " =o.=>..........=.o= ");
  EXPECT_EQ(score, 0);
}

TEST_F(player_test, creeps_inside_its_cell_before_a_wall_and_eats_nothing_there) {
  start(4);
  stand_in(player_start.row, " =o.=..........<=.o= ");
  // Steps are a quarter cell here: from 15 the player reaches 15.75, and the next step would enter
  // the wall at column 16. Quarters are exact in binary, so comparing floats for equality works.
  const float expected_x[] = {15.25f, 15.5f, 15.75f, 15.75f, 15.75f};
  for (const float x : expected_x) {
    player.move();
    EXPECT_EQ(player.x, x);
    EXPECT_EQ(board[player_start.row], " =o.=..........<=.o= ");
  }
  EXPECT_EQ(score, 0);
}

TEST_F(player_test, crosses_the_side_passage) {
  const float edge = wrap_width;  // the right edge; the left one is x = 0
  board[player_start.row][player_start.column] = blank;
  player.place({1.0f, static_cast<float>(passage_row)});
  player.dir = left;
  // The edges count as one point: a whole step left from 0 lands on edge - 1, not on edge.
  const float expected_x[] = {0.0f, edge - 1.0f, edge - 2.0f};
  for (const float x : expected_x) {
    player.move();
    EXPECT_EQ(player.x, x);
  }
  EXPECT_EQ(cell_at(player.where()), '>');
  EXPECT_EQ(at(passage_row, 0), blank);
  // Back the other way from exactly the left edge: a full step lands on column 1.
  player.place({0.0f, static_cast<float>(passage_row)});
  player.dir = right;
  player.move();
  EXPECT_EQ(player.x, 1.0f);
}
