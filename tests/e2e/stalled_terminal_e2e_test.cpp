// Stalls the real game's terminal (output suspended, or full because nothing reads it, or taken
// back by another process group) and checks that the signals that end the game still end it at
// once, with the keyboard's modes put back and the way out written where the terminal is the
// game's to write on and takes it.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <termios.h>
#include <csignal>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/terminal_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A terminal that takes no more output (a stalled connection, a paused terminal): every write of
// the game blocks, and the signals that end the game must end it all the same.
struct Stalled : NamedCase {
  int sig;
};

class StalledTerminalTest : public TerminalTest, public testing::WithParamInterface<Stalled> {};

// The game has met the stalled terminal: a thread of it is blocked in a write, or it has tried
// a write since `since` (one that took nothing, or it would not have ended).
bool met_the_stall(pid_t pid, const WriteCounts& since) {
  const std::vector<pid_t> threads = thread_ids(pid);
  const bool blocked = std::any_of(threads.begin(), threads.end(), [pid](pid_t tid) {
    const std::optional<SystemCall> call = current_system_call(pid, tid);
    return call && (call->number == SYS_write || call->number == SYS_writev);
  });
  const std::optional<WriteCounts> now = write_counts(pid);
  return blocked || (now && now->calls > since.calls);
}

// Waits up to 10 s for the game to meet the stalled terminal (see met_the_stall).
testing::AssertionResult meets_the_stall(pid_t pid, const WriteCounts& since) {
  const auto deadline = Clock::now() + 10s;
  while (!met_the_stall(pid, since) && Clock::now() < deadline) {
    poll(nullptr, 0, 10);
  }
  if (met_the_stall(pid, since)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the game wrote nothing within 10 s";
}

TEST_P(StalledTerminalTest, TheSignalEndsTheGameBlockedOnItsOutputAndPutsTheKeyboardBack) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("3\r"));
  ASSERT_TRUE(session_.stop_output()) << session_.error();
  const pid_t pid = session_.pid();
  const std::optional<WriteCounts> before_stall = write_counts(pid);
  ASSERT_TRUE(before_stall) << "/proc/PID/io cannot be read";

  // The next pass is due within a second; from then on the game waits for the terminal. Nothing
  // is read from here on: the terminal has nothing to hand over anyway.
  ASSERT_TRUE(meets_the_stall(pid, *before_stall));

  ASSERT_TRUE(session_.send_signal(GetParam().sig)) << session_.error();
  // The bytes that give the screen back may never arrive; the keyboard's modes must.
  const std::optional<int> status = session_.wait_exit_without_reading(10s);
  ASSERT_TRUE(status) << "still running 10 s after " << GetParam().name
                      << " while its terminal took no output";
  EXPECT_TRUE(died_of(*status, GetParam().sig)) << describe_wait_status(*status);
  ASSERT_NO_FATAL_FAILURE(expect_terminal_as_found());
}

// A terminal that stopped reading: its output is full, so the bytes that give the screen back
// would find no room. The game drops the output that waits, and they arrive whole.
TEST_F(TerminalTest, AFullTerminalHasItsWaitingOutputDroppedSoTheWayOutArrives) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("3\r"));
  const pid_t pid = session_.pid();
  const std::optional<WriteCounts> before_fill = write_counts(pid);
  ASSERT_TRUE(before_fill) << "/proc/PID/io cannot be read";
  ASSERT_GT(session_.fill_output(), 0u) << session_.error();
  ASSERT_TRUE(meets_the_stall(pid, *before_fill));

  ASSERT_TRUE(session_.send_signal(SIGTERM)) << session_.error();
  const std::optional<int> status = session_.wait_exit_without_reading(10s);
  ASSERT_TRUE(status) << "still running 10 s after SIGTERM while its terminal was full";
  EXPECT_TRUE(died_of(*status, SIGTERM)) << describe_wait_status(*status);
  ASSERT_NO_FATAL_FAILURE(expect_terminal_as_found());
  // The terminal reads again: whatever of the filler is left, then the way out, whole.
  session_.pump(500ms);
  const std::string& out = session_.output();
  EXPECT_TRUE(out.size() >= kLeaveScreen.size() &&
              out.compare(out.size() - kLeaveScreen.size(), kLeaveScreen.size(), kLeaveScreen) == 0)
      << "the output ends in \""
      << printable(std::string_view(out).substr(out.size() - std::min<std::size_t>(out.size(), 40)))
      << "\", not in the way out";
}

