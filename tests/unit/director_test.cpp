// The main loop's decisions, driven without a terminal: a terminal size of the test's own, the
// screens shown recorded, the passes counted, and the time left of each wait given by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console.h"
#include "game/director.h"
#include "game/loop.h"
#include "game/screen.h"
#include "game_fixture.h"
#include "input/keyboard.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr screen_size big = {80, 24};
constexpr screen_size small = {80, 15};  // too few rows for the frame
constexpr nanoseconds left_over = milliseconds(400);

// A director over a terminal whose size the test sets, recording what it shows and counting the
// passes it runs.
class loop_under_test {
 public:
  loop_under_test()
      : steps_(draw_answered_prompt("Enter difficulty(1-4): ", "1"),
               {[this] { return size_; },
                [this](const screen& s, bool whole) { shown_.emplace_back(s, whole); },
                [this] {
                  ++passes_;
                  return run_pass_under_lock();
                }}) {}

  nanoseconds wake(console::wake why, std::optional<screen_size> size) {
    size_ = size;
    return steps_.on_wake(why, left_over);
  }

  const director& steps() const { return steps_; }
  // Each screen shown, and whether whole.
  const std::vector<std::pair<screen, bool>>& shown() const { return shown_; }
  const std::vector<std::string>& lines() const { return shown_.back().first.lines; }
  int passes() const { return passes_; }

 private:
  std::optional<screen_size> size_ = big;
  std::vector<std::pair<screen, bool>> shown_;
  int passes_ = 0;
  director steps_;
};

using director_test = game_test;

struct step {
  console::wake why;
  std::optional<screen_size> size;
};

constexpr console::wake time_up = console::wake::time_up;
constexpr console::wake redraw_asked = console::wake::redraw;

}  // namespace

TEST_F(director_test, decides_tick_or_hold_whole_or_pieces_and_the_next_wait) {
  struct decision_case {
    const char* name;
    std::vector<step> before;  // what came before the step looked at
    step now;
    // What the step does: whether a pass ran, what it showed and how, the next wait, and
    // whether the game holds still behind the notice afterwards.
    screen_kind kind;
    bool ticks;
    bool whole;
    bool held;
    nanoseconds next;
  };
  const nanoseconds second = director::pause_between_passes;
  const decision_case cases[] = {
      {"the first pass ticks and draws the frame whole",
       {},
       {time_up, big},
       screen_kind::frame,
       true,
       true,
       false,
       second},
      {"a later pass sends the changed cells",
       {{time_up, big}},
       {time_up, big},
       screen_kind::frame,
       true,
       false,
       false,
       second},
      {"a redraw before the first pass draws the answered prompt",
       {},
       {redraw_asked, big},
       screen_kind::answered_prompt,
       false,
       true,
       false,
       left_over},
      {"a redraw in play draws the frame whole and keeps the time left",
       {{time_up, big}},
       {redraw_asked, big},
       screen_kind::frame,
       false,
       true,
       false,
       left_over},
      {"a pass that does not fit shows the notice and holds",
       {{time_up, big}},
       {time_up, small},
       screen_kind::notice,
       false,
       true,
       true,
       second},
      {"a first pass that does not fit holds too",
       {},
       {time_up, small},
       screen_kind::notice,
       false,
       true,
       true,
       second},
      {"held, the next pass sends the notice's changes and still holds",
       {{time_up, small}},
       {time_up, small},
       screen_kind::notice,
       false,
       false,
       true,
       second},
      {"a redraw that does not fit shows the notice and keeps the time left",
       {{time_up, big}},
       {redraw_asked, small},
       screen_kind::notice,
       false,
       true,
       true,
       left_over},
      {"held, a redraw that fits brings the frame back and a second to the next tick",
       {{time_up, big}, {time_up, small}},
       {redraw_asked, big},
       screen_kind::frame,
       false,
       true,
       false,
       second},
      {"held, a terminal grown without a word comes back at the pass's time without a tick",
       {{time_up, big}, {time_up, small}},
       {time_up, big},
       screen_kind::frame,
       false,
       true,
       false,
       second},
      {"the pass after coming back ticks again",
       {{time_up, small}, {time_up, big}},
       {time_up, big},
       screen_kind::frame,
       true,
       false,
       false,
       second},
      {"a terminal of unknown size takes every screen",
       {},
       {time_up, std::nullopt},
       screen_kind::frame,
       true,
       true,
       false,
       second},
  };
  for (const decision_case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    loop_under_test loop;
    for (const step& before : c.before) {
      (void)loop.wake(before.why, before.size);
    }
    const int passes_before = loop.passes();
    const std::size_t shown_before = loop.shown().size();
    EXPECT_EQ(loop.wake(c.now.why, c.now.size), c.next);
    EXPECT_EQ(loop.passes() - passes_before, c.ticks ? 1 : 0);
    ASSERT_EQ(loop.shown().size(), shown_before + 1) << "one screen shown for each wake";
    EXPECT_EQ(loop.shown().back().first.kind, c.kind);
    EXPECT_EQ(loop.shown().back().second, c.whole);
    EXPECT_EQ(loop.steps().held(), c.held);
  }
}

