// Sends the real game the signals whose default action ends a process (all but SIGKILL, which
// cannot be caught, and SIGPIPE, which the game ignores) and checks that each one ends it with the
// terminal put back, that the game catches them all and only its main thread takes them, and that
// those its parent left ignored stay ignored.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <csignal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/terminal_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Every signal whose default action ends a process, but SIGKILL, which cannot be caught, and
// SIGPIPE, which the game ignores so that a broken output shows as a failed write.
struct DeadlySignal {
  const char* name;
  int sig;
  // Raised by a fault of the game's own rather than sent from outside.
  bool crash;
};

const std::vector<DeadlySignal>& deadly_signals() {
  static const std::vector<DeadlySignal> all = {
      {"Sighup", SIGHUP, false},
      {"Sigint", SIGINT, false},
      {"Sigquit", SIGQUIT, false},
      {"Sigterm", SIGTERM, false},
      {"Sigusr1", SIGUSR1, false},
      {"Sigusr2", SIGUSR2, false},
      {"Sigalrm", SIGALRM, false},
      {"Sigvtalrm", SIGVTALRM, false},
      {"Sigprof", SIGPROF, false},
      {"Sigxcpu", SIGXCPU, false},
      {"Sigxfsz", SIGXFSZ, false},
      {"Sigio", SIGIO, false},
      {"Sigpwr", SIGPWR, false},
      {"Sigstkflt", SIGSTKFLT, false},
      // The real-time signals: both ends of the range and two between.
      {"Sigrtmin", SIGRTMIN, false},
      {"SigrtminPlus1", SIGRTMIN + 1, false},
      {"SigrtMiddle", (SIGRTMIN + SIGRTMAX) / 2, false},
      {"Sigrtmax", SIGRTMAX, false},
      {"Sigsegv", SIGSEGV, true},
      {"Sigbus", SIGBUS, true},
      {"Sigfpe", SIGFPE, true},
      {"Sigill", SIGILL, true},
      {"Sigabrt", SIGABRT, true},
      {"Sigtrap", SIGTRAP, true},
      {"Sigsys", SIGSYS, true},
  };
  return all;
}

// The deadly signals sent in play that the Ways cases do not send already.
std::vector<WayOut> deadly_signals_sent_in_play() {
  std::vector<WayOut> ways;
  for (const DeadlySignal& deadly : deadly_signals()) {
    if (deadly.sig != SIGTERM && deadly.sig != SIGHUP && deadly.sig != SIGSEGV) {
      ways.push_back(WayOut{{deadly.name}, WayOut::sent, "", deadly.sig, true});
    }
  }
  return ways;
}

INSTANTIATE_TEST_SUITE_P(DeadlySignals,
                         WayOutTest,
                         testing::ValuesIn(deadly_signals_sent_in_play()),
                         testing::PrintToStringParamName());

// The name of a signal of the table, for failure messages.
std::string signal_name(int sig) {
  for (const DeadlySignal& deadly : deadly_signals()) {
    if (deadly.sig == sig) {
      return deadly.name;
    }
  }
  return sig == SIGTSTP ? "Sigtstp" : sig == SIGCONT ? "Sigcont" : "signal " + std::to_string(sig);
}

bool in_mask(std::uint64_t mask, int sig) {
  return ((mask >> (sig - 1)) & 1U) != 0;
}

