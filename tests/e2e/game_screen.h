#pragma once

// What the game writes on its terminal, how to take that output apart, and a fixture that runs
// the real game in a pseudo-terminal of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/pty_session.h"

namespace e2e {

inline constexpr std::string_view kColours = "\x1b[96;40m";
inline constexpr std::string_view kPrompt = "Enter difficulty(1-4): ";
inline constexpr std::string_view kClear = "\x1b[H\x1b[2J";
inline constexpr std::string_view kReset = "\x1b[0m";
// The game ends its lines with "\n"; the terminal's output processing hands them over as "\r\n".
inline constexpr std::string_view kLineEnd = "\r\n";
// The reset and the fresh line after it, as the terminal hands them over.
inline constexpr std::string_view kResetLine = "\x1b[0m\r\n";

inline constexpr int kRows = 21;
inline constexpr int kCols = 21;
inline constexpr int kStartRow = 15;
inline constexpr int kStartCol = 10;
// Everything a cell of the board can show: nothing, wall, pellet, power pellet, ghost, and the
// player facing each way.
inline constexpr std::string_view kCells = " =.oQv<^>";
inline constexpr std::string_view kPlayerGlyphs = "v<^>";

// The text with control and high bytes spelled out, for failure messages; long text keeps its
// end.
std::string printable(std::string_view text);

// How many times needle stands in haystack from `from` on, without overlaps.
std::size_t count(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// A pass of the main loop in the output: where its clear starts, and what follows the clear up
// to the next clear or the end of the output.
struct PassText {
  std::size_t clear_at = 0;
  std::string_view body;
};

// The passes that start at or after from. The last one runs to the end of the output and may
// still be arriving.
std::vector<PassText> split_passes(std::string_view out, std::size_t from = 0);

// How many passes from `from` on the next clear has closed.
std::size_t closed_passes(std::string_view out, std::size_t from = 0);

// Whether a wait status says the process died of sig (or exited with 128 plus it, as a shell
// reports that), or exited with code.
bool died_of(int status, int sig);
bool exited_with(int status, int code);

// The game alone in a pseudo-terminal, as the session's only program.
class GameSessionTest : public testing::Test {
 protected:
  // Starts the game and waits for its first prompt.
  void launch();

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
