// Ends, suspends and starves the real game in every way a terminal session can, and checks that
// the terminal is left as the game found it and that the game never spins or writes into the void.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "movers/movers.h"
#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/shell_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A spinning process burns a whole second of CPU each second; an idle game needs a few ticks.
constexpr double kIdleCpuShare = 0.05;

// The game has ended, its last pass is whole, and only `way_out` follows it; every pass before
// it is whole and alone.
testing::AssertionResult ends_with_way_out(std::string_view out,
                                           std::string_view way_out,
                                           std::string_view line_end = kLineEnd) {
  const testing::AssertionResult well_formed = passes_are_well_formed(out, 0, true, line_end);
  if (!well_formed) {
    return well_formed;
  }
  const std::vector<Pass> passes = split_passes(out, 0, line_end);
  if (passes.empty()) {
    return testing::AssertionFailure() << "no pass at all:\n" << printable(out);
  }
  if (passes.back().after != way_out) {
    return testing::AssertionFailure()
           << "after the last pass comes \"" << printable(passes.back().after) << "\" instead of \""
           << printable(way_out) << "\"";
  }
  return testing::AssertionSuccess();
}

// User plus system CPU time of a process so far, from /proc/PID/stat.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) {
    return std::nullopt;
  }
  // After the parenthesised name come the fields from the third (state) on; utime and stime
  // are the 14th and 15th.
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  double ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n >= 14) {
      ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time a process uses from now on, against the time that passes meanwhile.
class CpuWindow {
 public:
  explicit CpuWindow(pid_t pid) : pid_(pid), cpu_start_(cpu_seconds(pid)) {}

  bool started() const { return cpu_start_.has_value(); }
  Clock::duration elapsed() const { return Clock::now() - start_; }

  // The process has used less than kIdleCpuShare of the time passed since the start.
  testing::AssertionResult idle() const {
    const std::optional<double> cpu_end = cpu_seconds(pid_);
    const double wall = std::chrono::duration<double>(elapsed()).count();
    if (!cpu_start_ || !cpu_end) {
      return testing::AssertionFailure() << "the CPU time of process " << pid_ << " is unknown";
    }
    const double used = *cpu_end - *cpu_start_;
    if (used >= kIdleCpuShare * wall) {
      return testing::AssertionFailure() << used << " CPU seconds used over " << wall << " s";
    }
    return testing::AssertionSuccess();
  }

 private:
  pid_t pid_;
  std::optional<double> cpu_start_;
  Clock::time_point start_ = Clock::now();
};

// On a pipe the game's lines end in a bare "\n".
constexpr std::string_view kPipeLineEnd = "\n";
constexpr std::string_view kPipeResetLine = "\x1b[0m\n";

// A pipe whose ends close with it.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read_end >= 0) {
      close(read_end);
      read_end = -1;
    }
  }
  void close_write() {
    if (write_end >= 0) {
      close(write_end);
      write_end = -1;
    }
  }
  // Reads into out until done(out) holds or timeout passes.
  bool read_until(std::string& out,
                  const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (!done(out)) {
      const std::optional<std::size_t> n = read_some(out, deadline);
      if (!n) {
        return false;
      }
      if (*n == 0) {
        return done(out);
      }
    }
    return true;
  }
  // Reads into out until the write end is closed everywhere (true) or timeout passes.
  bool read_to_end(std::string& out, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const std::optional<std::size_t> n = read_some(out, deadline);
      if (!n || *n == 0) {
        return n.has_value();
      }
    }
  }
  // Reads into out until it holds text or timeout passes.
  bool read_until(std::string& out,
                  std::string_view text,
                  std::chrono::milliseconds timeout) const {
    return read_until(
        out, [text](const std::string& got) { return got.find(text) != std::string::npos; },
        timeout);
  }

 private:
  // Waits until deadline for the pipe to be readable and appends one read to out: how many bytes
  // came (0 at the pipe's end or on a failed read), or nothing when the deadline passed first.
  std::optional<std::size_t> read_some(std::string& out, Clock::time_point deadline) const {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) {
        return std::nullopt;
      }
      pollfd pfd{read_end, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(read_end, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return 0;
      }
      out.append(buffer, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
  }
};