TEST_F(TerminalTest, OnlyTheMainThreadTakesTheSignalsThatEndOrSuspendTheGameAndItCatchesAll) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("2\r"));
  const pid_t pid = session_.pid();

  // The signals that must reach the main thread alone, so that no other thread is ever cut
  // short by them: all the deadly ones sent from outside, and fg. Ctrl-Z's SIGTSTP is held on
  // every thread instead, until the main thread lets it through.
  std::vector<int> main_only = {SIGCONT};
  for (const DeadlySignal& deadly : deadly_signals()) {
    if (!deadly.crash) {
      main_only.push_back(deadly.sig);
    }
  }
  auto blocked_of = [&](const std::optional<std::uint64_t>& mask, bool want_blocked) {
    std::string wrong;
    for (const int sig : main_only) {
      if (in_mask(*mask, sig) != want_blocked) {
        wrong += " " + signal_name(sig);
      }
    }
    return wrong;
  };

  const std::vector<pid_t> threads = thread_ids(pid);
  ASSERT_NE(std::find(threads.begin(), threads.end(), pid), threads.end())
      << "the main thread is not listed";
  ASSERT_GE(threads.size(), 2u) << "no thread for the keyboard";
  for (const pid_t tid : threads) {
    if (tid == pid) {
      continue;
    }
    SCOPED_TRACE("thread " + std::to_string(tid));
    const std::optional<std::uint64_t> mask = signal_mask(pid, tid, "SigBlk");
    ASSERT_TRUE(mask);
    EXPECT_EQ(blocked_of(mask, true), "") << "not blocked on a thread other than the main one";
  }

  // The main thread may hold some off for a moment; between its passes it takes them all.
  std::string open_on_main;
  const bool main_takes_them = session_.wait_for(
      [&](const std::string&) {
        const std::optional<std::uint64_t> mask = signal_mask(pid, pid, "SigBlk");
        open_on_main = mask ? blocked_of(mask, false) : " (no mask)";
        return open_on_main.empty();
      },
      5s);
  EXPECT_TRUE(main_takes_them) << "blocked on the main thread:" << open_on_main;

  const std::optional<std::uint64_t> caught = signal_mask(pid, pid, "SigCgt");
  ASSERT_TRUE(caught);
  std::string uncaught;
  for (const DeadlySignal& deadly : deadly_signals()) {
    if (!in_mask(*caught, deadly.sig)) {
      uncaught += " " + std::string(deadly.name);
    }
  }
  EXPECT_EQ(uncaught, "") << "not caught, so they would end the game with the terminal raw";

  // Ctrl-Z's signal waits on every thread with its default action, so that a SIGCONT behind it
  // can take it away before the game lets it through.
  for (const pid_t tid : threads) {
    SCOPED_TRACE("thread " + std::to_string(tid));
    const std::optional<std::uint64_t> mask = signal_mask(pid, tid, "SigBlk");
    ASSERT_TRUE(mask);
    EXPECT_TRUE(in_mask(*mask, SIGTSTP)) << "SIGTSTP is not held";
  }
  EXPECT_FALSE(in_mask(*caught, SIGTSTP)) << "SIGTSTP is caught instead of held";

  ASSERT_TRUE(session_.send_signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "SIGTERM", died_of, SIGTERM));
}

// A signal that the game's parent left ignored (nohup, trap '' INT, a job started without job
// control) stays ignored, sent or typed: the game plays on, and a signal it was not told to
// ignore still ends it as usual.
struct IgnoredAtStart : NamedCase {
  int sig;
  // The key that raises it from the terminal as well; empty for none.
  std::string_view key;
  // The game runs in a foreground group under a session leader of its own, where a stop is not
  // dropped as it is for a session leader (whose group is orphaned).
  bool own_group;
};

class IgnoredAtStartTest : public TerminalTest,
                           public testing::WithParamInterface<IgnoredAtStart> {};

TEST_P(IgnoredAtStartTest, TheGamePlaysOnAndSigtermStillEndsIt) {
  const IgnoredAtStart& param = GetParam();
  session_.ignore_in_child(param.sig);
  if (param.own_group) {
    session_.run_in_foreground_group();
  }
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("3\r"));

  const std::size_t from = session_.output().size();
  ASSERT_TRUE(session_.send_signal(param.sig)) << session_.error();
  if (!param.key.empty()) {
    ASSERT_TRUE(session_.type(param.key));
  }
  // A caught signal ends the game at once; two seconds leave it ample time to.
  const std::optional<int> ended = session_.wait_exit(2s);
  ASSERT_FALSE(ended) << "ended by an ignored " << param.name << ": "
                      << describe_wait_status(*ended);
  // Passes keep coming: the game is neither gone nor stopped.
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(2, from));

  ASSERT_TRUE(session_.send_signal(SIGTERM)) << session_.error();
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "SIGTERM", died_of, SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(
    Signals,
    IgnoredAtStartTest,
    testing::Values(IgnoredAtStart{{"Sighup"}, SIGHUP, "", false},
                    IgnoredAtStart{{"SigintAndCtrlC"}, SIGINT, "\x03", false},
                    IgnoredAtStart{{"SigquitAndCtrlBackslash"}, SIGQUIT, "\x1c", false},
                    // Ctrl-Z's signal ignored: the game is never suspended.
                    IgnoredAtStart{{"SigtstpAndCtrlZ"}, SIGTSTP, "\x1a", true}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
