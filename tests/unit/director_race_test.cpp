// The director holds the game across what it reads of it and what it draws: a restart from
// another thread, made to come in that window, waits for the hold to end.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "console/console.h"
#include "fake_game.h"
#include "game/director.h"
#include "game/screen.h"

namespace {

constexpr screen_size big = {80, 24};
constexpr std::chrono::nanoseconds left_over = std::chrono::milliseconds(400);
constexpr console::wake time_up = console::wake::time_up;
constexpr console::wake redraw_asked = console::wake::redraw;

// A size hook that, once armed, runs a restart on a thread of its own the next time the director
// asks for the size, and gives that restart up to `patience` to end before it answers: the
// window between what the director reads of the game and what it draws, made wide.
class restart_while_sizing {
 public:
  static constexpr std::chrono::milliseconds patience{300};

  explicit restart_while_sizing(fake_game& game) : game_(game) {}
  ~restart_while_sizing() { join(); }

  void arm() { armed_ = true; }

  void operator()() {
    if (!armed_) {
      return;
    }
    armed_ = false;
    restarter_ = std::thread([this] {
      game_.restart();
      const std::lock_guard<std::mutex> hold(lock_);
      restarted_ = true;
      ended_.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock_);
    (void)ended_.wait_for(hold, patience, [this] { return restarted_; });
  }

  void join() {
    if (restarter_.joinable()) {
      restarter_.join();
    }
  }

 private:
  fake_game& game_;
  bool armed_ = false;
  std::thread restarter_;
  std::mutex lock_;
  std::condition_variable ended_;
  bool restarted_ = false;
};

// A hold hook that, once armed, lets a restart on a thread of its own take the game as the
// director's hold ends, and waits for it before the director goes on: a director that took in
// two holds what it must take in one has the restart between them.
class restart_after_hold {
 public:
  explicit restart_after_hold(fake_game& game) : game_(game) {}

  void arm() { armed_ = true; }

  void operator()(const std::function<void()>& what) {
    game_.hold(what);
    if (!armed_) {
      return;
    }
    armed_ = false;
    std::thread([this] { game_.restart(); }).join();
  }

 private:
  fake_game& game_;
  bool armed_ = false;
};

// A wake of the director on a terminal of some size, with a restart racing it.
struct race_case {
  const char* name;
  console::wake why;
  screen_size size;
};

}  // namespace

TEST(director_test, a_restart_between_two_holds_finds_what_is_read_and_drawn_taken_in_one) {
  // On a terminal that fits the lose screen but not the frame, and on one that fits both.
  const race_case cases[] = {
      {"a pass after a loss, too small for the frame", time_up, {40, 10}},
      {"a redraw after a loss, too small for the frame", redraw_asked, {40, 10}},
      {"a redraw after a loss", redraw_asked, big},
  };
  for (const race_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_game game;
    restart_after_hold restarter(game);
    std::vector<screen> shown;
    screen_size size = big;
    director::hooks hooks = hooks_onto(
        game, [&]() -> std::optional<screen_size> { return size; }, shown);
    hooks.hold = [&restarter](const std::function<void()>& what) { restarter(what); };
    director decide(draw_answered_prompt("Enter difficulty(1-4): ", "1"), hooks);
    (void)decide.on_wake(time_up, left_over);
    game.lose();
    size = c.size;
    restarter.arm();
    (void)decide.on_wake(c.why, left_over);

    ASSERT_TRUE(game.playing()) << "the restart did not run";
    ASSERT_FALSE(shown.empty());
    // What was shown is what the game was in the one hold: the lose screen of the game lost,
    // which the restart after it then left behind, or the notice.
    EXPECT_EQ(game.ticks(), 1) << "a tick ran for the game begun again after the fit was told";
    const screen_size fitted = size_needed(shown.back().kind);
    EXPECT_TRUE(fitted.columns <= c.size.columns && fitted.rows <= c.size.rows)
        << "a screen of kind " << static_cast<int>(shown.back().kind) << " shown on "
        << c.size.columns << "x" << c.size.rows;
    EXPECT_EQ(shown.back().kind, screen_kind::lose_screen)
        << "the screen shown is not the one the game stood at when its kind was read";
  }
}

TEST(director_test, a_restart_never_comes_between_what_is_read_of_the_game_and_what_is_drawn) {
  // A redraw of the lose screen; a pass on a terminal that fits the lose screen but not the frame.
  const race_case cases[] = {
      {"a redraw after a loss", redraw_asked, big},
      {"a pass after a loss on a terminal too small for the frame", time_up, {40, 10}},
  };
  for (const race_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_game game;
    restart_while_sizing restarter(game);
    std::vector<screen> shown;
    screen_size size = big;
    director decide(draw_answered_prompt("Enter difficulty(1-4): ", "1"),
                    hooks_onto(
                        game,
                        [&]() -> std::optional<screen_size> {
                          restarter();
                          return size;
                        },
                        shown));
    (void)decide.on_wake(time_up, left_over);
    game.lose();
    size = c.size;
    restarter.arm();
    (void)decide.on_wake(c.why, left_over);
    restarter.join();

    ASSERT_TRUE(game.playing()) << "the restart did not run";
    // The new game's first catch must show its lose screen before a key may start the next one.
    EXPECT_FALSE(game.lose_screen_marked())
        << "the lose screen drawn for the game lost counts in the new one";
    const screen_size fitted = size_needed(shown.back().kind);
    EXPECT_TRUE(fitted.columns <= c.size.columns && fitted.rows <= c.size.rows)
        << "a screen of kind " << static_cast<int>(shown.back().kind) << " shown on "
        << c.size.columns << "x" << c.size.rows;
  }
}