// Reads the game's piped output into piped until `passes` passes are whole, failing at once
// on a pass that is laid out wrongly.
testing::AssertionResult read_whole_passes(const Pipe& pipe,
                                           std::string& piped,
                                           std::size_t passes) {
  pipe.read_until(
      piped,
      [&](const std::string& out) {
        return whole_passes(out, 0, kPipeLineEnd).size() >= passes ||
               !passes_are_well_formed(out, 0, false, kPipeLineEnd);
      },
      std::chrono::seconds(passes) + 10s);
  const testing::AssertionResult well_formed =
      passes_are_well_formed(piped, 0, false, kPipeLineEnd);
  if (!well_formed) {
    return well_formed;
  }
  if (whole_passes(piped, 0, kPipeLineEnd).size() < passes) {
    return testing::AssertionFailure() << "fewer than " << passes << " whole passes came:\n"
                                       << printable(piped);
  }
  return testing::AssertionSuccess();
}

class TerminalTest : public GameSessionTest {
 protected:
  // Answers the prompt and waits until the first pass is whole, with the terminal in raw mode.
  void play(std::string_view answer) {
    const std::size_t from = session_.output().size();
    ASSERT_TRUE(session_.type(answer));
    ASSERT_NO_FATAL_FAILURE(wait_for_passes(1, from));
    const std::optional<termios> now = session_.termios_now();
    ASSERT_TRUE(now);
    ASSERT_TRUE(is_raw(*now)) << "in play the terminal should be raw: "
                              << termios_difference(session_.termios_before(), *now);
  }

  // Starts the game with its standard output going into pipe, and reads the pipe into piped
  // until the prompt has come.
  void launch_into(Pipe& pipe, std::string& piped) {
    ASSERT_GE(pipe.write_end, 0);
    session_.redirect(STDOUT_FILENO, pipe.write_end);
    ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
    pipe.close_write();
    ASSERT_TRUE(pipe.read_until(piped, kPrompt, 5s)) << printable(piped);
  }
};

// A descriptor that closes with it.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close_now(); }
  void close_now() {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
};

struct WayOut : NamedCase {
  enum {
    typed,    // the person types `key`
    sent,     // another process sends `sig`
    hang_up,  // the keyboard's terminal hangs up while the screen's terminal still takes bytes
  } how;
  std::string_view key;
  // The signal the game dies of; 0 when it exits with status 1 instead.
  int sig;
  bool in_play;
};

class WayOutTest : public TerminalTest, public testing::WithParamInterface<WayOut> {};

