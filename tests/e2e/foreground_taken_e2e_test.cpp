// The game's terminal taken from it without a stop, as when the shell that started it dies
// (sh -c 'yumble </dev/tty & wait', then Ctrl-C, which that shell does not keep from the
// game's group) and the shell above takes its terminal back while the game plays on: the game
// must write nothing more on the terminal, give back the modes it found, and end as on a
// hang-up.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tests/e2e/game_screen.h"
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

TEST_P(ForegroundTakenTest, WritesNothingMoreGivesBackTheModesAndEnds) {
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

  // Right after a whole pass, so that the next one is a second away.
  ASSERT_TRUE(session_.take_terminal_back());
  ASSERT_TRUE(session_.wait_for_terminal_taken_back(20s))
      << "the session leader did not take the terminal";
  const std::size_t taken = session_.output().size();

  // The game looks at its foreground before every pass.
  ASSERT_NO_FATAL_FAILURE(expect_end(15s, "its terminal was taken", exited_with, 1));
  EXPECT_EQ(printable(session_.output().substr(taken)), "")
      << "the game wrote on a terminal that was no longer its own";
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         ForegroundTakenTest,
                         testing::Values(Taken{{"FromTheTerminal"}, false},
                                         Taken{{"FromAPipe"}, true}),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
