// The game's screen against the terminal it is shown on: a notice in place of a screen that does
// not fit, the game holding still behind it, and the whole screen drawn again at once when the
// terminal is resized or the player presses Ctrl-L.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/screen_model.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The screen as the player sees it on a terminal of rows x cols: all the output so far.
ScreenModel screen_of(const std::string& out, int rows, int cols) {
  ScreenModel screen(rows, cols);
  screen.feed(out);
  return screen;
}

// The last whole pass, and where it ends in the output.
const Pass* last_pass(const std::vector<Pass>& passes) {
  return passes.empty() ? nullptr : &passes.back();
}

struct TooSmall {
  const char* name;
  unsigned short rows;
  unsigned short cols;
  std::string notice;  // as the screen shows it, without blanks at its end
};

std::ostream& operator<<(std::ostream& out, const TooSmall& param) {
  return out << param.name;
}

class NoticeTest : public testing::TestWithParam<TooSmall> {
 protected:
  NoticeTest() : session_(GetParam().rows, GetParam().cols) {}
  std::string output() const { return printable(session_.output()); }
  PtySession session_;
};

TEST_P(NoticeTest, StandsInForTheFrameWhileTheGameHoldsStillAndTheFrameComesBackWhole) {
  const TooSmall& param = GetParam();
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  ASSERT_TRUE(session_.wait_for(kPrompt, 5s)) << output();
  // At difficulty 4 every ghost moves a whole cell a tick: a tick cannot go unseen.
  ASSERT_TRUE(session_.type("4\r"));
  const auto shows_notice = [&](const std::string& out) {
    return screen_of(out, param.rows, param.cols).text() == param.notice + "\n";
  };
  ASSERT_TRUE(session_.wait_for(shows_notice, 10s))
      << "the screen shows:\n"
      << screen_of(session_.output(), param.rows, param.cols).text();
  // Passes are due meanwhile, but the game holds still and its screen stays the notice.
  session_.pump(2500ms);
  EXPECT_TRUE(shows_notice(session_.output()))
      << screen_of(session_.output(), param.rows, param.cols).text();
  EXPECT_TRUE(whole_passes(session_.output()).empty()) << output();

  const std::size_t grown = session_.output().size();
  ASSERT_TRUE(session_.resize(24, 80)) << session_.error();
  ASSERT_TRUE(wait_for_whole_passes(session_, 2, 15s, grown));
  const std::vector<Pass> passes = whole_passes(session_.output(), grown);
  ASSERT_GE(passes.size(), 2u);
  // The first screen after growing is the board as it stood: no tick ran behind the notice, so
  // not even the ghosts have left their house.
  ASSERT_EQ(passes[0].rows.size(), static_cast<std::size_t>(kRows));
  for (int r = 0; r < kRows; ++r) {
    EXPECT_EQ(passes[0].rows[r], std::string(maze[r])) << "row " << r;
  }
  EXPECT_EQ(passes[0].score, 0);
  EXPECT_EQ(session_.output().substr(passes[0].at, kPassStart.size()), kPassStart);
  // The ticks go on a tick later.
  EXPECT_GE(session_.arrival_time(passes[1].end - 1) - session_.arrival_time(passes[0].end - 1),
            kTickAtLeast);
  EXPECT_NE(passes[1].rows, passes[0].rows);
  EXPECT_TRUE(passes_are_well_formed(session_.output(), grown));
}

// The size the frame needs, as the notice spells it: the maze, and the score line below it.
const std::string kFrameNeeds = std::to_string(kCols) + "x" + std::to_string(kRows + 1);

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    NoticeTest,
    testing::Values(
        TooSmall{"TooFewRows", 15, 80, "Terminal too small: needs " + kFrameNeeds + ", has 80x15"},
        TooSmall{"OneRowShort", kRows, 80,
                 "Terminal too small: needs " + kFrameNeeds + ", has 80x" + std::to_string(kRows)},
        // Wrapped at blanks, each size whole on a row; on
        // too few rows the first words go.
        TooSmall{"TooFewColumns", 30, 20,
                 "Terminal too small:\nneeds " + kFrameNeeds + ", has\n20x30"},
        TooSmall{"NarrowAndLow", 3, 12, "too small:\nneeds " + kFrameNeeds + ",\nhas 12x3"}),
    testing::PrintToStringParamName());

