#include <algorithm>
#include <string>
#include <vector>

#include "game/pass.h"
#include "game/screen.h"
#include "game_fixture.h"

using loop_test = game_test;

namespace {

// The template's frame: each row, then the score line.
std::vector<std::string> template_frame(int points) {
  std::vector<std::string> lines(maze.begin(), maze.end());
  lines.push_back(std::string(score_label) + std::to_string(points));
  return lines;
}

}  // namespace

TEST_F(loop_test, the_frame_is_the_board_then_the_score_line) {
  score = 1230;
  const screen frame = draw_frame();
  EXPECT_EQ(frame.kind, screen_kind::frame);
  EXPECT_EQ(frame.lines, template_frame(1230));
}

// A pass draws its frame over the last pass's screen: whatever that held, the frame comes out
// as one drawn afresh.
TEST_F(loop_test, a_frame_drawn_over_another_screen_is_the_frame_drawn_afresh) {
  std::vector<std::string> other_rows = template_frame(0);
  for (std::string& row : other_rows) {
    std::fill(row.begin(), row.end(), '#');  // every cell, the last column's too, other
  }
  other_rows.back() = "Score: 123456";
  const struct {
    const char* name;
    screen before;
  } cases[] = {
      {"nothing", {screen_kind::frame, {}}},
      {"a frame of other cells and a longer score", {screen_kind::frame, other_rows}},
      {"the lose screen", draw_lose_screen()},
      {"lines of other widths", {screen_kind::notice, {"a", std::string(40, 'b'), ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    score = 70;
    board[3][maze_columns - 1] = 'x';
    screen into = c.before;
    draw_frame(into);
    const screen afresh = draw_frame();
    EXPECT_EQ(into.kind, screen_kind::frame);
    EXPECT_EQ(into.lines, afresh.lines);
  }
}

TEST_F(loop_test, a_pass_ticks_while_alive_and_draws_the_frame_after_the_moves) {
  start(1);
  player.dir = left;
  const screen pass = run_pass();
  EXPECT_EQ(player.x, static_cast<float>(player_start.column - 1));
  EXPECT_EQ(score, 10);
  EXPECT_EQ(pass.lines, draw_frame().lines);
  // The ghosts moved first: each has drawn its glyph.
  for (const ghost& g : ghosts) {
    EXPECT_TRUE(is_ghost_glyph(cell_at(g.where()))) << cell_at(g.where());
  }
}

TEST_F(loop_test, a_tick_only_advances_the_game) {
  start(1);
  player.dir = left;
  const std::vector<std::string> before = draw_frame().lines;
  tick();
  EXPECT_EQ(score, 10);
  EXPECT_NE(draw_frame().lines, before);
}

TEST_F(loop_test, a_catch_still_draws_its_frame_and_the_lose_screen_follows) {
  start(4);
  // A ghost on the player's start cell, which shows the player: it catches at its next move.
  ghosts[1].place(position_of(player_start));
  const screen caught = run_pass();
  EXPECT_FALSE(alive);
  EXPECT_EQ(caught.kind, screen_kind::frame);

  score = 70;
  const screen lost = run_pass();
  EXPECT_EQ(lost.kind, screen_kind::lose_screen);
  EXPECT_EQ(lost.lines, (std::vector<std::string>{"You lose", " Score : 70",
                                                  "Press any key to reset game..."}));
}

TEST_F(loop_test, drawn_without_a_tick_the_game_stands_as_it_is_and_a_loss_is_marked_shown) {
  start(1);
  player.dir = left;
  // Changed since the last pass, as a restart changes it.
  board[1][2] = blank;
  score = 70;
  const screen now = draw_without_tick();
  EXPECT_EQ(now.kind, screen_kind::frame);
  EXPECT_EQ(now.lines, draw_frame().lines);
  EXPECT_EQ(player.x, static_cast<float>(player_start.column)) << "the player moved";
  EXPECT_EQ(score, 70);
  EXPECT_FALSE(lose_screen_shown);

  // After a loss it is the lose screen with the score as it stands, and a key may then start
  // the next game.
  alive = false;
  const screen lost = draw_without_tick();
  EXPECT_EQ(lost.kind, screen_kind::lose_screen);
  EXPECT_EQ(lost.lines, draw_lose_screen().lines);
  EXPECT_TRUE(lose_screen_shown);
}

TEST_F(loop_test, each_screen_needs_its_widest_line_and_its_lines) {
  score = 1660;  // the highest score: all 146 pellets and 4 power pellets
  for (const screen& s : {draw_frame(), draw_lose_screen()}) {
    const screen_size needed = size_needed(s.kind);
    EXPECT_EQ(needed.rows, static_cast<int>(s.lines.size()));
    std::size_t widest = 0;
    for (const std::string& line : s.lines) {
      widest = std::max(widest, line.size());
    }
    EXPECT_EQ(needed.columns, static_cast<int>(widest));
  }
}

TEST_F(loop_test, the_notice_wraps_so_that_each_size_stands_whole_on_a_row) {
  struct notice_case {
    const char* name;
    screen_size has;
    std::vector<std::string> expected;
  };
  const std::string needs =
      std::to_string(frame_size.columns) + "x" + std::to_string(frame_size.rows) + ",";
  const notice_case cases[] = {
      {"one row when it fits", {80, 15}, {"Terminal too small: needs " + needs + " has 80x15"}},
      {"wrapped at blanks", {20, 30}, {"Terminal too small:", "needs " + needs + " has", "20x30"}},
      {"the narrowest that holds a size",
       {12, 30},
       {"Terminal too", "small: needs", needs + " has", "12x30"}},
      {"too few rows: the first words go", {12, 3}, {"too small:", "needs " + needs, "has 12x3"}},
      {"one row", {40, 1}, {"too small: needs " + needs + " has 40x1"}},
      {"a word wider than the terminal is cut",
       {4, 30},
       {"Term", "too", "smal", "need", needs.substr(0, 4), "has", "4x30"}},
      {"no columns at all", {0, 30}, {""}},
  };
  for (const notice_case& c : cases) {
    SCOPED_TRACE(c.name);
    const screen notice = draw_notice(frame_size, c.has);
    EXPECT_EQ(notice.kind, screen_kind::notice);
    EXPECT_EQ(notice.lines, c.expected);
    EXPECT_LE(notice.lines.size(), static_cast<std::size_t>(c.has.rows));
    for (const std::string& line : notice.lines) {
      EXPECT_LE(line.size(), static_cast<std::size_t>(c.has.columns)) << line;
    }
  }
  // The lose screen's size, on the low terminal it needs most.
  EXPECT_EQ(draw_notice(lose_screen_size, {29, 3}).lines,
            (std::vector<std::string>{"Terminal too small: needs", "30x3, has 29x3"}));
}