TEST_P(WayOutTest, PutsTheTerminalBackAndLeavesTheGamesScreenAfterItsLastPass) {
  const WayOut& param = GetParam();
  // For the hang-up the keyboard is a terminal of its own, so that the game's screen, this
  // session's terminal, outlives it and shows what the game writes on its way out.
  Descriptor keyboard;
  Descriptor keyboard_slave;
  if (param.how == WayOut::hang_up) {
    ASSERT_EQ(openpty(&keyboard.fd, &keyboard_slave.fd, nullptr, nullptr, nullptr), 0);
    session_.redirect(STDIN_FILENO, keyboard_slave.fd);
  }
  ASSERT_NO_FATAL_FAILURE(launch());
  keyboard_slave.close_now();
  if (param.in_play && param.how == WayOut::hang_up) {
    const std::size_t from = session_.output().size();
    ASSERT_EQ(write(keyboard.fd, "3\r", 2), 2);
    ASSERT_NO_FATAL_FAILURE(wait_for_passes(1, from));
  } else if (param.in_play) {
    ASSERT_NO_FATAL_FAILURE(play("3\r"));
  }

  // Each way out comes just after a whole pass, so the next pass is a second away: Ctrl-C and
  // its kin also drop what the terminal holds unread, which could otherwise cut a pass short.
  switch (param.how) {
    case WayOut::typed:
      ASSERT_TRUE(session_.type(param.key));
      break;
    case WayOut::sent:
      ASSERT_TRUE(session_.send_signal(param.sig)) << session_.error();
      break;
    case WayOut::hang_up:
      keyboard.close_now();
      break;
  }
  if (param.sig != 0) {
    ASSERT_NO_FATAL_FAILURE(expect_end(5s, param.name, died_of, param.sig));
  } else {
    ASSERT_NO_FATAL_FAILURE(expect_end(5s, param.name, exited_with, 1));
  }

  const std::string& out = session_.output();
  if (param.in_play) {
    EXPECT_TRUE(ends_with_way_out(out, kLeaveScreen)) << output();
  } else {
    // The prompt is on the game's screen: no pass came, and only the way out from that screen
    // follows the prompt (after the terminal's echo of the key, which may come first).
    EXPECT_EQ(out.find(kPassStart, kColours.size() + kTakeScreen.size()), std::string::npos)
        << output();
    std::string after_prompt = out.substr(out.rfind(kPrompt) + kPrompt.size());
    for (std::size_t at = after_prompt.find("^C"); at != std::string::npos;
         at = after_prompt.find("^C")) {
      after_prompt.erase(at, 2);
    }
    EXPECT_EQ(printable(after_prompt), printable(kLeaveScreen));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    WayOutTest,
    testing::Values(WayOut{{"CtrlC"}, WayOut::typed, "\x03", SIGINT, true},
                    WayOut{{"CtrlBackslash"}, WayOut::typed, "\x1c", SIGQUIT, true},
                    WayOut{{"Sigterm"}, WayOut::sent, "", SIGTERM, true},
                    WayOut{{"Sighup"}, WayOut::sent, "", SIGHUP, true},
                    WayOut{{"Sigsegv"}, WayOut::sent, "", SIGSEGV, true},
                    WayOut{{"KeyboardHangsUp"}, WayOut::hang_up, "", 0, true},
                    WayOut{{"CtrlCAtThePrompt"}, WayOut::typed, "\x03", SIGINT, false}),
    testing::PrintToStringParamName());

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

TEST_P(StalledTerminalTest, TheSignalEndsTheGameBlockedOnItsOutputAndPutsTheKeyboardBack) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("3\r"));
  ASSERT_TRUE(session_.stop_output()) << session_.error();
  const pid_t pid = session_.pid();
  const std::optional<WriteCounts> before_stall = write_counts(pid);
  ASSERT_TRUE(before_stall) << "/proc/PID/io cannot be read";

  // The next pass is due within a second; from then on the game waits for the terminal. Nothing
  // is read from here on: the terminal has nothing to hand over anyway.
  const auto deadline = Clock::now() + 10s;
  while (!met_the_stall(pid, *before_stall) && Clock::now() < deadline) {
    poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(met_the_stall(pid, *before_stall)) << "the game wrote nothing within 10 s";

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
  const auto deadline = Clock::now() + 10s;
  while (!met_the_stall(pid, *before_fill) && Clock::now() < deadline) {
    poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(met_the_stall(pid, *before_fill)) << "the game wrote nothing within 10 s";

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

INSTANTIATE_TEST_SUITE_P(Signals,
                         StalledTerminalTest,
                         testing::Values(Stalled{{"Sigint"}, SIGINT},
                                         Stalled{{"Sigterm"}, SIGTERM},
                                         Stalled{{"Sighup"}, SIGHUP}),
                         testing::PrintToStringParamName());

struct Hangup : NamedCase {
  bool in_play;
  // With SIGHUP blocked only the terminal's failing reads and writes tell the game it is gone;
  // with the output piped as well, only the failing reads.
  bool sighup_blocked;
  bool output_piped;
};

class HangupTest : public TerminalTest, public testing::WithParamInterface<Hangup> {};

TEST_P(HangupTest, ClosingTheTerminalEndsTheGameAtOnce) {
  const Hangup& param = GetParam();
  if (param.sighup_blocked) {
    session_.block_in_child(SIGHUP);
  }
  Pipe pipe;
  if (!param.output_piped) {
    ASSERT_NO_FATAL_FAILURE(launch());
    if (param.in_play) {
      ASSERT_NO_FATAL_FAILURE(play("2\r"));
    }
  } else {
    std::string piped;
    ASSERT_NO_FATAL_FAILURE(launch_into(pipe, piped));
    if (param.in_play) {
      ASSERT_TRUE(session_.type("2\r"));
      ASSERT_TRUE(read_whole_passes(pipe, piped, 1));
    }
  }
  session_.close_master();
  const std::optional<int> status = session_.wait_exit(5s);
  ASSERT_TRUE(status) << "still running 5 s after the terminal went away";
  if (param.sighup_blocked) {
    EXPECT_TRUE(exited_with(*status, 1)) << describe_wait_status(*status);
  } else {
    EXPECT_TRUE(exited_with(*status, 1) || died_of(*status, SIGHUP))
        << describe_wait_status(*status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments,
    HangupTest,
    testing::Values(Hangup{{"AtThePromptWithSighupBlocked"}, false, true, false},
                    Hangup{{"InPlay"}, true, false, false},
                    Hangup{{"InPlayWithSighupBlocked"}, true, true, false},
                    Hangup{{"InPlayWithSighupBlockedAndOutputPiped"}, true, true, true}),
    testing::PrintToStringParamName());

// Standard output that takes nothing: the game must end with status 1 instead of writing on.
struct DeadOutput : NamedCase {
  enum { closed, broken_pipe, full_disk } kind;
};

class DeadOutputTest : public TerminalTest, public testing::WithParamInterface<DeadOutput> {};

TEST_P(DeadOutputTest, EndsWithStatusOneAndLeavesTheTerminalAlone) {
  Pipe pipe;
  int full = -1;
  switch (GetParam().kind) {
    case DeadOutput::closed:
      session_.redirect(STDOUT_FILENO, PtySession::kClosed);
      break;
    case DeadOutput::broken_pipe:
      ASSERT_GE(pipe.write_end, 0);
      pipe.close_read();
      session_.redirect(STDOUT_FILENO, pipe.write_end);
      break;
    case DeadOutput::full_disk:
      full = open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(full, 0);
      session_.redirect(STDOUT_FILENO, full);
      break;
  }
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  pipe.close_write();
  if (full >= 0) {
    close(full);
  }
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "its output failed", exited_with, 1));
  // Standard error is the terminal: nothing may be reported there either.
  EXPECT_EQ(session_.output(), "") << output();
}

INSTANTIATE_TEST_SUITE_P(Outputs,
                         DeadOutputTest,
                         testing::Values(DeadOutput{{"Closed"}, DeadOutput::closed},
                                         DeadOutput{{"BrokenPipe"}, DeadOutput::broken_pipe},
                                         DeadOutput{{"FullDisk"}, DeadOutput::full_disk}),
                         testing::PrintToStringParamName());

TEST_F(TerminalTest, OutputPipeBreakingInPlayEndsWithStatusOneAndRawModeUndone) {
  Pipe pipe;
  std::string piped;
  ASSERT_NO_FATAL_FAILURE(launch_into(pipe, piped));
  ASSERT_TRUE(session_.type("2\r"));
  ASSERT_TRUE(read_whole_passes(pipe, piped, 1));
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  ASSERT_TRUE(is_raw(*playing));

  pipe.close_read();
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "its output pipe broke", exited_with, 1));
  // The terminal shows only the echo of the answer: no error, no frame.
  EXPECT_EQ(session_.output(), "2\r\n") << output();
}

