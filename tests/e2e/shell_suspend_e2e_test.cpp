// Suspends the real game with Ctrl-Z under an interactive shell, in play and at the prompt, and
// checks that the shell gets its screen and modes back and that fg resumes the game where it was.

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/shell_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(ShellTest, CtrlZInPlayHandsTheShellItsScreenAndModesAndFgResumesRawPlay) {
  ASSERT_NO_FATAL_FAILURE(run_game());
  const std::size_t answered = session_.output().size();
  ASSERT_NO_FATAL_FAILURE(answer_prompt("1\n"));
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  ASSERT_TRUE(is_raw(*playing));

  // Just after a whole pass, so that no pass is on its way when Ctrl-Z drops what the terminal
  // holds unread. Before the shell reports the stop, the game has left its screen with the
  // attributes reset, so the shell writes on its own screen.
  const std::size_t pressed = suspend();
  const std::string& out = session_.output();
  const std::size_t stopped = out.find("Stopped", pressed);
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_TRUE(left_after_whole_pass(answered, stopped, kLeaveScreen));
  ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());
  // A stopped game draws nothing: a pass's time and more goes by without one.
  EXPECT_FALSE(session_.wait_for(
      [&](const std::string& o) { return o.find(kPassStart, stopped) != std::string::npos; },
      1500ms))
      << "a pass was drawn while the game was stopped; output:\n"
      << output();

  const std::size_t resumed = resume();
  ASSERT_TRUE(wait_for_whole_passes(session_, 1, 10s, resumed)) << "after fg";
  // The colours and the game's screen come back before the next pass, which draws a whole
  // frame on it.
  const std::size_t next_pass = out.find(kPassStart, resumed);
  const std::string back = std::string(kTakeScreen);
  EXPECT_LT(out.find(back, resumed), next_pass) << output();
  EXPECT_EQ(count(out, kScreenSwitch, resumed), 1u) << output();
  const std::optional<termios> now = session_.termios_now();
  ASSERT_TRUE(now);
  EXPECT_EQ(termios_difference(*playing, *now), "") << "raw mode did not come back";

  // An arrow reaches the game as soon as it is typed: the player turns left and runs.
  const std::size_t steered = out.size();
  ASSERT_TRUE(session_.type("\x1b[D"));
  EXPECT_TRUE(session_.wait_for(
      [&](const std::string& o) {
        const std::vector<Pass> passes = whole_passes(o, steered);
        return std::any_of(passes.begin(), passes.end(), [](const Pass& p) {
          if (p.rows.size() != static_cast<std::size_t>(kRows)) {
            return false;
          }
          const std::size_t col = p.rows[kStartRow].find('>');
          return col != std::string::npos && col < static_cast<std::size_t>(kStartCol);
        });
      },
      10s))
      << "the left arrow did not steer after fg; output:\n"
      << output();

  ASSERT_NO_FATAL_FAILURE(interrupt_and_check(next_pass, kLeaveScreen));
}

TEST_F(ShellTest, CtrlZAtThePromptResumesAtThePrompt) {
  ASSERT_NO_FATAL_FAILURE(run_game());
  const std::size_t pressed = suspend();
  const std::string& out = session_.output();
  // The key may land before the game reads its answer, or while it does; either way the game
  // leaves its screen, the prompt's, before the stop.
  const std::size_t stopped = out.find("Stopped", pressed);
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_LT(out.find(kLeaveScreen, pressed), stopped) << "the screen not left before the stop:\n"
                                                      << output();
  ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());

  const std::size_t resumed = resume();
  ASSERT_TRUE(session_.wait_for(kPrompt, 5s, resumed)) << "the prompt did not come back:\n"
                                                       << output();
  EXPECT_LT(out.find(std::string(kTakeScreen), resumed), out.find(kPrompt, resumed));

  // The prompt still takes its answer, and the game starts. By its first pass the game has
  // written every prompt it was going to.
  const std::size_t answered = out.size();
  ASSERT_NO_FATAL_FAILURE(answer_prompt("2\n"));
  EXPECT_EQ(count(out, kPrompt), 2u) << output();
  // Taken at start, left at the stop, taken again at fg: no switch after the answer.
  EXPECT_EQ(count(out, kScreenSwitch), 3u) << output();
  EXPECT_EQ(out.find(kScreenSwitch, answered), std::string::npos) << output();
  ASSERT_NO_FATAL_FAILURE(interrupt_and_check(answered, kLeaveScreen));
}

}  // namespace
}  // namespace e2e
