#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/key_codes.h"
#include "game/pass.h"
#include "game/screen.h"
#include "game_fixture.h"
#include "input/keyboard.h"

using keyboard_test = game_test;

namespace {

// A game that was lost with points on the board and the player elsewhere, its lose screen
// drawn.
void lose_a_game() {
  score = 120;
  board[13][3] = blank;
  player.place({3.0f, 13.0f});
  player.dir = left;
  alive = false;
  lose_screen_shown = true;
}

void expect_fresh_game() {
  EXPECT_TRUE(alive);
  EXPECT_EQ(score, 0);
  for (int row = 0; row < maze_rows; ++row) {
    EXPECT_EQ(board[row], maze[row]);
  }
  EXPECT_EQ(player.x, static_cast<float>(player_start.column));
  EXPECT_EQ(player.y, static_cast<float>(player_start.row));
}

}  // namespace

TEST_F(keyboard_test, arrow_codes_steer_and_other_codes_change_nothing) {
  struct key_case {
    const char* name;
    int code;
    direction expected;
  };
  const key_case cases[] = {
      {"up", console::key_up, up},
      {"right", console::key_right, right},
      {"down", console::key_down, down},
      {"left", console::key_left, left},
      {"capital H steers like up", 'H', up},
      {"capital M steers like right", 'M', right},
      {"arrow prefix", console::extended_prefix, right},
      {"function prefix", console::function_prefix, right},
      {"escape", console::key_escape, right},
      {"lower-case h", 'h', right},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.name);
    player.dir = right;
    handle_key(c.code);
    EXPECT_EQ(player.dir, c.expected);
    EXPECT_TRUE(alive);
  }
}

TEST_F(keyboard_test, an_arrow_after_a_loss_restarts_then_steers_the_new_game) {
  start(2);
  lose_a_game();
  handle_key(console::extended_prefix);
  expect_fresh_game();
  EXPECT_EQ(player.dir, up);
  EXPECT_EQ(player.speed, 10);  // same difficulty

  score = 30;
  handle_key(console::key_left);
  EXPECT_EQ(player.dir, left);
  EXPECT_EQ(score, 30);  // no second restart
}

TEST_F(keyboard_test, a_bare_steering_code_after_a_loss_restarts_facing_up) {
  lose_a_game();
  handle_key(console::key_left);
  expect_fresh_game();
  EXPECT_EQ(player.dir, up);
}

TEST_F(keyboard_test, a_key_before_the_lose_screen_is_drawn_restarts_nothing) {
  start(4);
  // A ghost on the player's start cell catches it at the pass's tick.
  ghosts[1].place(position_of(player_start));
  (void)run_pass();
  ASSERT_FALSE(alive);
  for (const int code :
       {console::extended_prefix, console::key_left, int{'x'}, console::key_redraw}) {
    handle_key(code);
    EXPECT_FALSE(alive) << "code " << code;
  }
  // The next pass shows the loss; from then on a key starts the next game.
  EXPECT_EQ(run_pass().kind, screen_kind::lose_screen);
  handle_key('x');
  expect_fresh_game();
}

TEST_F(keyboard_test, ctrl_l_in_play_asks_for_a_whole_screen_at_once_and_changes_nothing_else) {
  player.dir = left;
  score = 40;
  handle_key(console::key_redraw);
  EXPECT_EQ(player.dir, left);
  EXPECT_EQ(score, 40);
  EXPECT_TRUE(alive);
  // The main loop's wait ends at once for the redraw, with its time still to wait.
  std::chrono::nanoseconds left_to_wait = std::chrono::seconds(10);
  EXPECT_EQ(console::wait_for(left_to_wait), console::wake::redraw);
  EXPECT_GT(left_to_wait, std::chrono::seconds(5));
}

TEST_F(keyboard_test, ctrl_l_after_a_loss_is_a_key_like_any_other) {
  lose_a_game();
  handle_key(console::key_redraw);
  expect_fresh_game();
  std::chrono::nanoseconds left_to_wait = std::chrono::milliseconds(20);
  EXPECT_EQ(console::wait_for(left_to_wait), console::wake::time_up);
}

TEST_F(keyboard_test, a_restart_waits_for_a_running_tick) {
  lose_a_game();
  std::unique_lock<std::mutex> tick_running(game_lock);
  std::atomic<bool> returned{false};
  std::thread keyboard([&] {
    handle_key('x');
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  EXPECT_FALSE(alive);
  EXPECT_EQ(score, 120);
  tick_running.unlock();
  keyboard.join();
  expect_fresh_game();
}

// Feeds a POSIX pipe through the key decoder, which only the POSIX console backend uses.
#ifndef _WIN32
TEST_F(keyboard_test, keyboard_loop_decodes_standard_input_and_stops_at_its_end) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::dup2(pipe_fds[0], STDIN_FILENO), STDIN_FILENO);
  ::close(pipe_fds[0]);

  lose_a_game();
  // Left arrow after the loss: its prefix restarts, its code steers the new game.
  const std::string keys = "\x1b[D";
  ASSERT_EQ(::write(pipe_fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  ::close(pipe_fds[1]);

  keyboard_loop();  // returns once the input has ended
  expect_fresh_game();
  EXPECT_EQ(player.dir, left);
}
#endif