TEST_F(TerminalTest, OutputPipedNeverTakesTheScreenAndEndsOnTheResetLine) {
  Pipe pipe;
  std::string piped;
  ASSERT_NO_FATAL_FAILURE(launch_into(pipe, piped));
  ASSERT_TRUE(session_.type("2\r"));
  ASSERT_TRUE(read_whole_passes(pipe, piped, 2));

  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_TRUE(pipe.read_to_end(piped, 5s)) << "the output pipe stayed open:\n" << printable(piped);
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));
  // A pipe has no screen to take: no alternate screen, and nothing that erases the screen.
  EXPECT_EQ(piped.find(kScreenSwitch), std::string::npos) << printable(piped);
  EXPECT_EQ(piped.find(kEraseScreen), std::string::npos) << printable(piped);
  EXPECT_TRUE(ends_with_way_out(piped, kPipeResetLine, kPipeLineEnd));
  EXPECT_EQ(session_.output(), "2\r\n") << output();
}

// Standard input that has nothing to give at the prompt.
struct EmptyInput : NamedCase {
  enum { dev_null, closed } kind;
};

class EmptyInputTest : public TerminalTest, public testing::WithParamInterface<EmptyInput> {};

TEST_P(EmptyInputTest, EndsAtThePromptWithStatusOneAndOnlyTheReset) {
  int null = -1;
  if (GetParam().kind == EmptyInput::dev_null) {
    null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    session_.redirect(STDIN_FILENO, null);
  } else {
    session_.redirect(STDIN_FILENO, PtySession::kClosed);
  }
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  if (null >= 0) {
    close(null);
  }
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "its input ended", exited_with, 1));
  EXPECT_EQ(session_.output(), std::string(kColours) + std::string(kTakeScreen) +
                                   std::string(kPrompt) + std::string(kLeaveScreen))
      << output();
}

