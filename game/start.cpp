/*
 * Brings the game up in order: terminal, board, difficulty, movers, then raw mode, the keyboard
 * thread and the endless main loop.
 */
#include "game/start.h"

#include <optional>
#include <string>

#include "console/console.h"
#include "game/difficulty.h"
#include "game/loop.h"
#include "game/screen.h"
#include "input/keyboard.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "state/state.h"

void run_game() {
  console::open_terminal();
  console::install_signal_handlers();
  console::seed_random_from_clock();
  console::take_terminal();
  restore_board();

  std::string answer;
  const std::optional<int> chosen = ask_difficulty(
      [] {
        if (!console::show_prompt(difficulty_prompt)) {
          console::leave(1);
        }
      },
      [&answer](std::string& line) {
        const bool read = console::read_line(line);
        // Rejected lines are overwritten, so answer ends as the line that chose, blanks included.
        answer = line;
        return read;
      });
  if (!chosen) {
    console::leave(1);
  }
  // Set before the keyboard thread exists, so neither this nor reset_movers needs game_lock here.
  difficulty = *chosen;
  reset_movers();

  console::enter_raw_mode();
  console::start_detached_thread(keyboard_loop);
  main_loop(draw_answered_prompt(difficulty_prompt, answer));
}
