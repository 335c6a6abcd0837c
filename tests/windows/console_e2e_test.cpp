// Plays the real yumble.exe in a Windows console of its own and checks what the console shows,
// cell by cell and colour by colour: the prompt, the frame as the maze stands, steering, the
// size notice, the lose screen, and every way out giving the console back as it was found.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/screen.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "tests/common/board_reading.h"
#include "tests/windows/console_session.h"

namespace windows_e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPrompt = "Enter difficulty(1-4): ";
// What "color B" gives: light aqua on black.
constexpr WORD kLightAquaOnBlack = FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
// A pass comes once a second; on a busy machine under Wine a start takes a few more.
constexpr auto kStartTimeout = 20s;
constexpr auto kPassTimeout = 10s;
constexpr std::string_view kPlayerGlyphs{player_glyphs.data(), player_glyphs.size()};

std::string trimmed(const std::string& row) {
  const std::string::size_type end = row.find_last_not_of(' ');
  return row.substr(0, end == std::string::npos ? 0 : end + 1);
}

// Why the screen is not a frame of the game as the maze stands, the score line below it and
// nothing else on the screen; empty when it is one. Walls stand exactly where the maze has them
// and nowhere else; every other cell shows what the maze holds there, a cell eaten blank, a
// ghost or the player, who stands in exactly one cell.
std::string frame_fault(const ConsoleScreen& shown) {
  if (shown.rows.size() < static_cast<std::size_t>(frame_size.rows)) {
    return "fewer rows than a frame";
  }
  const board_reading::frame_read frame = board_reading::read_frame(shown.rows);
  if (!frame.fault.empty()) {
    return frame.fault;
  }
  if (const std::optional<std::string> unlike = board_reading::unlike_the_maze(frame.rows)) {
    return *unlike;
  }
  if (!frame.score) {
    return "the score line reads \"" + trimmed(shown.rows[static_cast<std::size_t>(maze_rows)]) +
           "\"";
  }
  for (auto r = static_cast<std::size_t>(frame_size.rows); r < shown.rows.size(); ++r) {
    if (!trimmed(shown.rows[r]).empty()) {
      return "row " + std::to_string(r) + " below the frame is not blank";
    }
  }
  return "";
}

bool is_frame(const ConsoleScreen& shown) {
  return frame_fault(shown).empty();
}

// Where the player stands and which way it faces; nothing when no player shows.
std::optional<char> player_glyph(const ConsoleScreen& shown) {
  for (std::size_t r = 0; r < shown.rows.size() && r < static_cast<std::size_t>(maze_rows); ++r) {
    for (const char c : shown.rows[r].substr(0, static_cast<std::size_t>(maze_columns))) {
      if (kPlayerGlyphs.find(c) != std::string_view::npos) {
        return c;
      }
    }
  }
  return std::nullopt;
}

// The cells of the window whose colours are not the game's, as "row,column=attribute", the first
// few only; empty when every cell is light aqua on black.
std::string off_colour_cells(const ConsoleScreen& shown) {
  std::string cells;
  int found = 0;
  for (std::size_t r = 0; r < shown.attributes.size(); ++r) {
    for (std::size_t c = 0; c < shown.attributes[r].size(); ++c) {
      if (shown.attributes[r][c] != kLightAquaOnBlack && found++ < 5) {
        cells += std::to_string(r) + "," + std::to_string(c) + "=" +
                 std::to_string(shown.attributes[r][c]) + " ";
      }
    }
  }
  return cells;
}

bool shows_lines(const ConsoleScreen& shown, const std::vector<std::string>& lines) {
  if (shown.rows.size() < lines.size()) {
    return false;
  }
  for (std::size_t r = 0; r < shown.rows.size(); ++r) {
    if (trimmed(shown.rows[r]) != (r < lines.size() ? lines[r] : "")) {
      return false;
    }
  }
  return true;
}

// Where the rows of the buffer above the window differ from those found; empty when they do not.
std::string history_above_window_changed(const ConsoleBuffer& now, const ConsoleBuffer& found) {
  ConsoleBuffer above_now = now;
  ConsoleBuffer above_found = found;
  const std::size_t cells = static_cast<std::size_t>(found.size.X) * found.window.Top;
  above_now.cells.resize(std::min(cells, now.cells.size()));
  above_found.cells.resize(cells);
  above_now.cursor = above_found.cursor;
  above_now.window = above_found.window;
  return above_now.differences_from(above_found);
}

class ConsoleGameTest : public testing::Test {
 protected:
  // Starts the game on a console left as prepared (its modes, colours and text), and waits for
  // its prompt.
  void launch(const std::optional<ConsoleState>& left_as = std::nullopt) {
    ASSERT_TRUE(session_.start([&](ConsoleSession& console) {
      if (left_as) {
        console.set_state(*left_as);
        EXPECT_TRUE(console.leave_history());
      }
      found_ = console.state();
      found_buffer_ = console.buffer();
    }));
    ASSERT_TRUE(expect_screen(
        [](const ConsoleScreen& s) {
          return trimmed(s.rows.at(0)) == trimmed(std::string(kPrompt));
        },
        kStartTimeout, "the prompt"));
  }

