/*
 * Connects the director to the real terminal and game, then loops: each wait's outcome goes to
 * on_wake, whose result is the next wait.
 */
#include "game/loop.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "console/console.h"
#include "game/director.h"
#include "game/pass.h"
#include "state/state.h"

namespace {

std::optional<screen_size> terminal_size() {
  const std::optional<console::size> has = console::terminal_size();
  if (!has) {
    return std::nullopt;
  }
  return screen_size{has->columns, has->rows};
}

// The lock is not recursive, so what must not take it again; hence the pass hook is
// run_pass_under_lock, not run_pass.
void hold_game(const std::function<void()>& what) {
  const std::lock_guard<std::mutex> hold(game_lock);
  what();
}

void show(const screen& s) {
  if (!console::show(s.lines)) {
    console::leave(1);
  }
}

}  // namespace

void main_loop(screen before_first_pass) {
  director decide(std::move(before_first_pass),
                  {terminal_size, show, hold_game, [] { return alive.load(); }, run_pass_under_lock,
                   draw_without_tick});
  // The answered prompt stands for one full pause before the first tick.
  std::chrono::nanoseconds wait = director::pause_between_passes;
  for (;;) {
    const console::wake why = console::wait_for(wait);
    wait = decide.on_wake(why, wait);
  }
}