INSTANTIATE_TEST_SUITE_P(Inputs,
                         EmptyInputTest,
                         testing::Values(EmptyInput{{"DevNull"}, EmptyInput::dev_null},
                                         EmptyInput{{"Closed"}, EmptyInput::closed}),
                         testing::PrintToStringParamName());

TEST_F(TerminalTest, PipedAnswerPlaysOnWithoutTouchingTheTerminalOrSpinning) {
  Pipe pipe;
  ASSERT_GE(pipe.write_end, 0);
  ASSERT_EQ(write(pipe.write_end, "2\n", 2), 2);
  pipe.close_write();
  session_.redirect(STDIN_FILENO, pipe.read_end);
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  pipe.close_read();

  ASSERT_NO_FATAL_FAILURE(wait_for_passes(1));
  const CpuWindow cpu(session_.pid());
  ASSERT_TRUE(cpu.started());

  // The modes are read again and again while the game plays on without its input.
  std::string changed;
  while (whole_passes(session_.output()).size() < 5 && cpu.elapsed() < 20s) {
    session_.pump(200ms);
    const std::optional<termios> now = session_.termios_now();
    ASSERT_TRUE(now);
    if (changed.empty()) {
      changed = termios_difference(session_.termios_before(), *now);
    }
  }
  EXPECT_EQ(changed, "") << "the game changed the modes of a terminal it does not read";
  ASSERT_TRUE(session_.running()) << "the game ended when its input did; output:\n" << output();
  EXPECT_TRUE(cpu.idle()) << "in play without input";

  const std::string& out = session_.output();
  const std::vector<Pass> passes = whole_passes(out);
  ASSERT_GE(passes.size(), 5u) << output();
  // Only the colours with the taking of the screen and the prompt (with no echo of the piped
  // answer) come before the first pass.
  EXPECT_EQ(printable(out.substr(0, passes.front().at)),
            printable(std::string(kColours) + std::string(kTakeScreen) + std::string(kPrompt)));
  EXPECT_TRUE(passes_are_well_formed(out));
  // A second's sleep between passes: a loaded machine can only make them look slower.
  const auto span =
      session_.arrival_time(passes.back().at) - session_.arrival_time(passes.front().at);
  EXPECT_GE(span / static_cast<int>(passes.size() - 1), 800ms);

  ASSERT_TRUE(session_.send_signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "SIGTERM", died_of, SIGTERM));
  EXPECT_TRUE(ends_with_way_out(out, kLeaveScreen));
}

TEST_F(TerminalTest, AnEndlessLineAtThePromptKeepsTheGamesMemoryBounded) {
  // /dev/zero: a line that never ends. The game reads on, as it must to find the line end, but
  // keeps no more of it than a line can hold.
  Descriptor zero;
  zero.fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero.fd, 0);
  session_.redirect(STDIN_FILENO, zero.fd);
  ASSERT_NO_FATAL_FAILURE(launch());
  zero.close_now();

  // A game that keeps the whole line grows by megabytes a second.
  constexpr long kMostGrowthKib = 1024;
  session_.pump(1s);
  const std::optional<long> early = resident_kib(session_.pid());
  ASSERT_TRUE(early) << "no VmRSS for the game";
  session_.pump(3s);
  const std::optional<long> late = resident_kib(session_.pid());
  ASSERT_TRUE(late) << "the game ended; output:\n" << output();
  EXPECT_LT(*late - *early, kMostGrowthKib)
      << "resident memory went from " << *early << " KiB to " << *late << " KiB in 3 s";
  // No line end has come, so the line has not been answered.
  EXPECT_EQ(count(session_.output(), kPrompt), 1u) << output();

  ASSERT_TRUE(session_.send_signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "SIGTERM", died_of, SIGTERM));
}

