// A signal that ends the game sent while Ctrl-Z has it stopped, and taken as the game is
// continued: whichever thread takes it, and whenever in the suspension the stop came, the game
// dies of it with its terminal in the modes it found and its screen given back, and draws
// nothing after it handed the terminal back.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// One game in a process group of its own that keeps the terminal while it is stopped, so that
// SIGTSTP stops it for real and a SIGCONT continues it in the foreground, where it takes its
// terminal again.
struct StoppedGame {
  PtySession session;
  pid_t pid = -1;
  // Where the output stood once the game had handed its terminal back for the stop.
  std::size_t handed_back = 0;

  std::string output() const { return printable(session.output()); }

  // Starts the game and answers its prompt; keyboard raw and the keyboard thread started.
  testing::AssertionResult play() {
    session.run_in_foreground_group();
    if (!session.start(YUMBLE_BINARY) || !session.wait_for(kPrompt, 5s)) {
      return testing::AssertionFailure() << "no prompt: " << session.error() << "\n" << output();
    }
    pid = session.pid();
    if (!session.type("1\r")) {
      return testing::AssertionFailure() << session.error();
    }
    const bool raw = session.wait_for(
        [&](const std::string&) {
          const std::optional<termios> now = session.termios_now();
          return now && is_raw(*now) && keyboard_thread();
        },
        10s);
    return raw ? testing::AssertionSuccess()
               : testing::AssertionFailure() << "not in play: " << output();
  }

  // The thread that reads the keys: the one that is not the main thread and keeps the signals
  // of the main thread off, SIGCONT among them, but not the crash signals. A sanitizer's own
  // thread keeps nearly all of them off.
  std::optional<pid_t> keyboard_thread() const {
    for (const pid_t tid : thread_ids(pid)) {
      const std::optional<std::uint64_t> blocked = signal_mask(pid, tid, "SigBlk");
      auto keeps_off = [&](int sig) { return ((*blocked >> (sig - 1)) & 1U) != 0; };
      if (tid != pid && blocked && keeps_off(SIGCONT) && !keeps_off(SIGSEGV) &&
          !keeps_off(SIGSYS)) {
        return tid;
      }
    }
    return std::nullopt;
  }

  // Stops the game as Ctrl-Z does and waits until every thread of it is stopped, with the
  // terminal handed back.
  testing::AssertionResult stop() {
    const std::size_t from = session.output().size();
    if (!session.send_signal(SIGTSTP)) {
      return testing::AssertionFailure() << session.error();
    }
    auto stopped = [&](const std::string& out) {
      const std::vector<pid_t> threads = thread_ids(pid);
      return out.find(kLeaveScreen, from) != std::string::npos && !threads.empty() &&
             std::all_of(threads.begin(), threads.end(), [&](pid_t tid) {
               const std::optional<std::string> state = status_field(pid, tid, "State");
               return state && !state->empty() && state->front() == 'T';
             });
    };
    if (!session.wait_for(stopped, 10s)) {
      return testing::AssertionFailure()
             << "not stopped: state " << process_state(pid).value_or('-') << "\n"
             << output();
    }
    handed_back = session.output().find(kLeaveScreen, from) + kLeaveScreen.size();
    return testing::AssertionSuccess();
  }

  // After the game has died of sig: the terminal is in the modes it found, and what the game
  // wrote after it handed the terminal back for the stop leaves the screen as the shell has it.
  void expect_died_as_found(int sig) {
    const std::optional<int> status = session.wait_exit(10s);
    ASSERT_TRUE(status) << "still running 10 s after the continue: state "
                        << process_state(pid).value_or('-') << "\n"
                        << output();
    EXPECT_TRUE(died_of(*status, sig)) << describe_wait_status(*status);
    ASSERT_TRUE(session.termios_after());
    EXPECT_EQ(termios_difference(session.termios_before(), *session.termios_after()), "");
    const std::string_view after = std::string_view(session.output()).substr(handed_back);
    const std::size_t taken = after.rfind("\x1b[?1049h");
    const std::size_t coloured = after.rfind(kColours);
    EXPECT_TRUE(taken == std::string_view::npos || after.rfind(kScreenSwitch) > taken)
        << "the game's screen was taken again and not given back: " << printable(after);
    EXPECT_TRUE(coloured == std::string_view::npos || after.rfind(kReset) > coloured)
        << "the game's colours were set again and not reset: " << printable(after);
  }
};

