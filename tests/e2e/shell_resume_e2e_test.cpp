// Brings the real game back with fg under an interactive shell after something it could not see
// while stopped, and checks that it shows at once what the terminal should show: the notice for
// a terminal made too small meanwhile, the frame once it fits again, and the answered prompt
// when the stop came before the first pass.

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/screen_model.h"
#include "tests/e2e/shell_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// What fg brings back comes this soon after the game takes its screen back. A screen left to
// the next pass would come most of a second later, or never.
constexpr auto kAtOnce = 500ms;

// The size the frame needs, as the notice spells it: the maze, and the score line below it.
const std::string kFrameNeeds = std::to_string(kCols) + "x" + std::to_string(kRows + 1);

long long in_ms(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class ResumeTest : public ShellTest {
 protected:
  // The screen as the player sees it on a terminal of rows x cols, fed from `from` on. At fg
  // the game takes its screen afresh (erased, the cursor home), so all that matters after an fg
  // comes after it.
  ScreenModel screen_since(std::size_t from, int rows, int cols) const {
    ScreenModel screen(rows, cols);
    screen.feed(std::string_view(session_.output()).substr(from));
    return screen;
  }

  // After the fg typed at `resumed`: the screen (rows x cols) comes to show text, no later than
  // kAtOnce after the game took its screen back. Reading stops early once a whole pass has
  // come instead, since the screen would then show that pass.
  testing::AssertionResult shows_at_once(std::size_t resumed,
                                         int rows,
                                         int cols,
                                         const std::string& text) {
    std::optional<std::size_t> shown;
    session_.wait_for(
        [&](const std::string& out) {
          if (screen_since(resumed, rows, cols).text() == text) {
            shown = out.size();
          }
          return shown || !whole_passes(out, resumed).empty();
        },
        5s);
    const std::string& out = session_.output();
    const std::size_t taken = out.find(std::string(kTakeScreen), resumed);
    if (taken == std::string::npos) {
      return testing::AssertionFailure() << "the game did not take its screen back after fg:\n"
                                         << output();
    }
    if (!shown) {
      return testing::AssertionFailure()
             << "after fg the screen shows\n"
             << screen_since(resumed, rows, cols).text() << "instead of\n"
             << text << "output since fg:\n"
             << printable(std::string_view(out).substr(resumed));
    }
    const Clock::duration late = session_.arrival_time(*shown - 1) - session_.arrival_time(taken);
    if (late > kAtOnce) {
      return testing::AssertionFailure()
             << "the screen came " << in_ms(late) << " ms after the game took its screen back";
    }
    return testing::AssertionSuccess();
  }

  // Plays at difficulty 4, where every ghost moves a whole cell a tick, so that a tick cannot go
  // unseen.
  void play_fast() {
    ASSERT_NO_FATAL_FAILURE(run_game());
    ASSERT_NO_FATAL_FAILURE(answer_prompt("4\n"));
  }
};

// The resize goes to the shell, which holds the terminal while the game is stopped: the game
// gets no SIGWINCH and learns of the new size only by reading it at fg.
TEST_F(ResumeTest, ASizeChangedWhileStoppedIsShownAtFgAndTheGameHoldsStillBehindTheNotice) {
  const std::size_t answered = session_.output().size();
  ASSERT_NO_FATAL_FAILURE(play_fast());
  const std::string& out = session_.output();
  // Just after a whole pass, so that no pass is on its way when Ctrl-Z drops what the terminal
  // holds unread.
  const std::size_t stopped = stop_report(suspend());
  ASSERT_NE(stopped, std::string::npos);
  ASSERT_TRUE(left_after_whole_pass(answered, stopped, kLeaveScreen));
  const std::optional<Pass> before = last_whole_pass(answered, stopped);
  ASSERT_TRUE(before) << output();

  ASSERT_TRUE(session_.resize(15, 80)) << session_.error();
  const std::string notice = "Terminal too small: needs " + kFrameNeeds + ", has 80x15\n";
  std::size_t resumed = resume();
  EXPECT_TRUE(shows_at_once(resumed, 15, 80, notice)) << "the first fg, on a smaller terminal";
  // Passes are due meanwhile, but the game holds still and its screen stays the notice.
  session_.pump(2500ms);
  EXPECT_EQ(screen_since(resumed, 15, 80).text(), notice);
  EXPECT_TRUE(whole_passes(out, resumed).empty()) << output();

  // Stopped and brought back at the same size: the screen the game takes afresh must get the
  // notice again, although the game drew it before the stop.
  ASSERT_NE(stop_report(suspend()), std::string::npos);
  resumed = resume();
  EXPECT_TRUE(shows_at_once(resumed, 15, 80, notice)) << "fg again at the same size";

  // Grown back while stopped: the whole frame at once, the board as it stood at the first stop,
  // since no tick ran behind the notice; the ticks go on a second later.
  ASSERT_NE(stop_report(suspend()), std::string::npos);
  ASSERT_TRUE(session_.resize(24, 80)) << session_.error();
  resumed = resume();
  ASSERT_TRUE(wait_for_whole_passes(session_, 2, 15s, resumed)) << "after fg at full size";
  const std::vector<Pass> passes = whole_passes(out, resumed);
  ASSERT_GE(passes.size(), 2u);
  const Pass& back = passes[0];
  EXPECT_EQ(out.substr(back.at, kPassStart.size()), kPassStart) << "not a whole screen";
  EXPECT_TRUE(back.rows == before->rows && back.score == before->score)
      << "the board moved behind the notice.\nAt the first stop:\n"
      << describe(*before) << "\nAt the last fg:\n"
      << describe(back);
  const std::size_t taken = out.find(std::string(kTakeScreen), resumed);
  ASSERT_LT(taken, back.at) << output();
  const Clock::duration drawn = session_.arrival_time(back.end - 1) - session_.arrival_time(taken);
  EXPECT_LE(drawn, kAtOnce) << "the frame came " << in_ms(drawn) << " ms after fg took the screen";
  const Clock::duration next =
      session_.arrival_time(passes[1].end - 1) - session_.arrival_time(back.end - 1);
  EXPECT_GE(next, kTickAtLeast) << "a tick came " << in_ms(next)
                                << " ms behind the frame drawn at fg";
  // The ticks go on. At difficulty 4 every ghost moves a whole cell a tick, yet one tick may
  // leave the board looking the same (ghosts that trade cells in their house), so five are
  // looked at.
  constexpr std::size_t kTicksToSee = 5;
  ASSERT_TRUE(wait_for_whole_passes(session_, 1 + kTicksToSee, 30s, resumed)) << output();
  const std::vector<Pass> after = whole_passes(out, resumed);
  EXPECT_TRUE(std::any_of(after.begin() + 1, after.begin() + 1 + kTicksToSee,
                          [&](const Pass& p) { return p.rows != back.rows; }))
      << "no tick in " << kTicksToSee << " passes after the frame came back";
  ASSERT_NO_FATAL_FAILURE(interrupt_and_check(back.at, kLeaveScreen));
}

// Between the answer and the first pass a second later, the terminal shows the prompt with its
// answer, and nothing the game drew. A stop then must not leave the screen blank at fg until
// that pass.
TEST_F(ResumeTest, FgBeforeTheFirstPassShowsTheAnsweredPromptAtOnce) {
  const std::string& out = session_.output();
  constexpr int kGames = 3;
  for (int game = 1;; ++game) {
    SCOPED_TRACE("game " + std::to_string(game));
    ASSERT_NO_FATAL_FAILURE(run_game());
    const std::size_t answered = out.size();
    const Clock::time_point typed = Clock::now();
    ASSERT_TRUE(session_.type("4\n"));
    // The Ctrl-Z must come after the game has read its answer, or it would drop the unread
    // answer with the rest of the keys; the game has read it once it takes the keyboard raw.
    ASSERT_TRUE(session_.wait_for(
        [&](const std::string&) {
          const std::optional<termios> now = session_.termios_now();
          return now && is_raw(*now);
        },
        5s))
        << "the keyboard did not go raw after the answer";
    const std::size_t stopped = stop_report(suspend());
    ASSERT_NE(stopped, std::string::npos);
    const std::size_t left = out.find(kLeaveScreen, answered);
    ASSERT_LT(left, stopped) << output();
    ASSERT_TRUE(whole_passes(out.substr(0, left), answered).empty())
        << "the game drew a pass before it took the stop:\n"
        << output();
    // The first pass is due a tick after the game went raw, which it did after the answer was
    // typed: a stop taken within the tick of the answer came before it. A later one may have
    // come behind a pass that the Ctrl-Z dropped unread.
    const Clock::duration took = session_.arrival_time(left) - typed;
    if (took < kTick) {
      break;
    }
    if (game == kGames) {
      GTEST_SKIP() << "in none of " << kGames << " games did the stop come within a tick of "
                   << "the answer (the last took " << in_ms(took) << " ms)";
    }
    // Out of this game and into the next: fg, and Ctrl-C once it plays.
    const std::size_t resumed = resume();
    ASSERT_TRUE(wait_for_whole_passes(session_, 1, 10s, resumed));
    const std::size_t interrupted = out.size();
    ASSERT_TRUE(session_.type("\x03"));
    ASSERT_TRUE(session_.wait_for("$ ", 5s, interrupted)) << output();
  }

  const std::size_t resumed = resume();
  EXPECT_TRUE(shows_at_once(resumed, 24, 80, std::string(kPrompt) + "4\n"));
  // And the game goes on to play from there.
  ASSERT_TRUE(wait_for_whole_passes(session_, 1, 10s, resumed)) << "after fg";
  const Pass first = whole_passes(out, resumed).front();
  EXPECT_EQ(first.rows.size(), static_cast<std::size_t>(kRows)) << describe(first);
  ASSERT_NO_FATAL_FAILURE(interrupt_and_check(first.at, kLeaveScreen));
}

}  // namespace
}  // namespace e2e
