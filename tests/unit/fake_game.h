#pragma once

// A fake game behind the director's hooks, for the director's unit tests: no game state of the
// real game is touched.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "game/director.h"
#include "game/screen.h"

// A game as the hooks see it: in play or lost, its ticks counted, the lose screen marked shown
// when drawn, and every look at it checked to be made under its lock.
class fake_game {
 public:
  void hold(const std::function<void()>& what) {
    const std::lock_guard<std::mutex> locked(lock_);
    what();
  }

  bool in_play() {
    check_held();
    return in_play_;
  }
  screen pass() {
    check_held();
    if (!in_play_) {
      return lose_screen();
    }
    ++ticks_;
    return frame();
  }
  screen draw_now() {
    check_held();
    return in_play_ ? frame() : lose_screen();
  }

  // As a catch and a key's restart change the game, under its lock.
  void lose() {
    const std::lock_guard<std::mutex> locked(lock_);
    in_play_ = false;
  }
  void restart() {
    const std::lock_guard<std::mutex> locked(lock_);
    in_play_ = true;
    lose_screen_marked_ = false;
  }
  // A change made without a tick, as the keyboard makes one between two passes.
  void change() {
    const std::lock_guard<std::mutex> locked(lock_);
    ++changes_;
  }

  bool playing() {
    const std::lock_guard<std::mutex> locked(lock_);
    return in_play_;
  }
  bool lose_screen_marked() {
    const std::lock_guard<std::mutex> locked(lock_);
    return lose_screen_marked_;
  }
  int ticks() const { return ticks_; }
  // The screens as this game draws them now: the frame shows its ticks and changes.
  screen frame() const {
    return {screen_kind::frame,
            {"ticks " + std::to_string(ticks_) + ", changes " + std::to_string(changes_)}};
  }
  static screen lost() { return {screen_kind::lose_screen, {"lost"}}; }

 private:
  screen lose_screen() {
    lose_screen_marked_ = true;
    return lost();
  }
  // The lock is held by the director's thread: another thread cannot take it.
  void check_held() {
    bool taken = false;
    std::thread([&] {
      taken = lock_.try_lock();
      if (taken) {
        lock_.unlock();
      }
    }).join();
    EXPECT_FALSE(taken) << "the game read or drawn without holding it";
  }

  std::mutex lock_;
  bool in_play_ = true;
  bool lose_screen_marked_ = false;
  int ticks_ = 0;
  int changes_ = 0;
};

// The director's hooks onto game, a size hook and a record of what was shown.
inline director::hooks hooks_onto(fake_game& game,
                                  std::function<std::optional<screen_size>()> size,
                                  std::vector<screen>& shown) {
  return {std::move(size),
          [&shown](const screen& s) { shown.push_back(s); },
          [&game](const std::function<void()>& what) { game.hold(what); },
          [&game] { return game.in_play(); },
          [&game](screen& into) { into = game.pass(); },
          [&game] { return game.draw_now(); }};
}
