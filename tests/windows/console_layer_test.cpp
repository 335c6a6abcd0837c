// The console layer itself, run in the test program on a console of its own: what a pass costs
// the console through its API (calls and cells, counted), the window drawn whole only when it
// must be, the console given back cell by cell, and the path of a console that carries out
// escape sequences, with the console's answer to the look for them given.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/windows/windows_api.h"
#include "game/pass.h"
#include "game/screen.h"
#include "input/keyboard.h"
#include "state/state.h"
#include "tests/e2e/screen_model.h"
#include "tests/windows/console_session.h"

namespace windows_e2e {
namespace {

constexpr WORD kLightAquaOnBlack = FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

std::string trimmed(const std::string& row) {
  const std::string::size_type end = row.find_last_not_of(' ');
  return row.substr(0, end == std::string::npos ? 0 : end + 1);
}

// Why the window does not show exactly the lines, in the game's colours, with the cursor after
// the last one; empty when it does.
std::string shows_fault(const ConsoleScreen& shown, const std::vector<std::string>& lines) {
  for (std::size_t r = 0; r < shown.rows.size(); ++r) {
    const std::string want = r < lines.size() ? trimmed(lines[r]) : "";
    if (trimmed(shown.rows[r]) != want) {
      return "row " + std::to_string(r) + " reads \"" + trimmed(shown.rows[r]) + "\", not \"" +
             want + "\"";
    }
    for (std::size_t c = 0; c < shown.attributes[r].size(); ++c) {
      if (shown.attributes[r][c] != kLightAquaOnBlack) {
        return "cell " + std::to_string(c) + " of row " + std::to_string(r) + " is in " +
               std::to_string(shown.attributes[r][c]);
      }
    }
  }
  if (shown.cursor.Y != static_cast<SHORT>(lines.size() - 1) ||
      shown.cursor.X != static_cast<SHORT>(lines.back().size())) {
    return "the cursor is at " + std::to_string(shown.cursor.X) + "," +
           std::to_string(shown.cursor.Y);
  }
  return "";
}

class ConsoleLayerTest : public testing::Test {
 protected:
  // The test program's own standard handles become a console's of its own, left as a player's
  // would be, and the console layer looks at it as start-up does.
  void open(std::optional<bool> carries_out_sequences) {
    ASSERT_TRUE(session_.open(true));
    ASSERT_TRUE(session_.leave_history());
    found_ = session_.buffer();
    console::windows::look_at_console_again(carries_out_sequences);
    console::open_terminal();
  }

  // The wait of the main loop before a pass, which looks at the console's size.
  static void wait_for_pass() {
    std::chrono::nanoseconds left{0};
    ASSERT_EQ(console::wait_for(left), console::wake::time_up);
  }

  // A fresh game, its passes the game's own.
  static void new_game(int chosen, std::uint32_t seed) {
    difficulty = chosen;
    restart_game();
    console::seed_random(seed);
  }

  void TearDown() override { console::restore(); }

  ConsoleSession session_;
  ConsoleBuffer found_;
};

// Through the console API, a pass after the first writes only the cells that changed, in one
// or two rectangles, and moves nothing else: the window shows the frame exactly after every
// pass. The prompt's screen, the first frame and the lose screen, which change the count of
// lines, are drawn whole, the window at once; nothing is ever filled.
TEST_F(ConsoleLayerTest, ConsoleApiPassWritesTheChangedCellsInOneOrTwoCalls) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  console::take_terminal();
  const ConsoleScreen taken = session_.screen();
  ASSERT_EQ(shows_fault(taken, {""}), "") << taken.describe();
  const unsigned long window_cells = static_cast<unsigned long>(taken.window.X) * taken.window.Y;

