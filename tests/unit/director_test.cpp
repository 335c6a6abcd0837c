// The main loop's decisions, driven without a terminal and without the game: a terminal size of
// the test's own, a fake game behind the hooks, the screens shown recorded, the passes counted,
// and the time left of each wait given by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "fake_game.h"
#include "game/director.h"
#include "game/screen.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr screen_size big = {80, 24};
constexpr screen_size small = {80, 15};  // too few rows for the frame
constexpr nanoseconds left_over = milliseconds(400);

const screen answered_prompt = draw_answered_prompt("Enter difficulty(1-4): ", "1");

// A director over a terminal whose size the test sets and a fake game, recording what it shows.
class loop_under_test {
 public:
  loop_under_test()
      : decide_(answered_prompt,
                hooks_onto(
                    game_,
                    [this] { return size_; },
                    shown_)) {}

  nanoseconds wake(console::wake why, std::optional<screen_size> size) {
    size_ = size;
    return decide_.on_wake(why, left_over);
  }

  fake_game& game() { return game_; }
  const director& decide() const { return decide_; }
  const std::vector<screen>& shown() const { return shown_; }

 private:
  std::optional<screen_size> size_ = big;
  std::vector<screen> shown_;
  fake_game game_;
  director decide_;
};

struct step {
  console::wake why;
  std::optional<screen_size> size;
};

constexpr console::wake time_up = console::wake::time_up;
constexpr console::wake redraw_asked = console::wake::redraw;

}  // namespace

// Whether the screen goes out whole or in changed cells is the console's to decide
// (output_test.cpp): the director only says what to show.
TEST(director_test, decides_tick_or_hold_the_screen_and_the_next_wait) {
  struct decision_case {
    const char* name;
    std::vector<step> before;  // what came before the step looked at
    step now;
    // What the step does: whether a pass ran, what it showed, the next wait, and whether the
    // game holds still behind the notice afterwards.
    screen_kind kind;
    bool ticks;
    bool held;
    nanoseconds next;
  };
  const nanoseconds second = director::pause_between_passes;
  const decision_case cases[] = {
      {"the first pass ticks and draws the frame",
       {},
       {time_up, big},
       screen_kind::frame,
       true,
       false,
       second},
      {"a later pass ticks again",
       {{time_up, big}},
       {time_up, big},
       screen_kind::frame,
       true,
       false,
       second},
      {"a redraw before the first pass draws the answered prompt",
       {},
       {redraw_asked, big},
       screen_kind::answered_prompt,
       false,
       false,
       left_over},
      {"a redraw in play draws the frame and keeps the time left",
       {{time_up, big}},
       {redraw_asked, big},
       screen_kind::frame,
       false,
       false,
       left_over},
      {"a pass that does not fit shows the notice and holds",
       {{time_up, big}},
       {time_up, small},
       screen_kind::notice,
       false,
       true,
       second},
      {"a first pass that does not fit holds too",
       {},
       {time_up, small},
       screen_kind::notice,
       false,
       true,
       second},
      {"held, the next pass shows the notice again and still holds",
       {{time_up, small}},
       {time_up, small},
       screen_kind::notice,
       false,
       true,
       second},
      {"a redraw that does not fit shows the notice and keeps the time left",
       {{time_up, big}},
       {redraw_asked, small},
       screen_kind::notice,
       false,
       true,
       left_over},
      {"held, a redraw that fits brings the frame back and a second to the next tick",
       {{time_up, big}, {time_up, small}},
       {redraw_asked, big},
       screen_kind::frame,
       false,
       false,
       second},
      {"held, a terminal grown without a word comes back at the pass's time without a tick",
       {{time_up, big}, {time_up, small}},
       {time_up, big},
       screen_kind::frame,
       false,
       false,
       second},
      {"the pass after coming back ticks again",
       {{time_up, small}, {time_up, big}},
       {time_up, big},
       screen_kind::frame,
       true,
       false,
       second},
      {"a terminal of unknown size takes every screen",
       {},
       {time_up, std::nullopt},
       screen_kind::frame,
       true,
       false,
       second},
  };
  for (const decision_case& c : cases) {
    SCOPED_TRACE(c.name);
    loop_under_test loop;
    for (const step& before : c.before) {
      (void)loop.wake(before.why, before.size);
    }
    const int ticks_before = loop.game().ticks();
    const std::size_t shown_before = loop.shown().size();
    EXPECT_EQ(loop.wake(c.now.why, c.now.size), c.next);
    EXPECT_EQ(loop.game().ticks() - ticks_before, c.ticks ? 1 : 0);
    ASSERT_EQ(loop.shown().size(), shown_before + 1) << "one screen shown for each wake";
    EXPECT_EQ(loop.shown().back().kind, c.kind);
    EXPECT_EQ(loop.decide().held(), c.held);
  }
}

TEST(director_test, a_redraw_draws_the_game_as_it_stands_now) {
  loop_under_test loop;
  (void)loop.wake(time_up, big);
  // Changed since the pass: the redraw shows the game now, without a tick.
  loop.game().change();
  (void)loop.wake(redraw_asked, big);
  EXPECT_EQ(loop.shown().back().lines, loop.game().frame().lines);
  EXPECT_EQ(loop.game().ticks(), 1);

  // After a loss the redraw is the lose screen, drawn as a pass draws it, so that a key may then
  // start the next game.
  loop.game().lose();
  (void)loop.wake(redraw_asked, big);
  EXPECT_EQ(loop.shown().back().kind, screen_kind::lose_screen);
  EXPECT_TRUE(loop.game().lose_screen_marked());
  EXPECT_EQ(loop.game().ticks(), 1);
}

TEST(director_test, the_notice_tells_the_size_of_the_screen_held_back) {
  loop_under_test loop;
  (void)loop.wake(time_up, screen_size{80, 15});
  EXPECT_EQ(loop.shown().back().lines, draw_notice(frame_size, {80, 15}).lines);
  loop.game().lose();
  (void)loop.wake(time_up, screen_size{25, 15});
  EXPECT_EQ(loop.shown().back().lines, draw_notice(lose_screen_size, {25, 15}).lines);
  // Behind the notice the lose screen is not drawn, so no key may start the next game yet.
  EXPECT_FALSE(loop.game().lose_screen_marked());
}
