// Ends, suspends and starves the real game in every way a terminal session can, and checks that
// the terminal is left as the game found it and that the game never spins or writes into the void.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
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

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"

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

// Keys one by one and unechoed, no flow control, signal keys and output processing kept.
bool is_raw(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON | IEXTEN)) == 0 && (t.c_iflag & (ICRNL | IXON)) == 0 &&
         (t.c_lflag & ISIG) != 0 && (t.c_oflag & OPOST) != 0;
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

// A case of a parameterised test; its name ends the test's name and stands for the case in
// failure messages.
struct NamedCase {
  const char* name;
};

std::ostream& operator<<(std::ostream& out, const NamedCase& param) {
  return out << param.name;
}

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

// The game started by an interactive shell with job control, so that Ctrl-Z really stops it and
// fg brings it back. dash puts back no modes of its own when a job stops or dies, so what its
// stty sees is what the game left.
class ShellTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.start("/usr/bin/env", {"-u", "ENV", "PS1=$ ", "/bin/dash", "-i"}))
        << session_.error();
    found_ = shell_modes();
    ASSERT_FALSE(found_.empty()) << "the shell did not report its modes; output:\n" << output();
  }

  // The terminal's modes as the shell's stty reports them. The echoed command line spells the
  // marker apart, so only stty's answer matches it.
  std::string shell_modes() {
    const std::size_t from = session_.output().size();
    if (!session_.type("echo \"M\"\"ODES=$(stty -g)\"\n")) {
      return "";
    }
    return answer("MODES=", from);
  }

  // The rest of the line after marker, once it has been printed after from.
  std::string answer(std::string_view marker, std::size_t from) {
    std::size_t at = std::string::npos;
    std::size_t end = std::string::npos;
    session_.wait_for(
        [&](const std::string& out) {
          at = out.find(marker, from);
          end = at == std::string::npos ? at : out.find(kLineEnd, at);
          return end != std::string::npos;
        },
        10s);
    if (end == std::string::npos) {
      return "";
    }
    return session_.output().substr(at + marker.size(), end - at - marker.size());
  }

  // Starts the game in the foreground and waits for its prompt.
  void run_game() {
    ASSERT_TRUE(session_.type(std::string(YUMBLE_BINARY) + "\n"));
    ASSERT_TRUE(session_.wait_for(kPrompt, 5s)) << "no prompt; output:\n" << output();
  }

  // Answers the prompt and waits until the first pass after the answer is whole.
  void answer_prompt(std::string_view line) {
    const std::size_t from = session_.output().size();
    ASSERT_TRUE(session_.type(line));
    ASSERT_TRUE(wait_for_whole_passes(session_, 1, 15s, from)) << "after the answer";
  }

  // Presses Ctrl-Z and waits for the shell to report the job stopped. Returns where the
  // output stood when the key was pressed.
  std::size_t suspend() {
    const std::size_t from = session_.output().size();
    EXPECT_TRUE(session_.type("\x1a"));
    EXPECT_TRUE(session_.wait_for("Stopped", 5s, from)) << "the game did not stop; output:\n"
                                                        << output();
    return from;
  }

  // While the game is stopped, the shell sees the modes it had before the game started.
  void expect_modes_as_found() {
    EXPECT_EQ(shell_modes(), found_);
    const std::optional<termios> now = session_.termios_now();
    ASSERT_TRUE(now);
    EXPECT_EQ(termios_difference(session_.termios_before(), *now), "");
  }

  std::size_t resume() {
    const std::size_t from = session_.output().size();
    EXPECT_TRUE(session_.type("fg\n"));
    return from;
  }

  // Ends the game with Ctrl-C, waits for way_out, what the game writes as it goes, and checks
  // that the passes after from were whole up to it and that it followed the last one at once;
  // then checks the game's status and the modes through the shell.
  void interrupt_and_check(std::size_t from, std::string_view way_out) {
    const std::size_t pressed = session_.output().size();
    ASSERT_TRUE(session_.type("\x03"));
    ASSERT_TRUE(session_.wait_for(way_out, 5s, pressed)) << "no way out after Ctrl-C:\n"
                                                         << output();
    const std::size_t left = session_.output().find(way_out, pressed) + way_out.size();
    EXPECT_TRUE(left_after_whole_pass(from, left, way_out));
    // Keys typed before the shell prompts again could still reach the game on its way out.
    ASSERT_TRUE(session_.wait_for("$ ", 5s, left)) << "no shell prompt after the game:\n"
                                                   << output();
    const std::size_t asked = session_.output().size();
    ASSERT_TRUE(session_.type("echo \"S\"\"TATUS=$?\"\n"));
    EXPECT_EQ(answer("STATUS=", asked), "130");
    EXPECT_EQ(shell_modes(), found_);
    ASSERT_TRUE(session_.type("exit\n"));
    const std::optional<int> status = session_.wait_exit(5s);
    ASSERT_TRUE(status) << "the shell did not exit; output:\n" << output();
  }

  // The passes from `from` up to `until` are whole and alone, but for the last, which way_out
  // follows at once.
  testing::AssertionResult left_after_whole_pass(std::size_t from,
                                                 std::size_t until,
                                                 std::string_view way_out) const {
    const std::string_view upto = std::string_view(session_.output()).substr(0, until);
    const testing::AssertionResult well_formed = passes_are_well_formed(upto, from);
    if (!well_formed) {
      return well_formed;
    }
    const std::vector<Pass> passes = split_passes(upto, from);
    if (passes.empty() || !passes.back().whole) {
      return testing::AssertionFailure() << "no whole pass before the way out:\n"
                                         << printable(upto.substr(from));
    }
    if (passes.back().after.substr(0, way_out.size()) != way_out) {
      return testing::AssertionFailure()
             << "the last pass is followed by \"" << printable(passes.back().after)
             << "\" instead of \"" << printable(way_out) << "\"";
    }
    return testing::AssertionSuccess();
  }

  std::string output() const { return printable(session_.output()); }

  PtySession session_;
  std::string found_;
};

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
