// Suspends the real game and brings it back as job control does: Ctrl-Z, fg, bg and kill under
// an interactive shell, and stops and continues sent right behind each other.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game/screen.h"
#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/screen_model.h"
#include "tests/e2e/shell_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class JobControlTest : public ShellTest {
 protected:
  // Starts the game and plays at difficulty 4, where every ghost moves a whole cell a tick, so
  // that a tick almost surely changes the board. Keeps the modes of play in playing_.
  void play_fast() {
    ASSERT_NO_FATAL_FAILURE(run_game());
    ASSERT_NO_FATAL_FAILURE(answer_prompt("4\n"));
    const std::optional<termios> now = session_.termios_now();
    ASSERT_TRUE(now);
    ASSERT_TRUE(is_raw(*now));
    playing_ = *now;
  }

  // The shell has no job left: it reports a job's end before a prompt or when jobs asks, so
  // jobs is asked up to three times.
  void expect_no_job_left() {
    std::optional<std::string> listed;
    for (int look = 0; look < 3 && listed != ""; ++look) {
      listed = command_output("jobs");
      ASSERT_TRUE(listed) << output();
    }
    EXPECT_EQ(listed, "") << output();
  }

  // Continues the stopped game with bg: dash names the job and prompts again, and, once `settle`
  // has passed, the game is stopped again in the background.
  void continue_in_background(std::chrono::milliseconds settle) {
    const std::size_t bg = session_.output().size();
    ASSERT_TRUE(session_.type("bg\n"));
    ASSERT_TRUE(session_.wait_for(std::string(YUMBLE_BINARY) + "\r\n$ ", 5s, bg))
        << "no answer to bg:\n"
        << output();
    session_.pump(settle);
    EXPECT_TRUE(wait_for_game_state([](std::optional<char> s) { return s == 'T'; }, 5s))
        << "the game is not stopped in the background: state "
        << process_state(game_).value_or('-');
  }

  // After fg at `resumed`: the colours and the game's screen come back, the keyboard is raw
  // again, and the first pass shows `shown`, the screen the game showed when it stopped. A tick
  // would have moved the ghosts, so this proves that fg redraws at once instead of waiting for
  // the next tick. Returns where that pass stands; nothing when no pass came.
  std::optional<std::size_t> expect_redrawn(std::size_t resumed, const Pass& shown) {
    const std::string& out = session_.output();
    const testing::AssertionResult came = wait_for_whole_passes(session_, 1, 10s, resumed);
    if (!came) {
      ADD_FAILURE() << "after fg (the game's state: " << process_state(game_).value_or('-')
                    << ", - when it has ended): " << came.message();
      return std::nullopt;
    }
    const std::vector<Pass> passes = whole_passes(out, resumed);
    const Pass& first = passes.front();
    const std::string back = std::string(kTakeScreen);
    EXPECT_LT(out.find(back, resumed), first.at) << output();
    EXPECT_EQ(count(std::string_view(out).substr(0, first.at), kScreenSwitch, resumed), 1u)
        << output();
    EXPECT_TRUE(first.rows == shown.rows && first.score == shown.score && first.lose == shown.lose)
        << "the first pass after fg is not the screen shown at the stop, so it is a tick and not "
        << "a redraw.\nAt the stop:\n"
        << describe(shown) << "\nAfter fg:\n"
        << describe(first);
    const bool raw_again = session_.wait_for(
        [&](const std::string&) {
          const std::optional<termios> now = session_.termios_now();
          return now && termios_difference(playing_, *now).empty();
        },
        5s);
    EXPECT_TRUE(raw_again) << "raw mode did not come back after fg";
    return first.at;
  }

  // No byte from `from` on that the shell would not write: the game wrote nothing there.
  testing::AssertionResult nothing_from_the_game(std::size_t from) const {
    const std::size_t escape = session_.output().find('\x1b', from);
    if (escape == std::string::npos) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "an escape sequence at byte " << escape << " after byte " << from << ":\n"
           << output();
  }

  termios playing_{};
};

