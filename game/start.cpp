#include "game/start.h"

#include <optional>
#include <string>

#include "console/console.h"
#include "game/difficulty.h"
#include "game/loop.h"
#include "input/keyboard.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "state/state.h"

void run_game() {
  console::install_signal_handlers();
  console::seed_random_from_clock();
  console::set_colours();
  restore_board();

  const std::optional<int> chosen = ask_difficulty(
      [] {
        if (!console::show_prompt(difficulty_prompt)) {
          console::leave(1);
        }
      },
      console::read_line);
  if (!chosen) {
    console::leave(1);
  }
  difficulty = *chosen;
  reset_movers();

  console::enter_raw_mode();
  console::start_detached_thread(keyboard_loop);
  main_loop();
}
