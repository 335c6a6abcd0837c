#include "input/keyboard.h"

#include <mutex>

#include "console/console.h"
#include "console/key_codes.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "state/state.h"

void restart_game() {
  const std::lock_guard<std::mutex> hold(game_lock);
  score = 0;
  restore_board();
  reset_movers();
  lose_screen_shown = false;
  alive = true;
}

void handle_key(int code) {
  switch (code) {
    case console::key_up:
      player.dir = up;
      break;
    case console::key_right:
      player.dir = right;
      break;
    case console::key_down:
      player.dir = down;
      break;
    case console::key_left:
      player.dir = left;
      break;
    default:
      break;
  }
  // Only a restart turns alive back to true, and it runs on this thread, so a false read here
  // holds until the restart below. A key that comes before the lose screen is drawn is dropped:
  // the loss and its score are always shown. After a loss Ctrl-L is a key like any other.
  if (!alive) {
    if (lose_screen_shown) {
      restart_game();
    }
  } else if (code == console::key_redraw) {
    console::request_redraw();
  }
}

void keyboard_loop() {
  for (int code = console::take_key(); code != console::end_of_input; code = console::take_key()) {
    handle_key(code);
  }
}