struct Disturbance {
  const char* name;
  enum { resize, ctrl_l } how;
};

std::ostream& operator<<(std::ostream& out, const Disturbance& param) {
  return out << param.name;
}

class DisturbedTest : public GameSessionTest, public testing::WithParamInterface<Disturbance> {};

TEST_P(DisturbedTest, DrawsTheWholeScreenAgainAtOnceWithoutATick) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(session_.type("4\r"));
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(2));
  const std::string& out = session_.output();
  const std::vector<Pass> before = whole_passes(out);
  const Pass* shown = last_pass(before);
  ASSERT_NE(shown, nullptr);
  const std::size_t from = out.size();
  const Clock::time_point disturbed = Clock::now();

  switch (GetParam().how) {
    case Disturbance::resize:
      ASSERT_TRUE(session_.resize(30, 100)) << session_.error();
      break;
    case Disturbance::ctrl_l:
      ASSERT_TRUE(session_.type("\x0c"));
      break;
  }
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(1, from));
  const std::vector<Pass> after = whole_passes(out, from);
  ASSERT_FALSE(after.empty());
  // A whole screen, and the same as the one before: at difficulty 4 a tick would have moved
  // every ghost.
  EXPECT_EQ(out.substr(after[0].at, kPassStart.size()), kPassStart) << output();
  EXPECT_EQ(after[0].rows, shown->rows) << describe(after[0]) << "\nbefore:\n" << describe(*shown);
  EXPECT_EQ(after[0].score, shown->score);
  // At once, not with the next tick: the last pass has just come, so that one is a second away.
  EXPECT_LT(session_.arrival_time(after[0].end - 1) - disturbed, 500ms);
  EXPECT_TRUE(session_.running()) << output();
  EXPECT_TRUE(passes_are_well_formed(out));
}

INSTANTIATE_TEST_SUITE_P(Events,
                         DisturbedTest,
                         testing::Values(Disturbance{"Resize", Disturbance::resize},
                                         Disturbance{"CtrlL", Disturbance::ctrl_l}),
                         testing::PrintToStringParamName());

struct AlternateScreen : NamedCase {
  ScreenModel::AlternateStart start;
};

class ColoursTest : public GameSessionTest, public testing::WithParamInterface<AlternateScreen> {};

// The whole screen in the game's colours, bright cyan on black, every cell of it, on a terminal
// that keeps the attributes across the switch to its alternate screen and on one that starts
// that screen with default ones: the game sets its colours on its own screen.
TEST_P(ColoursTest, EveryCellOfTheGamesScreenIsInItsColours) {
  constexpr int kBrightCyan = 14;
  constexpr int kBlack = 0;
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(session_.type("1\r"));
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(1));
  ScreenModel screen(24, 80, GetParam().start);
  screen.feed(session_.output());
  ASSERT_TRUE(screen.on_alternate_screen());
  // An erased cell takes the background alone; a character the colours both.
  int wrong = 0;
  for (int row = 0; row < screen.rows(); ++row) {
    for (int column = 0; column < screen.columns(); ++column) {
      const Cell& cell = screen.cell(row, column);
      if (cell.attributes.background != kBlack ||
          (cell.ch != ' ' && cell.attributes.foreground != kBrightCyan)) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "cells not in the game's colours, such as the top left one: "
                      << screen.cell(0, 0).attributes << "; output:\n"
                      << output();
}

INSTANTIATE_TEST_SUITE_P(
    Terminals,
    ColoursTest,
    testing::Values(
        AlternateScreen{{"AttributesKept"}, ScreenModel::AlternateStart::attributes_kept},
        AlternateScreen{{"DefaultAttributes"}, ScreenModel::AlternateStart::default_attributes}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