struct CrashAtContinue : NamedCase {
  int sig;
  // Sent to the keyboard thread alone rather than to the process, which the kernel gives to
  // whichever thread it likes.
  bool to_keyboard_thread;
};

class CrashAtContinueTest : public testing::TestWithParam<CrashAtContinue> {};

// The crash signal waits while the game is stopped and is taken as the continue wakes both
// threads, while the main thread takes the terminal again: the moment the terminal is least
// settled. Each try races anew, so a case takes several.
TEST_P(CrashAtContinueTest, DiesOfItWithTheTerminalAsFound) {
  const CrashAtContinue& param = GetParam();
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StoppedGame game;
    ASSERT_TRUE(game.play());
    const std::optional<pid_t> keyboard = game.keyboard_thread();
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(game.stop());
    if (param.to_keyboard_thread) {
      ASSERT_EQ(syscall(SYS_tgkill, game.pid, *keyboard, param.sig), 0);
    } else {
      ASSERT_TRUE(game.session.send_signal(param.sig)) << game.session.error();
    }
    ASSERT_TRUE(game.session.send_signal(SIGCONT)) << game.session.error();
    ASSERT_NO_FATAL_FAILURE(game.expect_died_as_found(param.sig));
    ASSERT_FALSE(testing::Test::HasFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals,
    CrashAtContinueTest,
    testing::Values(CrashAtContinue{{"SigsegvToTheKeyboardThread"}, SIGSEGV, true},
                    CrashAtContinue{{"SigabrtToTheKeyboardThread"}, SIGABRT, true},
                    CrashAtContinue{{"SigbusToTheKeyboardThread"}, SIGBUS, true},
                    CrashAtContinue{{"SigfpeToTheKeyboardThread"}, SIGFPE, true},
                    CrashAtContinue{{"SigillToTheKeyboardThread"}, SIGILL, true},
                    CrashAtContinue{{"SigtrapToTheKeyboardThread"}, SIGTRAP, true},
                    CrashAtContinue{{"SigsysToTheKeyboardThread"}, SIGSYS, true},
                    CrashAtContinue{{"SigsegvToTheProcess"}, SIGSEGV, false}),
    testing::PrintToStringParamName());

// A stop that comes in the last few milliseconds before a pass, then SIGTERM and a continue, as
// bash's kill sends them to a stopped job: the game must die of it without drawing that pass
// over what the shell wrote meanwhile. Without signalfd the game looks for the stop every 50 ms,
// so a stop this close to the pass is found in the same look as the end of the second; each
// round aims at another point of that last look.
TEST(KillAtAStopRightBeforeAPassTest, DrawsNothingAfterTheTerminalWasHandedBack) {
  for (const int early_ms : {40, 30, 20, 10}) {
    SCOPED_TRACE("stopped " + std::to_string(early_ms) + " ms before the pass");
    StoppedGame game;
    ASSERT_TRUE(game.play());
    const std::size_t answered = game.session.output().size();
    ASSERT_TRUE(wait_for_whole_passes(game.session, 1, 15s, answered)) << game.output();
    // The next pass comes a tick after this one was written.
    const Pass first = whole_passes(game.session.output(), answered).front();
    std::this_thread::sleep_until(game.session.arrival_time(first.at) + kTick -
                                  std::chrono::milliseconds(early_ms));
    ASSERT_TRUE(game.stop());
    ASSERT_TRUE(game.session.send_signal(SIGTERM)) << game.session.error();
    ASSERT_TRUE(game.session.send_signal(SIGCONT)) << game.session.error();
    ASSERT_NO_FATAL_FAILURE(game.expect_died_as_found(SIGTERM));
    EXPECT_EQ(printable(game.session.output().substr(game.handed_back)), "")
        << "the game wrote after it handed its terminal back";
    ASSERT_FALSE(testing::Test::HasFailure());
  }
}

}  // namespace
}  // namespace e2e
