#pragma once

// What the main loop decides each time its wait ends: whether the game ticks or holds still
// behind the notice, which screen to show, and how long to wait for the next pass. The terminal
// and the game come in as hooks, so that unit tests drive it with a terminal size and a game of
// their own, and no terminal at all. How a screen reaches the terminal (whole or in the cells
// that changed) is the console's to decide.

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
    // Shows a screen on the terminal.
    std::function<void(const screen&)> show;
    // Runs what with the game held still: what is read of the game and what is drawn of it are
    // taken in one hold, so that no restart comes between them.
    std::function<void(const std::function<void()>& what)> hold;
    // Whether a game is in play (else its lose screen stands). Called under hold.
    std::function<bool()> in_play;
    // One pass of the game drawn into the screen given, which holds the last pass's screen (its
    // buffers may be kept): a tick and its frame while in play, else the lose screen. Called
    // under hold.
    std::function<void(screen& into)> pass;
    // The game as it stands, drawn without a tick: the frame while in play, else the lose
    // screen. Called under hold.
    std::function<screen()> draw_now;
  };

  // Until the first pass the screen on the terminal is before_first_pass (the answered prompt).
  director(screen before_first_pass, hooks with);

  // The wait ended for why, with left still to wait: a pass for time_up, the current state
  // drawn again for a redraw. Returns how long to wait for the next pass.
  std::chrono::nanoseconds on_wake(console::wake why, std::chrono::nanoseconds left);

  // Whether the notice stands in for the screen the game would show, and the game holds still.
  // Only the unit tests ask: they check it after each wake.
  bool held() const { return held_; }

 private:
  // Time for a pass: it ticks and draws, unless its screen would not fit; then the notice shows
  // and the game holds still.
  void pass();
  // The current state drawn again, without a tick, or the notice if it does not fit. True when
  // the game held still behind the notice until now.
  bool redraw();

  // The kind of screen the game stands at: the answered prompt until the first pass, then the
  // frame while in play and the lose screen after a loss. The caller holds the game, and draws
  // what it read in the same hold: a restart in between would have the lose screen drawn for
  // a game already begun again.
  screen_kind kind_now() const;
  // The screen of kind as the game stands now, or the notice in its place when it does not fit
  // the terminal. The caller holds the game.
  screen draw(screen_kind kind) const;
  bool fits(screen_kind kind) const;

  const screen before_first_pass_;
  hooks hooks_;
  // The screen of the last pass, drawn over by the next, so that its lines keep their buffers.
  screen drawn_{screen_kind::frame, {}};
  bool passed_ = false;
  bool held_ = false;
};
