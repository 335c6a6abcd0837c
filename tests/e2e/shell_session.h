#pragma once

// The game started by an interactive shell with job control, so that Ctrl-Z really stops it and
// fg and bg bring it back, as at a person's terminal.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"

namespace e2e {

// What dash prints when it reports a job stopped.
inline constexpr std::string_view kStopped = "Stopped";

// dash puts back no modes of its own when a job stops or dies, so what its stty sees is what the
// game left.
class ShellTest : public testing::Test {
 protected:
  void SetUp() override;
  // Ends any game still left in the shell's session (a stopped one would outlive the shell).
  void TearDown() override;

  // The terminal's modes as the shell's stty reports them. The echoed command line spells the
  // marker apart, so only stty's answer matches it.
  std::string shell_modes();

  // The rest of the line after marker, once it has been printed after from; empty when it does
  // not come.
  std::string answer(std::string_view marker, std::size_t from);

  // Runs command in the shell and returns what it printed, up to the next prompt; nothing when
  // the prompt did not come.
  std::optional<std::string> command_output(std::string_view command);

  // Starts the game in the foreground, waits for its prompt and learns its pid (game_).
  void run_game();

  // Takes pid, a game started otherwise than by run_game, as the game (game_), to be ended with
  // the session.
  void track_game(pid_t pid) {
    game_ = pid;
    games_.push_back(pid);
  }

  // Answers the prompt and waits until the first pass after the answer is whole.
  void answer_prompt(std::string_view line);

  // Presses Ctrl-Z and waits for the shell to report the job stopped. Returns where the
  // output stood when the key was pressed.
  std::size_t suspend();

  // Where the shell's report of the stop stands after pressed.
  std::size_t stop_report(std::size_t pressed) const {
    return session_.output().find(kStopped, pressed);
  }

  // The last whole pass from `from` up to `until`.
  std::optional<Pass> last_whole_pass(std::size_t from, std::size_t until) const;

  // While the game is stopped, the shell sees the modes it had before the game started.
  void expect_modes_as_found();

  // Types fg; returns where the output stood then.
  std::size_t resume();

  // Waits until the game's state (from /proc; nothing once it is gone) satisfies done, reading
  // the terminal meanwhile. False when it does not within timeout.
  bool wait_for_game_state(const std::function<bool(std::optional<char>)>& done,
                           std::chrono::milliseconds timeout);

  // Ends the game with Ctrl-C, waits for way_out, what the game writes as it goes, and checks
  // that the passes after from were whole up to it and that it followed the last one at once;
  // then checks the game's status and the modes through the shell.
  void interrupt_and_check(std::size_t from, std::string_view way_out);

  // The passes from `from` up to `until` are whole and alone, but for the last, which way_out
  // follows at once.
  testing::AssertionResult left_after_whole_pass(std::size_t from,
                                                 std::size_t until,
                                                 std::string_view way_out) const;

  std::string output() const { return printable(session_.output()); }

  PtySession session_;
  std::string found_;
  // The game last started by run_game.
  pid_t game_ = -1;

 private:
  std::vector<pid_t> games_;
};

}  // namespace e2e
