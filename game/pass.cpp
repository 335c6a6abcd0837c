#include "game/pass.h"

#include <mutex>

#include "console/console.h"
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
  screen drawn{screen_kind::frame, {}};
  run_pass_under_lock(drawn);
  return drawn;
}

void run_pass_under_lock(screen& into) {
  if (alive) {
    tick();
    draw_frame(into);
    return;
  }
  into = mark_and_draw_lose_screen();
}

screen draw_without_tick() {
  return alive ? draw_frame() : mark_and_draw_lose_screen();
}

screen mark_and_draw_lose_screen() {
  if (!lose_screen_shown) {
    // Keys typed before the lose screen shows (in the second of the catch, or while the game was
    // stopped) must not dismiss it the moment it appears.
    console::drop_typed_keys();
  }
  lose_screen_shown = true;
  return draw_lose_screen();
}