TEST_F(director_test, a_redraw_draws_the_game_as_it_stands_now) {
  start(1);
  loop_under_test loop;
  (void)loop.wake(time_up, big);
  // Changed since the pass, as a restart changes it: the redraw shows the board now.
  board[1][2] = blank;
  score = 70;
  (void)loop.wake(redraw_asked, big);
  EXPECT_EQ(loop.lines(), draw_frame().lines);

  // After a loss the redraw is the lose screen with the score as it stands, and a key may then
  // start the next game.
  alive = false;
  (void)loop.wake(redraw_asked, big);
  EXPECT_EQ(loop.shown().back().first.kind, screen_kind::lose_screen);
  EXPECT_EQ(loop.lines(), draw_lose_screen().lines);
  EXPECT_TRUE(lose_screen_shown);
  EXPECT_EQ(loop.passes(), 1);
}

TEST_F(director_test, the_notice_tells_the_size_of_the_screen_held_back) {
  start(1);
  loop_under_test loop;
  (void)loop.wake(time_up, screen_size{80, 15});
  EXPECT_EQ(loop.lines(), draw_notice(frame_size, {80, 15}).lines);
  alive = false;
  (void)loop.wake(time_up, screen_size{25, 15});
  EXPECT_EQ(loop.lines(), draw_notice(lose_screen_size, {25, 15}).lines);
  // Behind the notice the lose screen is not shown, so no key may start the next game yet.
  EXPECT_FALSE(lose_screen_shown);
}

namespace {

// A size hook that, once armed, runs a restart on a thread of its own the next time the director
// asks for the size, and gives that restart up to `patience` to end before it answers: the
// window between what the director reads of the game and what it draws, made wide.
class restart_while_sizing {
 public:
  static constexpr std::chrono::milliseconds patience{300};

  ~restart_while_sizing() { join(); }

  void arm() { armed_ = true; }

  void operator()() {
    if (!armed_) {
      return;
    }
    armed_ = false;
    restarter_ = std::thread([this] {
      restart_game();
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
  bool armed_ = false;
  std::thread restarter_;
  std::mutex lock_;
  std::condition_variable ended_;
  bool restarted_ = false;
};

}  // namespace

TEST_F(director_test, a_restart_never_comes_between_what_is_read_of_the_game_and_what_is_drawn) {
  struct race_case {
    const char* name;
    console::wake why;
    screen_size size;
  };
  // A redraw of the lose screen; a pass on a terminal that fits the lose screen but not the frame.
  const race_case cases[] = {
      {"a redraw after a loss", redraw_asked, big},
      {"a pass after a loss on a terminal too small for the frame", time_up, {40, 10}},
  };
  for (const race_case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    restart_while_sizing restarter;
    std::vector<screen> shown;
    screen_size size = big;
    director steps(draw_answered_prompt("Enter difficulty(1-4): ", "1"),
                   {[&]() -> std::optional<screen_size> {
                      restarter();
                      return size;
                    },
                    [&](const screen& s, bool) { shown.push_back(s); }, run_pass_under_lock});
    (void)steps.on_wake(time_up, left_over);
    alive = false;
    size = c.size;
    restarter.arm();
    (void)steps.on_wake(c.why, left_over);
    restarter.join();

    ASSERT_TRUE(alive) << "the restart did not run";
    // The new game's first catch must show its lose screen before a key may start the next one.
    EXPECT_FALSE(lose_screen_shown)
        << "the lose screen drawn for the game lost counts in the new one";
    const screen_size fitted = size_needed(shown.back().kind);
    EXPECT_TRUE(fitted.columns <= c.size.columns && fitted.rows <= c.size.rows)
        << "a screen of kind " << static_cast<int>(shown.back().kind) << " shown on "
        << c.size.columns << "x" << c.size.rows;
  }
}