TEST_F(TerminalTest, AnOverlongAnswerIsAWrongOneAndOnlyItsOwnLineIsDropped) {
  // Through a pipe, since a terminal cuts lines shorter by itself. "2" with blanks after it would
  // be a good answer were it short; then a good answer, and a left arrow typed ahead.
  Pipe pipe;
  ASSERT_GE(pipe.write_end, 0);
  const std::string typed = "2" + std::string(5000, ' ') + "\n2\n\x1b[D";
  ASSERT_EQ(write(pipe.write_end, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  pipe.close_write();
  session_.redirect(STDIN_FILENO, pipe.read_end);
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  pipe.close_read();

  ASSERT_NO_FATAL_FAILURE(wait_for_passes(4));
  const std::string& out = session_.output();
  EXPECT_EQ(count(out, kPrompt), 2u) << "the overlong line must be asked again, once";

  // At difficulty 2 the player runs half a cell a tick, two passes to a cell, along its row.
  const std::vector<Pass> passes = whole_passes(out);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("pass " + std::to_string(i + 1));
    ASSERT_EQ(passes[i].rows.size(), static_cast<std::size_t>(kRows));
    const std::string& row = passes[i].rows[player_start.row];
    const std::size_t col = row.find(player_glyphs[left]);
    EXPECT_EQ(col, static_cast<std::size_t>(player_start.column) - (i + 2) / 2)
        << "the player stands elsewhere than at difficulty 2:\n"
        << describe(passes[i]);
  }

  ASSERT_TRUE(session_.send_signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "SIGTERM", died_of, SIGTERM));
}

// Every byte but the three signal keys, half and overlong escape sequences, flow control, NUL
// and high bytes, then noise; it ends on Ctrl-S, which must not stop the output.
std::string keyboard_junk() {
  std::string junk;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != 0x03 && byte != 0x1a && byte != 0x1c) {
      junk += static_cast<char>(byte);
    }
  }
  const std::string_view pieces[] = {"\x1b",     "\x1b[",         "\x1b[1;",   "\x1bO",
                                     "\x1b[[",   "\x1b[1;5",      "\x1b\x1b[", "\x1bO5",
                                     "\x13\x11", "\x1b[\x80\xff", "\x1b[?25l", "\x1b]0;x\x07",
                                     "\xc3\xa9", "\xe2\x82",      "\x9b\x41",  "\x1b[200~"};
  for (const std::string_view piece : pieces) {
    junk += piece;
    junk += std::string(3, '\0');
  }
  junk += "\x1b[" + std::string(200, '9') + ";";
  std::mt19937 noise(20240607);
  while (junk.size() < 4000) {
    const auto byte = static_cast<unsigned char>(noise());
    if (byte != 0x03 && byte != 0x1a && byte != 0x1c) {
      junk += static_cast<char>(byte);
    }
  }
  return junk + "\x1b[\x13";
}

TEST_F(TerminalTest, KeyboardJunkInPlayLeavesTheGamePlaying) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("1\r"));
  const std::optional<termios> raw = session_.termios_now();
  ASSERT_TRUE(raw);

  const std::string junk = keyboard_junk();
  for (std::size_t at = 0; at < junk.size(); at += 100) {
    ASSERT_TRUE(session_.type(std::string_view(junk).substr(at, 100))) << session_.error();
    session_.pump(10ms);
  }
  const std::size_t typed_at = session_.output().size();
  const CpuWindow cpu(session_.pid());
  ASSERT_TRUE(cpu.started());

  ASSERT_NO_FATAL_FAILURE(wait_for_passes(3, typed_at)) << "the passes stopped after the junk";
  ASSERT_TRUE(session_.running()) << output();
  EXPECT_TRUE(cpu.idle()) << "after the junk";
  // Nothing of the junk reaches the screen: only whole passes follow one another.
  EXPECT_TRUE(passes_are_well_formed(session_.output()));
  const std::optional<termios> after_junk = session_.termios_now();
  ASSERT_TRUE(after_junk);
  EXPECT_EQ(termios_difference(*raw, *after_junk), "");

  // Just after a whole pass, so that no pass is on its way when Ctrl-C drops what the terminal
  // holds unread.
  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));
  EXPECT_TRUE(ends_with_way_out(session_.output(), kLeaveScreen));
}