TEST_F(JobControlTest, EveryCtrlZHandsBackScreenAndModesAndEveryFgRedrawsTheScreenAtOnce) {
  const std::size_t answered = session_.output().size();
  ASSERT_NO_FATAL_FAILURE(play_fast());
  std::size_t from = answered;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("Ctrl-Z number " + std::to_string(round));
    // Just after a whole pass, so that no pass is on its way when Ctrl-Z drops what the
    // terminal holds unread.
    const std::size_t stopped = stop_report(suspend());
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_TRUE(left_after_whole_pass(from, stopped, kLeaveScreen));
    const std::optional<Pass> shown = last_whole_pass(from, stopped);
    ASSERT_TRUE(shown) << output();
    ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());
    const std::optional<std::size_t> redrawn = expect_redrawn(resume(), *shown);
    ASSERT_TRUE(redrawn);
    from = *redrawn;
  }
  ASSERT_NO_FATAL_FAILURE(interrupt_and_check(from, kLeaveScreen));
}

TEST_F(JobControlTest, BgLeavesTheTerminalAloneAndTheGameStoppedUntilFg) {
  ASSERT_NO_FATAL_FAILURE(play_fast());
  const std::size_t stopped = stop_report(suspend());
  ASSERT_NE(stopped, std::string::npos);
  const std::optional<Pass> shown = last_whole_pass(0, stopped);
  ASSERT_TRUE(shown) << output();
  ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());

  // dash continues the job in the background, names it and prompts again. The game must see
  // that the terminal is not its own and stop again without a byte or a change of modes.
  ASSERT_NO_FATAL_FAILURE(continue_in_background(1500ms));
  const std::optional<termios> now = session_.termios_now();
  ASSERT_TRUE(now);
  EXPECT_EQ(termios_difference(session_.termios_before(), *now), "");
  const std::optional<std::string> jobs = command_output("jobs");
  ASSERT_TRUE(jobs) << output();
  EXPECT_NE(jobs->find(kStopped), std::string::npos) << "jobs: " << printable(*jobs);
  EXPECT_TRUE(nothing_from_the_game(stopped));
  EXPECT_EQ(shell_modes(), found_);

  const std::optional<std::size_t> redrawn = expect_redrawn(resume(), *shown);
  ASSERT_TRUE(redrawn);
  ASSERT_NO_FATAL_FAILURE(interrupt_and_check(*redrawn, kLeaveScreen));
}

// A game stopped by Ctrl-Z, or left stopped by bg, ended with kill. dash sends only the signal
// it is told to, so SIGCONT follows at once on the same line, as bash sends it by itself after
// SIGTERM and SIGHUP; the game must die of the signal, touching neither screen nor modes, since
// the terminal is the shell's.
struct KillStopped : NamedCase {
  const char* kill;
  // How dash reports the job's end.
  const char* report;
  bool sent_to_background;
};

class KillStoppedTest : public JobControlTest, public testing::WithParamInterface<KillStopped> {};

TEST_P(KillStoppedTest, EndsTheGameAtOnceWithTheTerminalAsTheShellHasIt) {
  const KillStopped& param = GetParam();
  // A game that gets itself stopped again on the way out does so about every other time.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(run_game());
    ASSERT_NO_FATAL_FAILURE(answer_prompt("2\n"));
    const std::size_t stopped = stop_report(suspend());
    ASSERT_NE(stopped, std::string::npos);
    if (param.sent_to_background) {
      const std::size_t bg = session_.output().size();
      ASSERT_TRUE(session_.type("bg\n"));
      ASSERT_TRUE(session_.wait_for(std::string(YUMBLE_BINARY) + "\r\n$ ", 5s, bg)) << output();
      // Stopped whole: the shell hears of a stop once every thread of the game has stopped,
      // the main thread may show it first.
      auto all_stopped = [this](std::optional<char> s) {
        if (s != 'T') {
          return false;
        }
        const std::vector<pid_t> threads = thread_ids(game_);
        return std::all_of(threads.begin(), threads.end(), [this](pid_t tid) {
          const std::optional<std::string> state = status_field(game_, tid, "State");
          return state && !state->empty() && state->front() == 'T';
        });
      };
      ASSERT_TRUE(wait_for_game_state(all_stopped, 5s))
          << "bg did not leave the game stopped: state " << process_state(game_).value_or('-');
      // dash takes in one change of a job each time it looks: the continue of bg, then the new
      // stop, which a later look may be the first to see.
      std::optional<std::string> jobs;
      for (int look = 0; look < 3 && (!jobs || jobs->find(kStopped) == std::string::npos); ++look) {
        jobs = command_output("jobs");
        ASSERT_TRUE(jobs) << output();
      }
      ASSERT_NE(jobs->find(kStopped), std::string::npos) << "jobs: " << printable(*jobs);
    }

    const std::size_t killed = session_.output().size();
    ASSERT_TRUE(session_.type(std::string(param.kill) + " %1; kill -CONT %1\n"));
    // Gone, or ended and waiting for the shell to reap it: Z, and no thread of it left but its
    // first, which is Z as soon as it ends, even while other threads are still on their way out
    // and the shell cannot yet see the end.
    auto ended = [this](std::optional<char> s) {
      return !s || (s == 'Z' && thread_ids(game_).size() <= 1);
    };
    ASSERT_TRUE(wait_for_game_state(ended, 5s))
        << "the game still lives 5 s after " << param.kill << ": state "
        << process_state(game_).value_or('-') << "; output:\n"
        << output();
    // No job is left. A stop that the game took on the way would be reported first.
    ASSERT_NO_FATAL_FAILURE(expect_no_job_left());
    const std::string after_kill = session_.output().substr(killed);
    EXPECT_NE(after_kill.find(param.report), std::string::npos) << printable(after_kill);
    EXPECT_EQ(after_kill.find(kStopped), std::string::npos)
        << "the game was stopped again after the kill:\n"
        << printable(after_kill);
    EXPECT_EQ(shell_modes(), found_);
    EXPECT_TRUE(nothing_from_the_game(stopped));
    ASSERT_FALSE(HasFailure());
  }
  ASSERT_TRUE(session_.type("exit\n"));
  ASSERT_TRUE(session_.wait_exit(5s)) << "the shell did not exit; output:\n" << output();
}