  // Answers the prompt with difficulty 1 and waits for the first frame.
  void play() {
    session_.type("1\r");
    ASSERT_TRUE(expect_screen(is_frame, kStartTimeout, "the first frame"));
  }

  // Waits for a screen that holds, and keeps it in shown_; fails the test when none comes.
  bool expect_screen(const std::function<bool(const ConsoleScreen&)>& holds,
                     std::chrono::milliseconds timeout,
                     std::string_view what) {
    ConsoleScreen last;
    const bool held = session_.wait_for_screen(holds, timeout, last);
    EXPECT_TRUE(held) << "waiting for " << what << ", the console showed " << last.describe()
                      << (last.rows.size() >= 22 ? "frame check: " + frame_fault(last) : "");
    shown_ = last;
    return held;
  }

  // Waits for the game to end with status, and checks that the console is as it was found.
  void expect_end(DWORD status) {
    const std::optional<DWORD> ended = session_.wait_for_exit(kPassTimeout);
    ASSERT_TRUE(ended.has_value()) << "the game did not end";
    EXPECT_EQ(*ended, status) << std::hex << "exit status 0x" << *ended;
    EXPECT_EQ(session_.state(), found_) << "the console is not as the game found it";
    EXPECT_EQ(session_.buffer().differences_from(found_buffer_), "")
        << "the console's text is not as the game found it";
  }

  ConsoleSession session_;
  ConsoleState found_;
  ConsoleBuffer found_buffer_;
  ConsoleScreen shown_;
};

TEST_F(ConsoleGameTest, WrongAnswersBringThePromptBack) {
  ASSERT_NO_FATAL_FAILURE(launch());
  session_.type("0\r");
  session_.type("5\r");
  session_.type("x\r");
  const std::vector<std::string> asked_again = {
      std::string(kPrompt) + "0", std::string(kPrompt) + "5", std::string(kPrompt) + "x",
      trimmed(std::string(kPrompt))};
  // The cursor waits after the last prompt for the answer.
  expect_screen(
      [&](const ConsoleScreen& s) {
        return shows_lines(s, asked_again) && s.cursor.Y == 3 &&
               s.cursor.X == static_cast<SHORT>(kPrompt.size());
      },
      kPassTimeout, "the prompt asked three more times, the cursor after the last");
}

// The frame exactly as the maze stands, the score line under it, nothing else on the window, and
// every cell of the window in the game's colours; the next passes draw it again in place.
TEST_F(ConsoleGameTest, FrameShowsTheMazeInTheGamesColours) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play());
  EXPECT_EQ(off_colour_cells(shown_), "") << shown_.describe();
  EXPECT_EQ(shown_.cursor.Y, maze_rows) << "the cursor is not on the score line";
  EXPECT_EQ(board_reading::read_frame(shown_.rows).score_rest, "")
      << "the score line holds more than the score";
  EXPECT_EQ(shown_.cursor.X,
            static_cast<SHORT>(trimmed(shown_.rows[static_cast<std::size_t>(maze_rows)]).size()));
  // Passes go on, each one a frame in place: the ghosts move off their house within seconds.
  const std::vector<std::string> first(shown_.rows.begin(), shown_.rows.begin() + maze_rows);
  expect_screen(
      [&](const ConsoleScreen& s) {
        return is_frame(s) && !std::equal(first.begin(), first.end(), s.rows.begin());
      },
      kPassTimeout * 2, "a later frame, changed");
  EXPECT_EQ(off_colour_cells(shown_), "");
}

TEST_F(ConsoleGameTest, ArrowsTurnThePlayer) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play());
  struct turn {
    WORD key;
    direction faces;
  };
  for (const turn t : {turn{VK_LEFT, left}, turn{VK_RIGHT, right}, turn{VK_UP, up}}) {
    session_.type_arrow(t.key);
    const char glyph = player_glyphs[static_cast<std::size_t>(t.faces)];
    expect_screen([&](const ConsoleScreen& s) { return is_frame(s) && player_glyph(s) == glyph; },
                  kPassTimeout, std::string("the player facing '") + glyph + "'");
  }
}

TEST_F(ConsoleGameTest, SmallerConsoleShowsTheNoticeAndTheFrameComesBack) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play());
  constexpr SHORT kColumns = 18;
  constexpr SHORT kRowsShown = 10;
  ASSERT_TRUE(session_.resize(kColumns, kRowsShown));
  const screen notice = draw_notice(frame_size, {kColumns, kRowsShown});
  expect_screen([&](const ConsoleScreen& s) { return shows_lines(s, notice.lines); }, kPassTimeout,
                "the size notice");
  ASSERT_TRUE(session_.resize(80, 30));
  expect_screen(is_frame, kPassTimeout, "the frame back");
  EXPECT_EQ(off_colour_cells(shown_), "");
}

