// The game's terminal taken from it without a stop, as when the shell that started it dies
// (sh -c 'yumble </dev/tty & wait', then Ctrl-C, which that shell does not keep from the
// game's group) and the shell above takes its terminal back while the game plays on: the game
// must give back the modes it found and its screen, write nothing else on the terminal, and end
// as on a hang-up.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/terminal_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct Taken : NamedCase {
  // The keys come from a pipe: the terminal then only has its echo turned off.
  bool keys_piped;
};

class ForegroundTakenTest : public TerminalTest, public testing::WithParamInterface<Taken> {};

TEST_P(ForegroundTakenTest, GivesBackTheModesAndTheScreenWritesNothingElseAndEnds) {
  Pipe keys;
  if (GetParam().keys_piped) {
    ASSERT_EQ(write(keys.write_end, "1\n", 2), 2);
    session_.redirect(STDIN_FILENO, keys.read_end);
  }
  session_.run_in_foreground_group();
  ASSERT_NO_FATAL_FAILURE(launch());
  keys.close_read();
  if (GetParam().keys_piped) {
    ASSERT_NO_FATAL_FAILURE(wait_for_passes(1));
  } else {
    ASSERT_NO_FATAL_FAILURE(play("1\r"));
  }
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  ASSERT_NE(termios_difference(session_.termios_before(), *playing), "")
      << "the game did not set its modes";

  // Right after a whole pass, so that the next one is a second away. The game may see its
  // terminal taken, and end, before the wait for the taking has read everything.
  const std::size_t taken = session_.output().size();
  ASSERT_TRUE(session_.take_terminal_back());
  ASSERT_TRUE(session_.wait_for_terminal_taken_back(20s))
      << "the session leader did not take the terminal";

  // The game looks at its foreground before every pass.
  ASSERT_NO_FATAL_FAILURE(expect_end(15s, "its terminal was taken", exited_with, 1));
  // The shell goes on on the screen the player had before the game, in its own colours.
  EXPECT_EQ(printable(session_.output().substr(taken)), printable(kGiveBackScreen))
      << "the game wrote more or less than its screen given back on a terminal that was no "
         "longer its own";
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         ForegroundTakenTest,
                         testing::Values(Taken{{"FromTheTerminal"}, false},
                                         Taken{{"FromAPipe"}, true}),
                         testing::PrintToStringParamName());

// A game stopped from outside while the shell above takes its terminal, with keys typed at the
// terminal meanwhile, and continued while its terminal is still another group's: its keyboard
// thread finds the keys and fails to read them, which is no hang-up. The game stays stopped
// until its group has the terminal again, and then plays on.
TEST_F(TerminalTest, AFailedReadWhileContinuedInTheBackgroundIsNoHangUp) {
  session_.run_in_foreground_group();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("1\r"));
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  const pid_t game = session_.pid();
  ASSERT_TRUE(session_.send_signal(SIGSTOP)) << session_.error();
  ASSERT_TRUE(
      session_.wait_for([&](const std::string&) { return process_state(game) == 'T'; }, 5s));
  ASSERT_TRUE(session_.take_terminal_back());
  ASSERT_TRUE(session_.wait_for_terminal_taken_back(20s));
  // In the game's modes, left on by the stop, a key is there to read at once; nobody reads it.
  ASSERT_TRUE(session_.type("x"));
  // Each continue wakes the keyboard thread onto the key, until the main thread has the game
  // stopped again for the terminal it has not got.
  for (int continued = 1; continued <= 5; ++continued) {
    SCOPED_TRACE("continue number " + std::to_string(continued));
    ASSERT_TRUE(session_.send_signal(SIGCONT)) << session_.error();
    session_.pump(100ms);
    ASSERT_TRUE(
        session_.wait_for([&](const std::string&) { return process_state(game) == 'T'; }, 5s))
        << "not stopped again in the background: state " << process_state(game).value_or('-')
        << (session_.exit_status() ? ", " + describe_wait_status(*session_.exit_status()) : "");
  }

  const std::size_t back = session_.output().size();
  ASSERT_TRUE(session_.give_terminal_back());
  ASSERT_TRUE(session_.wait_for_foreground(5s));
  ASSERT_TRUE(session_.send_signal(SIGCONT)) << session_.error();
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(2, back));
  ASSERT_TRUE(session_.running()) << output();
  const std::optional<termios> now = session_.termios_now();
  ASSERT_TRUE(now);
  EXPECT_EQ(termios_difference(*playing, *now), "");
  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));
}

}  // namespace
}  // namespace e2e