INSTANTIATE_TEST_SUITE_P(
    Signals,
    KillStoppedTest,
    testing::Values(KillStopped{{"Sigterm"}, "kill", "Terminated", false},
                    KillStopped{{"Sighup"}, "kill -HUP", "Hangup", false},
                    KillStopped{{"Sigint"}, "kill -INT", "Interrupt", false},
                    KillStopped{{"SigtermAfterBg"}, "kill", "Terminated", true}),
    testing::PrintToStringParamName());

// The system call the game's main thread waits in between passes: the one it is found in most
// often while it plays undisturbed for a second.
std::optional<long> waiting_call(PtySession& session) {
  const pid_t pid = session.pid();
  std::map<long, int> seen;
  const auto until = Clock::now() + 1s;
  session.wait_for(
      [&](const std::string&) {
        const std::optional<SystemCall> call = current_system_call(pid, pid);
        if (call && process_state(pid) == 'S') {
          ++seen[call->number];
        }
        return Clock::now() >= until;
      },
      5s);
  const auto most = std::max_element(
      seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == seen.end()) {
    return std::nullopt;
  }
  return most->first;
}

// The game in a process group of its own that keeps the terminal while it is stopped, under a
// parent that never takes the terminal back: a SIGTSTP stops it for real, and a SIGCONT right
// behind it must always bring it back. Under a shell the race could not show, since the shell
// takes the terminal back at every stop.
class ForegroundGroupTest : public GameSessionTest {};

TEST_F(ForegroundGroupTest, AContinueRightBehindAStopNeverLeavesTheGameStopped) {
  if (access("/proc/self/syscall", R_OK) != 0) {
    GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
  }
  session_.run_in_foreground_group();
  ASSERT_NO_FATAL_FAILURE(launch());
  const pid_t game = session_.pid();
  ASSERT_EQ(session_.foreground_group(), game);
  ASSERT_TRUE(session_.type("4\r"));
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(1));
  const std::optional<long> waiting = waiting_call(session_);
  ASSERT_TRUE(waiting) << "the game's main thread was never seen waiting";

  // A pair has been dealt with once the main thread waits for its next pass again. A game that
  // lost the SIGCONT stops for good instead, maybe only after a first look found it running.
  auto settled = [&](const std::string&) {
    const std::optional<SystemCall> call = current_system_call(game, game);
    return process_state(game) == 'S' && call && call->number == *waiting;
  };
  for (int pair = 1; pair <= 50; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const std::size_t from = session_.output().size();
    ASSERT_TRUE(session_.send_signal(SIGTSTP)) << session_.error();
    // From at once to some tens of microseconds later, so that the SIGCONT finds the game at
    // every point of taking its stop: not yet begun, half-way, done.
    const auto gap_end = Clock::now() + std::chrono::microseconds(10 * (pair % 10));
    while (Clock::now() < gap_end) {
    }
    ASSERT_TRUE(session_.send_signal(SIGCONT)) << session_.error();
    // Read on meanwhile, so that the game never waits for the terminal to take its output.
    ASSERT_TRUE(session_.wait_for(settled, 5s))
        << "not back to play 5 s after its SIGCONT: state " << process_state(game).value_or('-')
        << "; output:\n"
        << output();
    if (pair % 10 == 0) {
      ASSERT_TRUE(wait_for_whole_passes(session_, 1, 10s, from))
          << "the game's state: " << process_state(game).value_or('-');
    }
  }
  ASSERT_TRUE(wait_for_whole_passes(session_, 2, 12s, session_.output().size()))
      << "the game's state: " << process_state(game).value_or('-');
  // Back in play: on its own screen, the keyboard raw.
  const std::string& out = session_.output();
  EXPECT_EQ(out.rfind(kScreenSwitch), out.rfind(kTakeScreen)) << output();
  const bool raw = session_.wait_for(
      [&](const std::string&) {
        const std::optional<termios> now = session_.termios_now();
        return now && is_raw(*now);
      },
      5s);
  EXPECT_TRUE(raw) << "the keyboard is not raw in play";

  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));
}