// Steered into the ghosts, the player is caught: the lose screen shows the last frame's score,
// and a key starts a new game on the full maze.
TEST_F(ConsoleGameTest, LossShowsTheLoseScreenAndAKeyStartsTheNextGame) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play());
  constexpr std::array<WORD, 4> kArrowKeys = {VK_UP, VK_RIGHT, VK_DOWN, VK_LEFT};
  std::optional<int> last_score;
  std::optional<direction> steered;
  const std::vector<std::string> lose_start = {std::string(lose_title)};
  // Called on frames alone, which have a score.
  auto score_of = [](const ConsoleScreen& s) { return *board_reading::read_frame(s.rows).score; };
  expect_screen(
      [&](const ConsoleScreen& s) {
        if (is_frame(s)) {
          last_score = score_of(s);
          // An arrow only when the way turns: the player runs on by itself.
          const std::optional<direction> way = board_reading::toward_a_ghost(s.rows);
          if (way && way != steered) {
            session_.type_arrow(kArrowKeys[static_cast<std::size_t>(*way)]);
            steered = way;
          }
          return false;
        }
        return trimmed(s.rows.at(0)) == lose_title;
      },
      60s, "the lose screen");
  ASSERT_TRUE(last_score.has_value());
  const std::vector<std::string> lose_screen = {
      std::string(lose_title), std::string(lose_score_label) + std::to_string(*last_score),
      std::string(lose_prompt)};
  expect_screen([&](const ConsoleScreen& s) { return shows_lines(s, lose_screen); }, kPassTimeout,
                "the lose screen with the last frame's score");
  EXPECT_EQ(off_colour_cells(shown_), "");
  session_.type("x");
  expect_screen(is_frame, kPassTimeout, "the next game's first frame");
  const int score = score_of(shown_);
  EXPECT_EQ(board_reading::not_a_fresh_game(shown_.rows, score), std::nullopt) << shown_.describe();
}

// Every way out gives back the console as the player left it, here not as a new console is:
// its modes (input without echo or insert mode), the colours text is written in (yellow on
// blue), and every cell of its buffer, text and colours, the rows above the window untouched
// even while the game plays, with the cursor and the window where they stood.
struct WayOut {
  const char* name;
  bool in_play;
  void (*end)(ConsoleSession&);
  DWORD status;
};

void PrintTo(const WayOut& way, std::ostream* out) {
  *out << way.name;
}

class ConsoleWayOutTest : public ConsoleGameTest, public testing::WithParamInterface<WayOut> {};

TEST_P(ConsoleWayOutTest, GivesTheConsoleBackAsFound) {
  const WayOut& way = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch(
      ConsoleState{ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_MOUSE_INPUT,
                   ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT,
                   FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE}));
  if (way.in_play) {
    ASSERT_NO_FATAL_FAILURE(play());
  }
  EXPECT_EQ(history_above_window_changed(session_.buffer(), found_buffer_), "")
      << "the game wrote outside its window";
  way.end(session_);
  expect_end(way.status);
}

void control_event(ConsoleSession& s, DWORD event) {
  EXPECT_TRUE(s.deliver_control_event(event));
}

INSTANTIATE_TEST_SUITE_P(
    Ends,
    ConsoleWayOutTest,
    testing::Values(
        WayOut{"CtrlCAtThePrompt", false, [](ConsoleSession& s) { s.type_control_c(); },
               STATUS_CONTROL_C_EXIT},
        WayOut{"CtrlCInPlay", true, [](ConsoleSession& s) { s.type_control_c(); },
               STATUS_CONTROL_C_EXIT},
        // Ctrl-Z at the start of a console line is its end of input.
        WayOut{"EndOfInputAtThePrompt", false, [](ConsoleSession& s) { s.type("\x1a\r"); }, 1},
        WayOut{"CtrlBreakAtThePrompt", false,
               [](ConsoleSession& s) { control_event(s, CTRL_BREAK_EVENT); },
               STATUS_CONTROL_C_EXIT},
        WayOut{"WindowClosedInPlay", true,
               [](ConsoleSession& s) { control_event(s, CTRL_CLOSE_EVENT); },
               STATUS_CONTROL_C_EXIT},
        WayOut{"ShutdownInPlay", true,
               [](ConsoleSession& s) { control_event(s, CTRL_SHUTDOWN_EVENT); },
               STATUS_CONTROL_C_EXIT},
        WayOut{"CrashInPlay", true, [](ConsoleSession& s) { EXPECT_TRUE(s.crash_game()); },
               static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)}),
    [](const testing::TestParamInfo<WayOut>& way) { return std::string(way.param.name); });

}  // namespace
}  // namespace windows_e2e

// The test program is also the holder of each test's console (console_session.h).
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == windows_e2e::hold_console_flag) {
    return windows_e2e::hold_console(argv[2]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