  unsigned long most_cells = 0;
  unsigned long all_cells = 0;
  int passes_in_pieces = 0;
  for (const int chosen : {1, 4}) {
    new_game(chosen, 20270102u + static_cast<unsigned>(chosen));
    (void)console::windows::take_cell_tally();
    screen before = draw_answered_prompt("Enter difficulty(1-4): ", "1");
    ASSERT_TRUE(console::show(before.lines));
    for (int pass = 0; pass < 40; ++pass) {
      (void)console::windows::take_cell_tally();
      const screen now = run_pass();
      ASSERT_TRUE(console::show(now.lines));
      const console::windows::cell_tally cost = console::windows::take_cell_tally();
      const ConsoleScreen shown = session_.screen();
      ASSERT_EQ(shows_fault(shown, now.lines), "")
          << "difficulty " << chosen << ", pass " << pass << ": " << shown.describe();
      if (now.kind == before.kind) {
        EXPECT_LE(cost.calls, 2u) << "difficulty " << chosen << ", pass " << pass;
        EXPECT_LT(cost.cells, window_cells) << "difficulty " << chosen << ", pass " << pass;
        most_cells = std::max(most_cells, cost.cells);
        all_cells += cost.cells;
        ++passes_in_pieces;
      } else {
        EXPECT_EQ(cost.calls, 1u) << "a new screen, the window in one call";
        EXPECT_EQ(cost.cells, window_cells) << "a new screen, the window whole";
      }
      before = now;
      if (!alive) {
        restart_game();
      }
    }
  }
  std::cout << "passes drawn in changed cells: " << passes_in_pieces << ", cells a pass at most "
            << most_cells << ", on average " << all_cells / std::max(passes_in_pieces, 1) << "\n";
  EXPECT_LE(most_cells, 84u);
  EXPECT_GT(passes_in_pieces, 60);

  console::restore();
  EXPECT_EQ(session_.buffer().differences_from(found_), "");
}

// After a resize the window is drawn whole at once, however little changed; a console of one
// cell shows the one that fits, without scrolling its one row away.
TEST_F(ConsoleLayerTest, ConsoleApiResizedWindowIsDrawnWhole) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  console::take_terminal();
  new_game(1, 7u);
  ASSERT_TRUE(console::show(run_pass().lines));
  ASSERT_TRUE(session_.resize(60, 26));
  ASSERT_NO_FATAL_FAILURE(wait_for_pass());
  (void)console::windows::take_cell_tally();
  const screen next = run_pass();
  ASSERT_TRUE(console::show(next.lines));
  EXPECT_EQ(console::windows::take_cell_tally().cells, 60u * 26u);
  const ConsoleScreen shown = session_.screen();
  EXPECT_EQ(shows_fault(shown, next.lines), "") << shown.describe();

  ASSERT_TRUE(session_.resize(1, 1));
  ASSERT_NO_FATAL_FAILURE(wait_for_pass());
  const std::optional<console::size> tiny = console::terminal_size();
  ASSERT_TRUE(tiny.has_value());
  const screen notice = draw_notice(frame_size, {tiny->columns, tiny->rows});
  ASSERT_TRUE(console::show(notice.lines));
  const ConsoleScreen one = session_.screen();
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0], notice.lines[0].substr(0, 1)) << one.describe();
}

// The output of the game's text, kept instead of sent, for the path of a console that carries
// out escape sequences.
std::string sent;
std::ptrdiff_t keep_sent(const char* bytes, std::size_t size) {
  sent.append(bytes, size);
  return static_cast<std::ptrdiff_t>(size);
}

// A console that carries out sequences gets the bytes of a terminal: the changed cells while
// it holds the last screen, and the whole screen once it is found resized, since it may have
// rewrapped what it showed.
TEST_F(ConsoleLayerTest, SequencesResizedConsoleGetsTheWholeScreen) {
  ASSERT_NO_FATAL_FAILURE(open(true));
  const console::output_writer previous = console::set_output_writer(keep_sent);
  console::take_terminal();
  new_game(4, 11u);
  ASSERT_TRUE(console::show(run_pass().lines));
  sent.clear();
  ASSERT_TRUE(console::show(run_pass().lines));
  EXPECT_EQ(sent.rfind("\x1b[H", 0), std::string::npos) << "a pass in place drawn whole";

  ASSERT_TRUE(session_.resize(50, 28));
  ASSERT_NO_FATAL_FAILURE(wait_for_pass());
  sent.clear();
  const screen next = run_pass();
  ASSERT_TRUE(console::show(next.lines));
  console::set_output_writer(previous);
  // What the console shows after the resize is not known: the screen must come whole.
  e2e::ScreenModel rewrapped(28, 50);
  rewrapped.feed(std::string(std::size_t{50} * 28, '#'));
  // The console returns the carriage at each line end, as its output modes have it.
  std::string carried;
  for (const char c : sent) {
    carried += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  rewrapped.feed(carried);
  for (int r = 0; r < 28; ++r) {
    const std::string want =
        static_cast<std::size_t>(r) < next.lines.size() ? trimmed(next.lines[r]) : "";
    EXPECT_EQ(rewrapped.trimmed_line(r), want) << "row " << r << "; sent: " << sent;
  }
}

}  // namespace
}  // namespace windows_e2e