// A stop that was not the game's own (SIGSTOP from a user, a debugger or a process manager),
// brought back with fg, at once or after bg: the game ends it as it ends a Ctrl-Z, in its own
// modes and with its whole screen, whatever the shell did meanwhile. The shell's stty stands
// for bash and zsh, which put back their own modes at a stop.
struct OutsideStop : NamedCase {
  bool in_play;  // else at the prompt
  bool bg_first;
};

class StopFromOutsideTest : public JobControlTest, public testing::WithParamInterface<OutsideStop> {
 protected:
  // The screen as a terminal of the session's size shows all the output so far.
  ScreenModel screen_now() const {
    ScreenModel screen;
    screen.feed(session_.output());
    return screen;
  }
};

// A frame as the screen shows it: the board's rows and the score line, and nothing else.
bool shows_a_frame_alone(const ScreenModel& screen) {
  const std::string text = screen.text();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines.size() == static_cast<std::size_t>(kRows) + 1 &&
         lines.front().find(kCells[1]) != std::string::npos &&
         lines.back().rfind(score_label, 0) == 0;
}

TEST_P(StopFromOutsideTest, EndsAtFgAsACtrlZDoesInTheGamesModesWithItsWholeScreen) {
  const OutsideStop& param = GetParam();
  termios own{};
  if (param.in_play) {
    ASSERT_NO_FATAL_FAILURE(play_fast());
    own = playing_;
  } else {
    ASSERT_NO_FATAL_FAILURE(run_game());
    const std::optional<termios> now = session_.termios_now();
    ASSERT_TRUE(now);
    own = *now;
  }
  const std::size_t from = session_.output().size();
  ASSERT_EQ(kill(game_, SIGSTOP), 0);
  ASSERT_TRUE(session_.wait_for(kStopped, 5s, from)) << "the shell saw no stop:\n" << output();
  if (param.bg_first) {
    ASSERT_NO_FATAL_FAILURE(continue_in_background(500ms));
  }
  ASSERT_TRUE(session_.type("stty icanon echo; fg\n"));
  const bool own_modes = session_.wait_for(
      [&](const std::string&) {
        const std::optional<termios> now = session_.termios_now();
        return now && termios_difference(own, *now).empty();
      },
      5s);
  EXPECT_TRUE(own_modes) << "the game's modes did not come back at fg; they differ in "
                         << termios_difference(own, session_.termios_now().value_or(termios{}));
  const auto whole = [&](const std::string&) {
    const ScreenModel screen = screen_now();
    return param.in_play
               ? shows_a_frame_alone(screen)
               : screen.text() == std::string(kPrompt.substr(0, kPrompt.size() - 1)) + "\n";
  };
  EXPECT_TRUE(session_.wait_for(whole, 5s)) << "after fg the screen shows\n"
                                            << screen_now().text() << "output:\n"
                                            << output();
  EXPECT_TRUE(session_.running());

  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_TRUE(wait_for_game_state([](std::optional<char> s) { return !s || s == 'Z'; }, 5s))
      << "Ctrl-C did not end the game: state " << process_state(game_).value_or('-');
  EXPECT_EQ(shell_modes(), found_);
}

