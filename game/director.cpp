#include "game/director.h"

#include <optional>
#include <utility>

director::director(screen before_first_pass, hooks with)
    : before_first_pass_(std::move(before_first_pass)), hooks_(std::move(with)) {}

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
  bool drawn = false;
  // Whether the screen fits is told for the kind the pass then draws: a restart cannot come
  // between them and have a frame ticked onto a terminal that only fits the lose screen.
  hooks_.hold([&] {
    if (!held_ && fits(kind_now())) {
      hooks_.pass(drawn_);
      drawn = true;
    }
  });
  if (!drawn) {
    // No tick: the notice again, or, when the terminal has grown without a word (a console
    // looked at only now), the screen back first, with the ticks going on a second later.
    (void)redraw();
    return;
  }
  hooks_.show(drawn_);
}

bool director::redraw() {
  const bool was_held = held_;
  screen drawn;
  hooks_.hold([&] { drawn = draw(kind_now()); });
  const bool notice = drawn.kind == screen_kind::notice;
  hooks_.show(drawn);
  held_ = notice;
  return was_held && !notice;
}

screen_kind director::kind_now() const {
  if (!passed_) {
    return screen_kind::answered_prompt;
  }
  return hooks_.in_play() ? screen_kind::frame : screen_kind::lose_screen;
}

screen director::draw(screen_kind kind) const {
  if (!fits(kind)) {
    // Only a pass's screen can be too big (the answered prompt is what the terminal showed),
    // so the notice stands for the frame or the lose screen.
    return draw_notice(size_needed(kind), hooks_.size().value_or(screen_size{0, 0}));
  }
  if (kind == screen_kind::answered_prompt) {
    return before_first_pass_;
  }
  // The frame or the lose screen, as kind_now read it in the same hold: no tick runs for a
  // redraw.
  return hooks_.draw_now();
}

bool director::fits(screen_kind kind) const {
  const std::optional<screen_size> has = hooks_.size();
  const screen_size needed = size_needed(kind);
  return !has || (has->columns >= needed.columns && has->rows >= needed.rows);
}
