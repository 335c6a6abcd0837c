#include <string>

#include "console/console.h"
#include "game/loop.h"
#include "game_fixture.h"

using loop_test = game_test;

namespace {

// The template's frame as a pass lays it out: each row, then the unfinished score line.
std::string template_frame(int points) {
  std::string frame;
  for (const auto& row : maze) {
    frame += std::string(row) + std::string(console::line_end);
  }
  return frame + "Score: " + std::to_string(points);
}

std::string laid_out(const std::string& text) {
  return std::string(console::pass_start) + text + std::string(console::pass_end);
}

}  // namespace

TEST_F(loop_test, the_frame_is_the_board_then_an_unfinished_score_line) {
  score = 1230;
  std::string out;
  draw_frame(out);
  EXPECT_EQ(out, template_frame(1230));
}

TEST_F(loop_test, a_pass_overwrites_the_screen_in_place_and_ticks_while_alive) {
  start(1);
  player.dir = left;
  const std::string pass = run_pass();
  // No erase of the whole screen: that would push every pass into the terminal's history.
  EXPECT_EQ(pass.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(player.x, static_cast<float>(player_start.column - 1));
  EXPECT_EQ(score, 10);
  std::string frame;
  draw_frame(frame);
  EXPECT_EQ(pass, laid_out(frame));
  // The ghosts moved first: each has drawn its Q.
  for (const ghost& g : ghosts) {
    EXPECT_EQ(cell_at(g.where()), ghost_glyph);
  }
}

TEST_F(loop_test, a_catch_still_draws_its_frame_and_the_lose_screen_follows) {
  start(4);
  // A ghost on the player's start cell, which shows the player: it catches at its next move.
  ghosts[1].place(position_of(player_start));
  const std::string caught = run_pass();
  EXPECT_FALSE(alive);
  EXPECT_NE(caught.find("Score: "), std::string::npos);

  score = 70;
  const std::string erase_line = std::string(console::line_end);
  EXPECT_EQ(run_pass(), laid_out("You lose" + erase_line + " Score : 70" + erase_line +
                                 "Press any key to reset game..."));
}
