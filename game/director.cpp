#include "game/director.h"

#include <mutex>
#include <optional>
#include <utility>

#include "game/loop.h"
#include "state/state.h"

director::director(screen before_first_pass, hooks with)
    : before_first_pass_(std::move(before_first_pass)),
      hooks_(std::move(with)),
      shown_(before_first_pass_) {}

std::chrono::nanoseconds director::on_wake(console::wake why, std::chrono::nanoseconds left) {
  switch (why) {
    case console::wake::time_up:
      pass();
      return pause_between_passes;
    case console::wake::redraw:
      return redraw() ? pause_between_passes : left;
  }
  return left;
}

void director::pass() {
  // From the first pass's time on, the screen the game stands at is the one a pass shows, even
  // while the notice holds it back.
  passed_ = true;
  std::optional<screen> drawn;
  {
    // Whether the screen fits is told for the kind the pass then draws: a restart cannot come
    // between them and have a frame ticked onto a terminal that only fits the lose screen.
    const std::lock_guard<std::mutex> hold(game_lock);
    if (!held_ && fits(kind_now())) {
      drawn = hooks_.pass();
    }
  }
  if (!drawn) {
    // No tick: the notice again, or, when the terminal has grown without a word (a console
    // looked at only now), the screen back first, with the ticks going on a second later.
    (void)redraw();
    return;
  }
  show(*drawn, drawn->kind != shown_.kind);
}

bool director::redraw() {
  const bool was_held = held_;
  screen drawn;
  {
    const std::lock_guard<std::mutex> hold(game_lock);
    drawn = draw(kind_now());
  }
  const bool notice = drawn.kind == screen_kind::notice;
  show(drawn, !notice || !held_);
  held_ = notice;
  return was_held && !notice;
}

screen_kind director::kind_now() const {
  if (!passed_) {
    return screen_kind::answered_prompt;
  }
  return alive ? screen_kind::frame : screen_kind::lose_screen;
}

screen director::draw(screen_kind kind) const {
  if (!fits(kind)) {
    // Only a pass's screen can be too big (the answered prompt is what the terminal showed),
    // so the notice stands for the frame or the lose screen.
    return draw_notice(size_needed(kind), hooks_.size().value_or(screen_size{0, 0}));
  }
  switch (kind) {
    case screen_kind::answered_prompt:
      return before_first_pass_;
    case screen_kind::frame:
      // As the game stands: no tick runs for a redraw.
      return draw_frame();
    case screen_kind::lose_screen:
      return show_lose_screen();
    case screen_kind::notice:
      break;
  }
  // Every kind the game stands at is drawn above; the notice is never one.
  return shown_;
}

bool director::fits(screen_kind kind) const {
  const std::optional<screen_size> has = hooks_.size();
  const screen_size needed = size_needed(kind);
  return !has || (has->columns >= needed.columns && has->rows >= needed.rows);
}

void director::show(const screen& s, bool whole) {
  hooks_.show(s, whole);
  shown_ = s;
}
