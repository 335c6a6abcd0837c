// What reaches standard output, seen through the console's writer seam and read back through
// the end-to-end tests' screen model: a screen goes out in one write call whatever its size,
// after a whole screen only the cells that changed are written, short and interrupted writes
// lose nothing, and a failed write is reported.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/output.h"
#include "console/sequences.h"
#include "game/pass.h"
#include "game/screen.h"
#include "game_fixture.h"
#include "tests/e2e/screen_model.h"

namespace {

// What the fake standard output took, one entry per write call.
std::vector<std::string> calls;
// At most this many bytes are taken per call.
std::size_t take_at_most = 1u << 20;
// Every call with an index in this set fails with errno set to fail_errno instead.
std::vector<std::size_t> failing_calls;
int fail_errno = EINTR;

std::ptrdiff_t fake_output(const char* bytes, std::size_t size) {
  const std::size_t index = calls.size();
  calls.emplace_back();
  for (const std::size_t failing : failing_calls) {
    if (failing == index) {
      errno = fail_errno;
      return -1;
    }
  }
  const std::size_t taken = size < take_at_most ? size : take_at_most;
  calls.back().assign(bytes, taken);
  return static_cast<std::ptrdiff_t>(taken);
}

std::string everything_written() {
  std::string all;
  for (const std::string& call : calls) {
    all += call;
  }
  return all;
}

class output_test : public game_test {
 protected:
  void SetUp() override {
    game_test::SetUp();
    calls.clear();
    take_at_most = 1u << 20;
    failing_calls.clear();
    previous_ = console::set_output_writer(fake_output);
    // As taking the terminal leaves it: nothing shown yet that the console knows of.
    console::shared_output::invalidate_screen();
  }
  void TearDown() override { console::set_output_writer(previous_); }