TEST_F(ShellTest, CtrlZInPlayHandsTheShellItsScreenAndModesAndFgResumesRawPlay) {
  ASSERT_NO_FATAL_FAILURE(run_game());
  const std::size_t answered = session_.output().size();
  ASSERT_NO_FATAL_FAILURE(answer_prompt("1\n"));
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  ASSERT_TRUE(is_raw(*playing));

  // Just after a whole pass, so that no pass is on its way when Ctrl-Z drops what the terminal
  // holds unread. Before the shell reports the stop, the game has left its screen with the
  // attributes reset, so the shell writes on its own screen.
  const std::size_t pressed = suspend();
  const std::string& out = session_.output();
  const std::size_t stopped = out.find("Stopped", pressed);
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_TRUE(left_after_whole_pass(answered, stopped, kLeaveScreen));
  ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());
  // A stopped game draws nothing: a pass's time and more goes by without one.
  EXPECT_FALSE(session_.wait_for(
      [&](const std::string& o) { return o.find(kPassStart, stopped) != std::string::npos; },
      1500ms))
      << "a pass was drawn while the game was stopped; output:\n"
      << output();

  const std::size_t resumed = resume();
  ASSERT_TRUE(wait_for_whole_passes(session_, 1, 10s, resumed)) << "after fg";
  // The colours and the game's screen come back before the next pass, which draws a whole
  // frame on it.
  const std::size_t next_pass = out.find(kPassStart, resumed);
  const std::string back = std::string(kColours) + std::string(kTakeScreen);
  EXPECT_LT(out.find(back, resumed), next_pass) << output();
  EXPECT_EQ(count(out, kScreenSwitch, resumed), 1u) << output();
  const std::optional<termios> now = session_.termios_now();
  ASSERT_TRUE(now);
  EXPECT_EQ(termios_difference(*playing, *now), "") << "raw mode did not come back";

  // An arrow reaches the game as soon as it is typed: the player turns left and runs.
  const std::size_t steered = out.size();
  ASSERT_TRUE(session_.type("\x1b[D"));
  EXPECT_TRUE(session_.wait_for(
      [&](const std::string& o) {
        const std::vector<Pass> passes = whole_passes(o, steered);
        return std::any_of(passes.begin(), passes.end(), [](const Pass& p) {
          if (p.rows.size() != static_cast<std::size_t>(kRows)) {
            return false;
          }
          const std::size_t col = p.rows[kStartRow].find('>');
          return col != std::string::npos && col < static_cast<std::size_t>(kStartCol);
        });
      },
      10s))
      << "the left arrow did not steer after fg; output:\n"
      << output();

  ASSERT_NO_FATAL_FAILURE(interrupt_and_check(next_pass, kLeaveScreen));
}

TEST_F(ShellTest, CtrlZAtThePromptResumesAtThePrompt) {
  ASSERT_NO_FATAL_FAILURE(run_game());
  const std::size_t pressed = suspend();
  const std::string& out = session_.output();
  // The key may land before the game reads its answer, or while it does; either way the game
  // leaves its screen, the prompt's, before the stop.
  const std::size_t stopped = out.find("Stopped", pressed);
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_LT(out.find(kLeaveScreen, pressed), stopped) << "the screen not left before the stop:\n"
                                                      << output();
  ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());

  const std::size_t resumed = resume();
  ASSERT_TRUE(session_.wait_for(kPrompt, 5s, resumed)) << "the prompt did not come back:\n"
                                                       << output();
  EXPECT_LT(out.find(std::string(kColours) + std::string(kTakeScreen), resumed),
            out.find(kPrompt, resumed));

  // The prompt still takes its answer, and the game starts. By its first pass the game has
  // written every prompt it was going to.
  const std::size_t answered = out.size();
  ASSERT_NO_FATAL_FAILURE(answer_prompt("2\n"));
  EXPECT_EQ(count(out, kPrompt), 2u) << output();
  // Taken at start, left at the stop, taken again at fg: no switch after the answer.
  EXPECT_EQ(count(out, kScreenSwitch), 3u) << output();
  EXPECT_EQ(out.find(kScreenSwitch, answered), std::string::npos) << output();
  ASSERT_NO_FATAL_FAILURE(interrupt_and_check(answered, kLeaveScreen));
}

}  // namespace
}  // namespace e2e