INSTANTIATE_TEST_SUITE_P(Moments,
                         StopFromOutsideTest,
                         testing::Values(OutsideStop{{"InPlay"}, true, false},
                                         OutsideStop{{"InPlayAfterBg"}, true, true},
                                         OutsideStop{{"AtThePrompt"}, false, false},
                                         OutsideStop{{"AtThePromptAfterBg"}, false, true}),
                         testing::PrintToStringParamName());

// The game started in the background (yumble &) waits stopped for fg before it takes anything;
// a kill then ends it at once, writing nothing and setting no modes. dash sends only the signal
// it is told to, so SIGCONT follows on the same line, as bash and zsh send it by themselves.
struct KillBeforeFg : NamedCase {
  const char* kill;
  const char* report;
};

class StartedInTheBackgroundTest : public JobControlTest,
                                   public testing::WithParamInterface<KillBeforeFg> {};

TEST_P(StartedInTheBackgroundTest, AKillBeforeFgEndsTheGameAtOnceTouchingNothing) {
  const std::size_t from = session_.output().size();
  ASSERT_TRUE(session_.type(std::string(YUMBLE_BINARY) + " & echo \"P\"\"ID=$!\"\n"));
  const std::string pid = answer("PID=", from);
  ASSERT_FALSE(pid.empty()) << output();
  track_game(static_cast<pid_t>(std::stol(pid)));
  ASSERT_TRUE(wait_for_game_state([](std::optional<char> s) { return s == 'T'; }, 5s))
      << "the game started in the background is not stopped: state "
      << process_state(game_).value_or('-');

  const std::size_t killed = session_.output().size();
  ASSERT_TRUE(session_.type(std::string(GetParam().kill) + " %1; kill -CONT %1\n"));
  ASSERT_TRUE(wait_for_game_state([](std::optional<char> s) { return !s || s == 'Z'; }, 5s))
      << "the game still lives 5 s after " << GetParam().kill << ": state "
      << process_state(game_).value_or('-') << "; output:\n"
      << output();
  ASSERT_NO_FATAL_FAILURE(expect_no_job_left());
  const std::string after_kill = session_.output().substr(killed);
  EXPECT_NE(after_kill.find(GetParam().report), std::string::npos) << printable(after_kill);
  EXPECT_TRUE(nothing_from_the_game(from));
  ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         StartedInTheBackgroundTest,
                         testing::Values(KillBeforeFg{{"Sigterm"}, "kill", "Terminated"},
                                         KillBeforeFg{{"Sighup"}, "kill -HUP", "Hangup"}),
                         testing::PrintToStringParamName());

// The game started by a shell without job control in the background, its keys from the
// terminal (sh -c 'yumble </dev/tty & wait'): Ctrl-C at the game's prompt ends that shell (the
// game, as such a job, ignores it), and the interactive shell above takes its terminal back.
// The game, still at its prompt, must see its terminal taken, give back the modes and the
// screen, write nothing else, and end.
TEST_F(JobControlTest, AGameWhoseShellDiedAtThePromptGivesBackScreenAndModesAndEnds) {
  const std::size_t from = session_.output().size();
  ASSERT_TRUE(session_.type(std::string("sh -c '") + YUMBLE_BINARY +
                            " </dev/tty & echo \"P\"\"ID=$!\"; wait'\n"));
  const std::string pid = answer("PID=", from);
  ASSERT_FALSE(pid.empty()) << output();
  track_game(static_cast<pid_t>(std::stol(pid)));
  ASSERT_TRUE(session_.wait_for(kPrompt, 5s, from)) << "no prompt; output:\n" << output();

  const std::size_t pressed = session_.output().size();
  ASSERT_TRUE(session_.type("\x03"));
  // Nothing more is typed until the game has gone: a key typed at the shell would end it too.
  ASSERT_TRUE(wait_for_game_state([](std::optional<char> s) { return !s || s == 'Z'; }, 10s))
      << "the game still lives 10 s after its shell died: state "
      << process_state(game_).value_or('-') << "; output:\n"
      << output();
  session_.pump(200ms);
  const std::string after = session_.output().substr(pressed);
  EXPECT_EQ(count(after, "\x1b"), count(kGiveBackScreen, "\x1b")) << printable(after);
  EXPECT_NE(after.find(kGiveBackScreen), std::string::npos) << printable(after);
  EXPECT_EQ(shell_modes(), found_);
}

}  // namespace
}  // namespace e2e
