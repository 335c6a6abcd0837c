#pragma once

// What the game writes on its terminal, how to take that output apart into the passes of its
// main loop, and a fixture that runs the real game in a pseudo-terminal of its own.

#include <gtest/gtest.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "game/director.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "tests/e2e/pty_session.h"

namespace e2e {

inline constexpr std::string_view kColours = "\x1b[96;40m";
inline constexpr std::string_view kPrompt = "Enter difficulty(1-4): ";
// Entering the game's own screen (the terminal's alternate screen), its colours set on it, and
// erasing it and sending the cursor home, at start-up and after fg.
inline constexpr std::string_view kTakeScreen = "\x1b[?1049h\x1b[96;40m\x1b[2J\x1b[H";
// Any switch of the alternate screen, on or off.
inline constexpr std::string_view kScreenSwitch = "\x1b[?1049";
inline constexpr std::string_view kEraseScreen = "\x1b[2J";
// A pass begins with the cursor sent home, ends every line but the last with an erase to the
// end of the line, and ends its last line with an erase to the end of the screen.
inline constexpr std::string_view kPassStart = "\x1b[H";
inline constexpr std::string_view kEraseLine = "\x1b[K";
inline constexpr std::string_view kPassEnd = "\x1b[J";
inline constexpr std::string_view kReset = "\x1b[0m";
// The game ends its lines with "\n"; the terminal's output processing hands them over as "\r\n".
inline constexpr std::string_view kLineEnd = "\r\n";
// The way out when the game never took the screen (at the prompt, or output not a terminal):
// the reset and a fresh line, as the terminal hands them over.
inline constexpr std::string_view kResetLine = "\x1b[0m\r\n";
// The way out from the game's screen: the reset and a fresh line on it, back to the screen the
// game found, and the reset again (leaving brings back the attributes saved on entering).
inline constexpr std::string_view kLeaveScreen = "\x1b[0m\r\n\x1b[?1049l\x1b[0m";

// What a game whose terminal was taken from it writes as it ends: it leaves its screen and
// resets its colours, in one write, without a line end, so that the shell that holds the
// terminal now goes on on its own screen.
inline constexpr std::string_view kGiveBackScreen = "\x1b[?1049l\x1b[0m";

// The layout, from the game's own headers, so that a change of layout breaks only the tests
// whose rule changed.
inline constexpr int kRows = maze_rows;
inline constexpr int kCols = maze_columns;
inline constexpr int kStartRow = player_start.row;
inline constexpr int kStartCol = player_start.column;
inline constexpr int kGhosts = static_cast<int>(ghost_line_up.size());
inline constexpr std::string_view kPlayerGlyphs{player_glyphs.data(), player_glyphs.size()};

// The pause from one pass to the next, from the game's own header. A busy machine can make a
// pass late, never early: a tick measured between two passes is at least kTickAtLeast, which
// leaves room for the clock and the reads of the output, and a first pass after the answer at
// least kFirstTickAtLeast.
inline constexpr std::chrono::nanoseconds kTick = director::pause_between_passes;
inline constexpr std::chrono::nanoseconds kTickAtLeast = kTick * 4 / 5;
inline constexpr std::chrono::nanoseconds kFirstTickAtLeast = kTick * 95 / 100;

// Everything a cell of the board can show: nothing, wall, pellet, power pellet, each ghost, and
// the player facing each way.
constexpr std::array<char, 4 + ghost_line_up.size() + player_glyphs.size()> cell_alphabet() {
  std::array<char, 4 + ghost_line_up.size() + player_glyphs.size()> cells{blank, wall, pellet,
                                                                          power_pellet};
  std::size_t at = 4;
  for (const ghost_start& g : ghost_line_up) {
    cells[at++] = g.glyph;
  }
  for (const char glyph : player_glyphs) {
    cells[at++] = glyph;
  }
  return cells;
}
inline constexpr std::array<char, 4 + ghost_line_up.size() + player_glyphs.size()> kCellChars =
    cell_alphabet();
inline constexpr std::string_view kCells{kCellChars.data(), kCellChars.size()};

// The text with control and high bytes spelled out, for failure messages; long text keeps its
// end.
std::string printable(std::string_view text);

// How many times needle stands in haystack from `from` on, without overlaps.
std::size_t count(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// One pass of the main loop as it stands in the output: from its pass start up to the next pass
// start or the end of the output.
struct Pass {
  std::size_t at = 0;   // where its pass start stands in the output
  std::size_t end = 0;  // where the next pass start, or the end of the output, stands
  // Its pass end has arrived: nothing more of it is to come.
  bool whole = false;
  // Why it is not laid out as the game lays out a pass; empty when it is, as far as it has come.
  std::string fault;
  bool lose = false;              // the lose screen rather than the board
  std::vector<std::string> rows;  // the board rows that have come, without their line ends
  std::optional<int> score;       // once the number is followed by the pass end
  std::string score_rest;         // what the score line shows after the number
  std::string after;              // what follows its pass end
};

// The passes that begin at or after from. The game ends its lines with line_end: kLineEnd on a
// terminal, "\n" on a pipe. The last pass may still be arriving.
std::vector<Pass> split_passes(std::string_view out,
                               std::size_t from = 0,
                               std::string_view line_end = kLineEnd);

// The passes from `from` on that are whole.
std::vector<Pass> whole_passes(std::string_view out,
                               std::size_t from = 0,
                               std::string_view line_end = kLineEnd);

// The pass as text, board and all, for failure messages.
std::string describe(const Pass& pass);

// Every pass from `from` on is laid out as the game lays them out, with nothing after its pass
// end but the game's colours set again, except that the last one may have been cut short only by
// its end not having come yet and may be followed by something (such as the way out). With ended
// set (the game has gone), the last one must be whole as well.
testing::AssertionResult passes_are_well_formed(std::string_view out,
                                                std::size_t from = 0,
                                                bool ended = false,
                                                std::string_view line_end = kLineEnd);

// Reads until `passes` passes after `from` are whole, or one is not laid out as the game lays
// passes out, or timeout passes; succeeds in the first case alone, and says what came otherwise.
testing::AssertionResult wait_for_whole_passes(PtySession& session,
                                               std::size_t passes,
                                               std::chrono::milliseconds timeout,
                                               std::size_t from = 0);

// Keys one by one and unechoed, no flow control, signal keys and output processing kept: the
// modes the game plays in.
bool is_raw(const termios& t);

// Whether a wait status says the process was killed by sig itself (an exit with 128 plus it, as
// a shell reports a death, does not count: a game that only pretends to die is at fault), or
// exited with code.
bool died_of(int status, int sig);
bool exited_with(int status, int code);

// A case of a parameterised test; its name ends the test's name and stands for the case in
// failure messages.
struct NamedCase {
  const char* name;
};

inline std::ostream& operator<<(std::ostream& out, const NamedCase& param) {
  return out << param.name;
}

// The game alone in a pseudo-terminal, as the session's only program.
class GameSessionTest : public testing::Test {
 protected:
  // Starts the game and waits for its first prompt.
  void launch();

  // Waits until `passes` passes after `from` are whole, failing the test if they do not come.
  void wait_for_passes(std::size_t passes, std::size_t from = 0);

  // Waits up to timeout for the game to end, as `cause` should make it, checks its wait status
  // with ended(status, value) (died_of or exited_with), and checks that the terminal's modes
  // are as the game found them.
  void expect_end(std::chrono::milliseconds timeout,
                  std::string_view cause,
                  bool (*ended)(int, int),
                  int value);

  // After the game has ended: its terminal is in the modes it found.
  void expect_terminal_as_found();

  std::string output() const { return printable(session_.output()); }

  PtySession session_;
};

}  // namespace e2e
