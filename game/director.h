#pragma once

// What the main loop decides each time its wait ends: whether the game ticks or holds still
// behind the notice, which screen to show and whether whole or in changed cells, and how long
// to wait for the next pass. The terminal and the pass come in as hooks, so that unit tests
// drive it with a terminal size of their own and no terminal at all.

#include <chrono>
#include <functional>
#include <optional>

#include "console/console.h"
#include "game/screen.h"

class director {
 public:
  // A pass a second: the pause from one pass, or from the screen coming back from behind the
  // notice, to the next.
  static constexpr std::chrono::nanoseconds pause_between_passes = std::chrono::seconds(1);

  struct hooks {
    // The terminal's size; nothing when it is not known (not a terminal): then every screen fits.
    std::function<std::optional<screen_size>()> size;
    // Shows a screen, whole or in the cells that changed since the last one shown.
    std::function<void(const screen&, bool whole)> show;
    // One pass of the game: a tick and its frame while alive, else the lose screen
    // (run_pass_under_lock). Called with game_lock held.
    std::function<screen()> pass;
  };

  // Until the first pass the screen on the terminal is before_first_pass (the answered prompt).
  director(screen before_first_pass, hooks with);

  // The wait ended for why, with left still to wait: a pass for time_up, the current state
  // drawn whole for a redraw. Returns how long to wait for the next pass.
  std::chrono::nanoseconds on_wake(console::wake why, std::chrono::nanoseconds left);

  // The screen on the terminal: the last one shown, or the notice.
  const screen& shown() const { return shown_; }
  // Whether the notice stands in for the screen the game would show, and the game holds still.
  bool held() const { return held_; }

 private:
  // Time for a pass: it ticks and draws, unless its screen would not fit; then the notice shows
  // and the game holds still.
  void pass();
  // The current state drawn whole, without a tick, or the notice if it does not fit. True when
  // the game held still behind the notice until now.
  bool redraw();

  // The kind of screen the game stands at: the answered prompt until the first pass, then the
  // frame while alive and the lose screen after a loss. The caller holds game_lock, and draws
  // what it read in the same hold: a restart in between would have the lose screen drawn for
  // a game already begun again.
  screen_kind kind_now() const;
  // The screen of kind as the game stands now, or the notice in its place when it does not fit
  // the terminal. The caller holds game_lock.
  screen draw(screen_kind kind) const;
  bool fits(screen_kind kind) const;
  void show(const screen& s, bool whole);

  const screen before_first_pass_;
  hooks hooks_;
  bool passed_ = false;
  bool held_ = false;
  screen shown_;
};