  // The bytes of each write call, fed to a terminal of the game's size, as a pseudo-terminal
  // hands them over ("\n" becomes "\r\n").
  static void feed_calls(e2e::ScreenModel& terminal) {
    for (const std::string& call : calls) {
      std::string cooked;
      for (const char c : call) {
        cooked += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      terminal.feed(cooked);
    }
  }

 private:
  console::output_writer previous_ = nullptr;
};

// What the terminal shows of lines written on its first rows: their text, each cut of trailing
// blanks.
std::vector<std::string> shown(const e2e::ScreenModel& terminal, std::size_t lines) {
  std::vector<std::string> out;
  for (std::size_t row = 0; row < lines; ++row) {
    std::string line = terminal.line(static_cast<int>(row));
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> trimmed(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
  }
  return lines;
}

TEST_F(output_test, a_whole_screen_goes_out_in_one_write_of_its_cells_and_line_ends) {
  struct screen_case {
    const char* name;
    bool alive;
    int score;
  };
  // The highest score: all 146 pellets and 4 power pellets.
  const screen_case cases[] = {
      {"a frame", true, 0},
      {"a frame with the highest score", true, 1660},
      {"the lose screen", false, 1660},
  };
  for (const screen_case& c : cases) {
    SCOPED_TRACE(c.name);
    start(2);
    alive = c.alive;
    score = c.score;
    calls.clear();
    const screen drawn = run_pass();
    console::shared_output::invalidate_screen();
    ASSERT_TRUE(console::show(drawn.lines));
    ASSERT_EQ(calls.size(), 1u);
    // Every cell the screen needs, with the erase and line end of each line and the cursor
    // home: nothing is written twice. The frame comes to 556 bytes at most.
    const screen_size needed = size_needed(drawn.kind);
    const std::size_t most =
        console::sequences::home.size() +
        static_cast<std::size_t>(needed.rows) *
            (static_cast<std::size_t>(needed.columns) + console::sequences::erase_line.size() + 1) +
        console::sequences::erase_below.size();
    EXPECT_LE(calls.front().size(), most);
    e2e::ScreenModel terminal(24, 80);
    feed_calls(terminal);
    EXPECT_EQ(shown(terminal, drawn.lines.size()), trimmed(drawn.lines));
    // The cursor stands after the last line's text.
    EXPECT_EQ(terminal.cursor().row, static_cast<int>(drawn.lines.size()) - 1);
    EXPECT_EQ(terminal.cursor().column, static_cast<int>(drawn.lines.back().size()));
  }
}

TEST_F(output_test, after_a_whole_screen_only_the_changed_cells_are_written) {
  start(1);
  e2e::ScreenModel terminal(24, 80);
  ASSERT_TRUE(console::show(draw_frame().lines));
  feed_calls(terminal);
  struct change_case {
    const char* name;
    std::vector<cell> cells;
    int score;
  };
  const change_case cases[] = {
      {"nothing", {}, 0},
      {"one cell", {{15, 10}}, 0},
      {"the score alone", {}, 10},
      {"a longer score", {}, 1000},
      {"a shorter score", {}, 0},
      {"cells far apart and the score", {{1, 2}, {7, 9}, {7, 12}, {19, 18}}, 20},
      {"two cells side by side", {{15, 9}, {15, 10}}, 30},
      {"the corners", {{0, 0}, {0, maze_columns - 1}, {maze_rows - 1, 0}}, 40},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const cell at : c.cells) {
      char& target = board[at.row][at.column];
      target = target == 'x' ? 'y' : 'x';
    }
    score = c.score;
    calls.clear();
    const std::vector<std::string> lines = draw_frame().lines;
    ASSERT_TRUE(console::show(lines));
    // One write even when nothing changed: the cursor's way back marks the pass.
    ASSERT_EQ(calls.size(), 1u);
    // A cursor move and a cell are at most 9 bytes; the score, its move and the cursor's way
    // back after the score at most 24 more.
    const std::size_t budget = 9 * c.cells.size() + 24;
    EXPECT_LE(everything_written().size(), budget) << everything_written();
    feed_calls(terminal);
    EXPECT_EQ(shown(terminal, lines.size()), trimmed(lines));
    EXPECT_EQ(terminal.cursor().row, static_cast<int>(lines.size()) - 1);
    EXPECT_EQ(terminal.cursor().column, static_cast<int>(lines.back().size()));
  }
}

// The console alone keeps what the terminal shows and decides from it: the whole screen when
// its record is not known to match the terminal or the lines are of another count, else the
// changed cells. Each case starts from a terminal taken anew, with its steps before the screen
// looked at; what the terminal then shows is read back through the screen model.
TEST_F(output_test, the_console_alone_decides_whole_screen_or_changed_cells) {
  const std::vector<std::string> frame = draw_frame().lines;
  std::vector<std::string> scored = frame;
  scored.back() = std::string(score_label) + "10";
  const std::vector<std::string> lose_screen = draw_lose_screen().lines;
  const std::vector<std::string> frame_notice = draw_notice(frame_size, {80, 15}).lines;
  // The lose screen's notice on 20 columns: three lines, as many as the lose screen.
  const std::vector<std::string> lose_notice = draw_notice(lose_screen_size, {20, 30}).lines;
  ASSERT_EQ(lose_notice.size(), lose_screen.size());
  const std::vector<std::string> prompt =
      draw_answered_prompt("Enter difficulty(1-4): ", "1").lines;
  using lines = std::vector<std::string>;
  struct step {
    enum { show, redraw_asked, failed_write } what;
    lines shown;
  };
  struct decision_case {
    const char* name;
    std::vector<step> before;
    lines now;
    bool whole;
  };
  const decision_case cases[] = {
      {"the first screen after the terminal is taken", {}, frame, true},
      {"a frame after a frame: the changed cells", {{step::show, frame}}, scored, false},
      {"the same screen again: the changed cells", {{step::show, frame}}, frame, false},
      {"after a redraw asked for (Ctrl-L; fg and a resize alike)",
       {{step::show, frame}, {step::redraw_asked, {}}},
       scored,
       true},
      {"the answered prompt drawn again, before the first pass",
       {{step::redraw_asked, {}}},
       prompt,
       true},
      {"the notice after the frame", {{step::show, frame}}, frame_notice, true},
      {"the notice again, held behind it", {{step::show, frame_notice}}, frame_notice, false},
      {"the notice after a redraw asked for",
       {{step::show, frame_notice}, {step::redraw_asked, {}}},
       frame_notice,
       true},
      {"the frame back after the notice", {{step::show, frame_notice}}, frame, true},
      {"the lose screen after the frame", {{step::show, frame}}, lose_screen, true},
      {"the frame of the next game after the lose screen",
       {{step::show, lose_screen}},
       frame,
       true},
      {"a screen of as many lines, known: the changed cells, whatever it shows",
       {{step::show, lose_screen}},
       lose_notice,
       false},
      {"after a failed write", {{step::show, frame}, {step::failed_write, scored}}, scored, true},
  };
  for (const decision_case& c : cases) {
    SCOPED_TRACE(c.name);
    console::shared_output::invalidate_screen();
    calls.clear();
    for (const step& s : c.before) {
      switch (s.what) {
        case step::show:
          ASSERT_TRUE(console::show(s.shown));
          break;
        case step::redraw_asked: {
          console::request_redraw();
          std::chrono::nanoseconds left_to_wait = std::chrono::seconds(10);
          ASSERT_EQ(console::wait_for(left_to_wait), console::wake::redraw);
          break;
        }
        case step::failed_write:
          failing_calls = {calls.size()};
          fail_errno = EPIPE;
          EXPECT_FALSE(console::show(s.shown));
          failing_calls.clear();
          calls.pop_back();  // it took nothing
          break;
      }
    }
    const std::size_t calls_before = calls.size();
    ASSERT_TRUE(console::show(c.now));
    ASSERT_EQ(calls.size(), calls_before + 1) << "one write for the screen";
    EXPECT_EQ(calls.back().rfind(console::sequences::home, 0) == 0, c.whole) << calls.back();
    e2e::ScreenModel terminal(24, 80);
    feed_calls(terminal);
    EXPECT_EQ(shown(terminal, c.now.size()), trimmed(c.now));
    EXPECT_EQ(terminal.cursor().row, static_cast<int>(c.now.size()) - 1);
    EXPECT_EQ(terminal.cursor().column, static_cast<int>(c.now.back().size()));
  }
}

TEST_F(output_test, short_and_interrupted_writes_lose_nothing) {
  const std::vector<std::string> lines = draw_frame().lines;
  calls.clear();
  ASSERT_TRUE(console::show(lines));
  const std::string pass = everything_written();
  struct write_case {
    const char* name;
    std::size_t take_at_most;
    std::vector<std::size_t> interrupted_calls;
  };
  const write_case cases[] = {
      {"a byte at a time", 1, {}},
      {"a row's length at a time", maze_columns, {}},
      {"all but the last byte, then the rest", pass.size() - 1, {}},
      {"interrupted before anything was taken", pass.size(), {0, 1}},
      {"interrupted between short writes", 100, {1, 3, 4}},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    take_at_most = c.take_at_most;
    failing_calls = c.interrupted_calls;
    fail_errno = EINTR;
    // Written whole each time, as after a redraw.
    console::shared_output::invalidate_screen();
    EXPECT_TRUE(console::show(lines));
    EXPECT_EQ(everything_written(), pass);
  }
}

TEST_F(output_test, after_a_redraw_asked_for_the_next_screen_is_whole_then_changes_again) {
  ASSERT_TRUE(console::show(draw_frame().lines));
  console::request_redraw();
  std::chrono::nanoseconds left_to_wait = std::chrono::seconds(10);
  ASSERT_EQ(console::wait_for(left_to_wait), console::wake::redraw);

  calls.clear();
  score = 10;
  ASSERT_TRUE(console::show(draw_frame().lines));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.front().rfind(console::sequences::home, 0), 0u) << "the screen after the redraw";

  calls.clear();
  score = 20;
  ASSERT_TRUE(console::show(draw_frame().lines));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls.front().rfind(console::sequences::home, 0), 0u) << "the screen after that";
  EXPECT_LE(calls.front().size(), 24u) << calls.front();
}

TEST_F(output_test, a_failed_write_is_reported_not_retried_and_the_next_screen_is_whole) {
  ASSERT_TRUE(console::show(draw_frame().lines));
  calls.clear();
  failing_calls = {0};
  fail_errno = EPIPE;
  score = 10;
  EXPECT_FALSE(console::show(draw_frame().lines));
  EXPECT_EQ(calls.size(), 1u);

  failing_calls.clear();
  calls.clear();
  score = 20;
  ASSERT_TRUE(console::show(draw_frame().lines));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.front().rfind(console::sequences::home, 0), 0u);
}

}  // namespace
