#include "game/loop.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "console/console.h"
#include "game/director.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "state/state.h"

void tick() {
  for (ghost& g : ghosts) {
    g.wander();
  }
  player.move();
}

screen run_pass() {
  const std::lock_guard<std::mutex> hold(game_lock);
  return run_pass_under_lock();
}

screen run_pass_under_lock() {
  if (alive) {
    tick();
    return draw_frame();
  }
  return show_lose_screen();
}

screen show_lose_screen() {
  if (!lose_screen_shown) {
    // Keys typed before the lose screen shows (in the second of the catch, or while the game was
    // stopped) must not dismiss it the moment it appears.
    console::drop_typed_keys();
  }
  lose_screen_shown = true;
  return draw_lose_screen();
}

void main_loop(screen before_first_pass) {
  director steps(std::move(before_first_pass), {[]() -> std::optional<screen_size> {
                                                  const std::optional<console::size> has =
                                                      console::terminal_size();
                                                  if (!has) {
                                                    return std::nullopt;
                                                  }
                                                  return screen_size{has->columns, has->rows};
                                                },
                                                [](const screen& s, bool whole) {
                                                  if (!console::show(s.lines, whole)) {
                                                    console::leave(1);
                                                  }
                                                },
                                                run_pass_under_lock});
  std::chrono::nanoseconds wait = director::pause_between_passes;
  for (;;) {
    const console::wake why = console::wait_for(wait);
    wait = steps.on_wake(why, wait);
  }
}