// A terminal that takes output again a moment after the game was told to end (Ctrl-S, then
// Ctrl-Q; a stalled connection that recovers): the game waits that moment out, so the bytes that
// give the screen back arrive.
TEST_F(TerminalTest, ATerminalThatResumesWithinTheWaitGetsTheWayOut) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("3\r"));
  ASSERT_TRUE(session_.stop_output()) << session_.error();
  const pid_t pid = session_.pid();
  const std::optional<WriteCounts> before_stall = write_counts(pid);
  ASSERT_TRUE(before_stall) << "/proc/PID/io cannot be read";
  ASSERT_TRUE(meets_the_stall(pid, *before_stall));

  ASSERT_TRUE(session_.send_signal(SIGTERM)) << session_.error();
  // The way out puts the keyboard's modes back first and then writes to the stopped terminal:
  // from the moment they are back, the game is waiting for it. Output resumes a little later,
  // well within the game's patience. (A fixed time after the signal instead could come before
  // the way out on a slow machine, and would then prove nothing.)
  const auto modes_back = [&] {
    const std::optional<termios> now = session_.termios_now();
    return now && termios_difference(session_.termios_before(), *now).empty();
  };
  const auto way_out_deadline = Clock::now() + 10s;
  while (!modes_back() && Clock::now() < way_out_deadline) {
    poll(nullptr, 0, 2);
  }
  ASSERT_TRUE(modes_back()) << "the keyboard's modes were not back 10 s after SIGTERM";
  poll(nullptr, 0, 60);
  ASSERT_TRUE(session_.start_output()) << session_.error();

  ASSERT_NO_FATAL_FAILURE(expect_end(10s, "SIGTERM", died_of, SIGTERM));
  EXPECT_TRUE(ends_with_way_out(session_.output(), kLeaveScreen)) << output();
}

// The game's terminal taken back by another process group (as a shell takes it back from a job
// whose own shell died) while the game plays, and a kill right behind, before the game has
// looked at its foreground again: the terminal is no longer the game's, so the game dies of the
// signal, giving back the modes and the screen it left there and writing nothing else. It does
// that from the background, which must not stop it (SIGTTOU) instead of letting it die.
TEST_F(TerminalTest, AGameWhoseTerminalWasTakenBackDiesGivingBackOnlyItsScreenAndItsModes) {
  session_.run_in_foreground_group();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("3\r"));

  // Right after a whole pass, a second before the next one is due.
  const std::size_t taken_at = session_.output().size();
  ASSERT_TRUE(session_.take_terminal_back()) << "the session leader could not be told";
  ASSERT_TRUE(session_.wait_for_terminal_taken_back(20s))
      << "the terminal's foreground group is still the game's";
  // The game may look at its foreground before the signal comes, and end by itself: the kill
  // then finds it gone.
  const bool signalled = session_.send_signal(SIGTERM);
  const std::string kill_error = session_.error();

  const std::optional<int> status = session_.wait_exit(5s);
  if (!status) {
    const std::optional<char> state = process_state(session_.pid());
    FAIL() << "still there 5 s after SIGTERM, in state " << (state ? *state : '?')
           << (state == 'T' ? " (stopped)" : "");
  }
  EXPECT_TRUE(died_of(*status, SIGTERM) || exited_with(*status, 1))
      << describe_wait_status(*status);
  if (!signalled) {
    EXPECT_TRUE(exited_with(*status, 1))
        << "the kill failed (" << kill_error << ") but the game " << describe_wait_status(*status);
  }
  EXPECT_EQ(printable(session_.output().substr(taken_at)), printable(kGiveBackScreen))
      << "more or less than the screen given back, on a terminal that another group holds";
  ASSERT_NO_FATAL_FAILURE(expect_terminal_as_found());
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         StalledTerminalTest,
                         testing::Values(Stalled{{"Sigint"}, SIGINT},
                                         Stalled{{"Sigterm"}, SIGTERM},
                                         Stalled{{"Sighup"}, SIGHUP}),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
