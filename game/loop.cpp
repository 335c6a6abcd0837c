#include "game/loop.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "console/console.h"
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
  if (alive) {
    tick();
    return draw_frame();
  }
  return show_lose_screen();
}

screen show_lose_screen() {
  lose_screen_shown = true;
  return draw_lose_screen();
}

namespace {

constexpr std::chrono::nanoseconds pause_between_passes = std::chrono::seconds(1);

// Whether a screen of kind fits the terminal; one of unknown size (not a terminal) takes all.
bool fits(screen_kind kind) {
  const std::optional<console::size> has = console::terminal_size();
  const screen_size needed = size_needed(kind);
  return !has || (has->columns >= needed.columns && has->rows >= needed.rows);
}

// The screen a pass would show now.
screen_kind next_kind() {
  return alive ? screen_kind::frame : screen_kind::lose_screen;
}

// What the main loop shows: the last screen a pass drew, and whether a notice stands in its
// place. Only the main loop's thread touches it.
class display {
 public:
  explicit display(screen before_first_pass) : current_(std::move(before_first_pass)) {}

  // Time for a pass: it ticks and draws, unless its screen would not fit; then the notice shows
  // and the game holds still.
  void pass() {
    if (held_ && fits(next_kind())) {
      // The terminal has grown without a word (a console looked at only now): the screen comes
      // back first, and the ticks go on a second later.
      redraw();
      return;
    }
    if (!fits(next_kind())) {
      show_notice(next_kind());
      return;
    }
    const screen drawn = run_pass();
    show(drawn, current_.kind != drawn.kind || held_);
    current_ = drawn;
    held_ = false;
  }

  // The screen is to be drawn whole again at once, without a tick. True when the game held
  // still behind a notice until now: its ticks go on a second from here.
  bool redraw() {
    const screen_kind kind = held_ ? next_kind() : current_.kind;
    if (!fits(kind)) {
      show_notice(kind);
      return false;
    }
    const bool was_held = held_;
    if (held_) {
      // The screen that waited, as the game stands: no tick has run since the notice.
      const std::lock_guard<std::mutex> hold(game_lock);
      current_ = kind == screen_kind::frame ? draw_frame() : show_lose_screen();
      held_ = false;
    }
    show(current_, true);
    return was_held;
  }

 private:
  void show_notice(screen_kind kind) {
    const console::size has = console::terminal_size().value_or(console::size{0, 0});
    show(draw_notice(size_needed(kind), {has.columns, has.rows}), !held_);
    held_ = true;
  }

  static void show(const screen& s, bool whole) {
    if (!console::show(s.lines, whole)) {
      console::leave(1);
    }
  }

  // The screen on the terminal, or the one that waits behind the notice.
  screen current_;
  bool held_ = false;
};

}  // namespace

void main_loop(screen before_first_pass) {
  display shown(std::move(before_first_pass));
  std::chrono::nanoseconds wait = pause_between_passes;
  for (;;) {
    if (console::wait_for(wait) == console::wake::time_up) {
      shown.pass();
      wait = pause_between_passes;
    } else if (shown.redraw()) {
      wait = pause_between_passes;
    }
  }
}
