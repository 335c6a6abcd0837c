// What reaches standard output, seen through the console's writer seam and read back through
// the end-to-end tests' screen model: a screen goes out in one write call whatever its size,
// after a whole screen only the cells that changed are written, short and interrupted writes
// lose nothing, and a failed write is reported.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/output.h"
#include "console/sequences.h"
#include "game/pass.h"
#include "game/screen.h"
#include "game_fixture.h"
#include "input/keyboard.h"
#include "movers/movers.h"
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

// The bytes of a screen as the layout describes them, written plainly and apart from the
// console's own code, so that the console's bytes can be held to them byte for byte.
namespace layout {

std::string cursor_to(std::size_t row, std::size_t column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

std::string whole(const std::vector<std::string>& lines, int columns) {
  std::string out = "\x1b[H";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string erase = i + 1 < lines.size() ? "\x1b[K" : "\x1b[J";
    if (columns > 0 && !line.empty() && line.size() % static_cast<std::size_t>(columns) == 0) {
      out += line.substr(0, line.size() - 1) + erase + line.back();
    } else {
      out += line + erase;
    }
    if (i + 1 < lines.size()) {
      out += "\n";
    }
  }
  return out;
}

// The changed cells of each line in runs, a run taking in gaps of at most 4 unchanged cells
// between two changed ones; each run after a cursor move unless the cursor stands there; the
// old end of a line that got shorter erased; then the cursor after the last line's text.
std::string pieces(const std::vector<std::string>& was, const std::vector<std::string>& now) {
  std::string out;
  std::size_t at_row = was.size() - 1;
  std::size_t at_column = was.back().size();
  const auto go = [&](std::size_t row, std::size_t column) {
    if (row != at_row || column != at_column) {
      out += cursor_to(row, column);
    }
    at_row = row;
    at_column = column;
  };
  for (std::size_t row = 0; row < now.size(); ++row) {
    const std::string& a = was[row];
    const std::string& b = now[row];
    std::vector<std::size_t> changed;
    for (std::size_t c = 0; c < b.size(); ++c) {
      if (c >= a.size() || a[c] != b[c]) {
        changed.push_back(c);
      }
    }
    for (std::size_t i = 0; i < changed.size();) {
      std::size_t j = i;
      while (j + 1 < changed.size() && changed[j + 1] - changed[j] - 1 <= 4) {
        ++j;
      }
      go(row, changed[i]);
      out += b.substr(changed[i], changed[j] + 1 - changed[i]);
      at_column = changed[j] + 1;
      i = j + 1;
    }
    if (a.size() > b.size()) {
      go(row, b.size());
      out += "\x1b[K";
    }
  }
  out += cursor_to(now.size() - 1, now.back().size());
  return out;
}

}  // namespace layout

TEST_F(output_test, each_change_of_a_line_comes_out_as_the_layout_spells_it) {
  using lines = std::vector<std::string>;
  struct bytes_case {
    const char* name;
    lines was;
    lines now;
    std::string bytes;
  };
  const bytes_case cases[] = {
      {"nothing changed: the cursor's way back alone",
       {"abc", "Score: 10"},
       {"abc", "Score: 10"},
       "\x1b[2;10H"},
      {"one cell", {"abcdef", "S"}, {"abXdef", "S"}, "\x1b[1;3HX\x1b[2;2H"},
      {"four unchanged cells between two changes are written again",
       {"a123456789", "S"},
       {"b1234Z6789", "S"},
       "\x1b[1;1Hb1234Z\x1b[2;2H"},
      {"five unchanged cells between two changes are jumped over",
       {"a1234567890", "S"},
       {"b12345Z7890", "S"},
       "\x1b[1;1Hb\x1b[1;7HZ\x1b[2;2H"},
      {"a run that ends where the next begins needs no move",
       {"ab", "cd", "S"},
       {"aX", "Yd", "S"},
       "\x1b[1;2HX\x1b[2;1HY\x1b[3;2H"},
      {"a longer last line: its new cells, then the cursor after them",
       {"abc", "Score: 90"},
       {"abc", "Score: 100"},
       "\x1b[2;8H100\x1b[2;11H"},
      {"a shorter last line: its old end erased",
       {"abc", "Score: 100"},
       {"abc", "Score: 0"},
       "\x1b[2;8H0\x1b[K\x1b[2;9H"},
      {"a shorter line above the last", {"abcdef", "S"}, {"abc", "S"}, "\x1b[1;4H\x1b[K\x1b[2;2H"},
  };
  for (const bytes_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(layout::pieces(c.was, c.now), c.bytes) << "the layout written out in the test";
    console::shared_output::invalidate_screen();
    ASSERT_TRUE(console::show(c.was));
    calls.clear();
    ASSERT_TRUE(console::show(c.now));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), c.bytes);
  }
}

// Long seeded games through the passes of the main loop, lose screens and the next games
// included: every pass goes out in one write holding exactly the bytes of the layout, whole
// when the kind of screen changes and in pieces otherwise.
TEST_F(output_test, the_bytes_of_every_pass_of_long_games_are_those_of_the_layout) {
  constexpr direction steering[] = {left, up, right, down};
  for (int d = 1; d <= 4; ++d) {
    SCOPED_TRACE("difficulty " + std::to_string(d));
    start(d);
    console::seed_random(static_cast<std::uint32_t>(500 + d));
    console::shared_output::invalidate_screen();
    const std::optional<console::size> has = console::terminal_size();
    const int columns = has ? has->columns : 0;
    std::vector<std::string> before;
    int losses = 0;
    for (int pass = 0; pass < 1500; ++pass) {
      if (!alive && lose_screen_shown) {
        restart_game();
        ++losses;
      }
      player.dir = steering[pass % 4];
      const screen drawn = run_pass();
      calls.clear();
      ASSERT_TRUE(console::show(drawn.lines));
      ASSERT_EQ(calls.size(), 1u) << "pass " << pass;
      const std::string expected = before.size() == drawn.lines.size()
                                       ? layout::pieces(before, drawn.lines)
                                       : layout::whole(drawn.lines, columns);
      ASSERT_EQ(calls.front(), expected) << "pass " << pass;
      before = drawn.lines;
    }
    if (d == 4) {
      EXPECT_GT(losses, 0) << "the games at difficulty 4 are lost now and then";
    }
  }
}

}  // namespace
