#include "input/keyboard.h"

#include <mutex>

#include "console/console.h"
#include "console/key_codes.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "state/state.h"

namespace {

// restart_game's work; the caller holds game_lock.
void begin_new_game() {
  score = 0;
  restore_board();
  reset_movers();
  lose_screen_shown = false;
  alive = true;
}

}  // namespace

void restart_game() {
  const std::lock_guard<std::mutex> hold(game_lock);
  begin_new_game();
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
  // holds until the restart below. A key typed before the lose screen is drawn is dropped, also
  // one that waited in the terminal while the game was stopped: the loss and its score are
  // always shown. The lose screen is drawn, and the keys typed before it dropped, under the
  // game lock, so the look at both and the restart are one step under it too. After a loss
  // Ctrl-L is a key like any other.
  if (!alive) {
    const std::lock_guard<std::mutex> hold(game_lock);
    if (lose_screen_shown && !console::key_typed_before_drop()) {
      begin_new_game();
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
