// Ends, suspends and starves the real game in every way a terminal session can, and checks that
// the terminal is left as the game found it and that the game never spins or writes into the void.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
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

// One pass of the main loop after its clear: the board and its score line, or the lose screen.
struct Pass {
  std::vector<std::string> rows;  // empty on the lose screen
  std::string tail;               // whatever follows the score
};

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    ++at;
  }
  return at;
}

// The game ends its lines with "\n"; a terminal hands them over as line_end, a pipe as they are.
std::optional<Pass> parse_pass(std::string_view body, std::string_view line_end = kLineEnd) {
  Pass pass;
  const std::string lose = "You lose" + std::string(line_end) + " Score : ";
  const std::string press = std::string(line_end) + "Press any key to reset game...";
  std::size_t at = 0;
  if (body.substr(0, lose.size()) == lose) {
    const std::size_t end = skip_digits(body, lose.size());
    if (end == lose.size() || body.substr(end, press.size()) != press) {
      return std::nullopt;
    }
    at = end + press.size();
  } else {
    for (int r = 0; r < kRows; ++r) {
      const std::string_view row = body.substr(at, kCols);
      if (row.size() != kCols || row.find_first_not_of(kCells) != std::string_view::npos ||
          body.substr(at + kCols, line_end.size()) != line_end) {
        return std::nullopt;
      }
      pass.rows.emplace_back(row);
      at += kCols + line_end.size();
    }
    constexpr std::string_view kScore = "Score: ";
    if (body.substr(at, kScore.size()) != kScore) {
      return std::nullopt;
    }
    const std::size_t end = skip_digits(body, at + kScore.size());
    if (end == at + kScore.size()) {
      return std::nullopt;
    }
    at = end;
  }
  pass.tail = std::string(body.substr(at));
  return pass;
}

// The first pass from `from` on has come whole, up to its score at least.
bool first_pass_is_whole(std::string_view out,
                         std::size_t from = 0,
                         std::string_view line_end = kLineEnd) {
  const std::vector<PassText> passes = split_passes(out, from);
  return !passes.empty() && parse_pass(passes.front().body, line_end);
}

// Every pass from `from` on that the next one has closed is whole, with nothing after its score.
testing::AssertionResult closed_passes_are_whole(std::string_view out, std::size_t from = 0) {
  const std::vector<PassText> passes = split_passes(out, from);
  for (std::size_t i = 0; i + 1 < passes.size(); ++i) {
    const std::optional<Pass> pass = parse_pass(passes[i].body);
    if (!pass || !pass->tail.empty()) {
      return testing::AssertionFailure() << "pass " << i << " is not a whole pass alone:\n"
                                         << printable(passes[i].body);
    }
  }
  return testing::AssertionSuccess();
}

// The last pass is whole and only the reset and a line end follow its score.
testing::AssertionResult ends_with_reset_after_whole_pass(std::string_view out) {
  const std::vector<PassText> passes = split_passes(out);
  if (passes.empty()) {
    return testing::AssertionFailure() << "no pass at all:\n" << printable(out);
  }
  const std::optional<Pass> last = parse_pass(passes.back().body);
  if (!last) {
    return testing::AssertionFailure() << "the last pass is not whole:\n"
                                       << printable(passes.back().body);
  }
  if (last->tail != kResetLine) {
    return testing::AssertionFailure() << "after the last score comes \"" << printable(last->tail)
                                       << "\" instead of \"" << printable(kResetLine) << "\"";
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
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) {
        return false;
      }
      pollfd pfd{read_end, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(read_end, buffer, sizeof buffer);
      if (n <= 0) {
        return done(out);
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads into out until it holds text or timeout passes.
  bool read_until(std::string& out,
                  std::string_view text,
                  std::chrono::milliseconds timeout) const {
    return read_until(
        out, [text](const std::string& got) { return got.find(text) != std::string::npos; },
        timeout);
  }
};

class TerminalTest : public GameSessionTest {
 protected:
  // Answers the prompt and waits until the first pass is out, with the terminal in raw mode.
  void play(std::string_view answer) {
    const std::size_t from = session_.output().size();
    ASSERT_TRUE(session_.type(answer));
    ASSERT_TRUE(session_.wait_for(
        [&](const std::string& out) { return first_pass_is_whole(out, from); }, 6s))
        << "no whole pass after the answer; output:\n"
        << output();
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

// A case of a parameterised test; its name ends the test's name and stands for the case in
// failure messages.
struct NamedCase {
  const char* name;
};

std::ostream& operator<<(std::ostream& out, const NamedCase& param) {
  return out << param.name;
}

struct FatalSignal : NamedCase {
  int sig;
  // What the person types to send it; empty when another process sends it.
  std::string_view key;
};

class FatalSignalTest : public TerminalTest, public testing::WithParamInterface<FatalSignal> {};

TEST_P(FatalSignalTest, InPlayPutsTheTerminalBackAndDiesOfTheSignal) {
  const FatalSignal& param = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("3\r"));
  const std::size_t clears = count(session_.output(), kClear);

  if (param.key.empty()) {
    ASSERT_TRUE(session_.send_signal(param.sig)) << session_.error();
  } else {
    ASSERT_TRUE(session_.type(param.key));
  }
  const Clock::time_point sent = Clock::now();
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, param.name, died_of, param.sig));
  EXPECT_LT(Clock::now() - sent, 2s);
  EXPECT_LE(count(session_.output(), kClear), clears + 1) << "passes went on after the signal";
  EXPECT_TRUE(ends_with_reset_after_whole_pass(session_.output()));
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         FatalSignalTest,
                         testing::Values(FatalSignal{{"CtrlC"}, SIGINT, "\x03"},
                                         FatalSignal{{"CtrlBackslash"}, SIGQUIT, "\x1c"},
                                         FatalSignal{{"Sigterm"}, SIGTERM, ""},
                                         FatalSignal{{"Sighup"}, SIGHUP, ""}),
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
      ASSERT_TRUE(pipe.read_until(piped, kClear, 6s)) << printable(piped);
    }
  }
  session_.close_master();
  const std::optional<int> status = session_.wait_exit(2s);
  ASSERT_TRUE(status) << "still running 2 s after the terminal went away";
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
  ASSERT_TRUE(pipe.read_until(
      piped, [](const std::string& out) { return first_pass_is_whole(out, 0, "\n"); }, 6s))
      << printable(piped);
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  ASSERT_TRUE(is_raw(*playing));

  pipe.close_read();
  ASSERT_NO_FATAL_FAILURE(expect_end(3s, "its output pipe broke", exited_with, 1));
  // The terminal shows only the echo of the answer: no error, no frame.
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
  EXPECT_EQ(session_.output(),
            std::string(kColours) + std::string(kPrompt) + std::string(kResetLine))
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

  ASSERT_TRUE(session_.wait_for(kClear, 5s)) << "no pass; output:\n" << output();
  const CpuWindow cpu(session_.pid());
  ASSERT_TRUE(cpu.started());

  // The modes are read again and again while the game plays on without its input.
  std::string changed;
  while (closed_passes(session_.output()) < 5 && cpu.elapsed() < 10s) {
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
  ASSERT_GE(closed_passes(out), 5u) << output();
  ASSERT_EQ(out.find(kClear), kColours.size() + kPrompt.size())
      << "only the colours and the prompt may come before the first pass:\n"
      << output();
  EXPECT_EQ(out.substr(0, kColours.size() + kPrompt.size()),
            std::string(kColours) + std::string(kPrompt));
  EXPECT_TRUE(closed_passes_are_whole(out));
  const std::size_t first = out.find(kClear);
  const std::size_t last = out.rfind(kClear);
  const auto per_pass = (session_.arrival_time(last) - session_.arrival_time(first)) /
                        static_cast<int>(count(out, kClear) - 1);
  EXPECT_GE(per_pass, 800ms);
  EXPECT_LE(per_pass, 1500ms);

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

  EXPECT_TRUE(session_.wait_for(
      [&](const std::string& out) { return closed_passes(out, typed_at) >= 3; }, 6s))
      << "the passes stopped after the junk; output:\n"
      << output();
  ASSERT_TRUE(session_.running()) << output();
  EXPECT_TRUE(cpu.idle()) << "after the junk";
  // Nothing of the junk reaches the screen: only whole passes follow one another.
  EXPECT_TRUE(closed_passes_are_whole(session_.output()));
  const std::optional<termios> after_junk = session_.termios_now();
  ASSERT_TRUE(after_junk);
  EXPECT_EQ(termios_difference(*raw, *after_junk), "");

  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));
  EXPECT_TRUE(ends_with_reset_after_whole_pass(session_.output()));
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
        5s);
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

  // Ends the game with Ctrl-C, then checks its status and the modes through the shell.
  void interrupt_and_check() {
    const std::size_t from = session_.output().size();
    ASSERT_TRUE(session_.type("\x03"));
    ASSERT_TRUE(session_.wait_for(kResetLine, 5s, from)) << "no reset after Ctrl-C:\n" << output();
    // The shell takes the keyboard back only once the game has gone.
    session_.pump(300ms);
    const std::size_t asked = session_.output().size();
    ASSERT_TRUE(session_.type("echo \"S\"\"TATUS=$?\"\n"));
    EXPECT_EQ(answer("STATUS=", asked), "130");
    EXPECT_EQ(shell_modes(), found_);
    ASSERT_TRUE(session_.type("exit\n"));
    const std::optional<int> status = session_.wait_exit(5s);
    ASSERT_TRUE(status) << "the shell did not exit; output:\n" << output();
  }

  std::string output() const { return printable(session_.output()); }

  PtySession session_;
  std::string found_;
};

TEST_F(ShellTest, CtrlZInPlayHandsTheShellItsModesAndFgResumesRawPlay) {
  ASSERT_NO_FATAL_FAILURE(run_game());
  const std::size_t answered = session_.output().size();
  ASSERT_TRUE(session_.type("1\n"));
  ASSERT_TRUE(session_.wait_for(
      [&](const std::string& out) { return closed_passes(out, answered) >= 1; }, 6s))
      << output();
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  ASSERT_TRUE(is_raw(*playing));

  const std::size_t pressed = suspend();
  const std::string& out = session_.output();
  const std::size_t stopped = out.find("Stopped", pressed);
  ASSERT_NE(stopped, std::string::npos);
  const std::size_t last_clear = out.rfind(kClear, stopped);
  ASSERT_NE(last_clear, std::string::npos);
  const std::string_view last_pass = std::string_view(out).substr(
      last_clear + kClear.size(), stopped - last_clear - kClear.size());
  const std::optional<Pass> pass = parse_pass(last_pass);
  ASSERT_TRUE(pass) << printable(last_pass);
  EXPECT_EQ(pass->tail.substr(0, kResetLine.size()), kResetLine)
      << "the colours must be reset on a fresh line before the game stops: "
      << printable(pass->tail);
  ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());
  session_.pump(1200ms);
  EXPECT_EQ(count(out, kClear, pressed), 0u) << "passes were drawn while stopped";

  const std::size_t resumed = resume();
  ASSERT_TRUE(
      session_.wait_for([&](const std::string& o) { return first_pass_is_whole(o, resumed); }, 5s))
      << "no whole pass after fg; output:\n"
      << output();
  const std::size_t colours = out.find(kColours, resumed);
  EXPECT_LT(colours, out.find(kClear, resumed)) << "the colours must come back before the pass";
  const std::optional<termios> back = session_.termios_now();
  ASSERT_TRUE(back);
  EXPECT_EQ(termios_difference(*playing, *back), "") << "raw mode did not come back";

  // An arrow reaches the game as soon as it is typed: the player turns left and runs.
  const std::size_t steered = out.size();
  ASSERT_TRUE(session_.type("\x1b[D"));
  EXPECT_TRUE(session_.wait_for(
      [&](const std::string& o) {
        const std::vector<PassText> passes = split_passes(o, steered);
        return std::any_of(passes.begin(), passes.end(), [](const PassText& text) {
          const std::optional<Pass> p = parse_pass(text.body);
          if (!p || p->rows.empty()) {
            return false;
          }
          const std::size_t col = p->rows[kStartRow].find('>');
          return col != std::string::npos && col < static_cast<std::size_t>(kStartCol);
        });
      },
      6s))
      << "the left arrow did not steer after fg; output:\n"
      << output();
  EXPECT_TRUE(closed_passes_are_whole(out, resumed));

  ASSERT_NO_FATAL_FAILURE(interrupt_and_check());
}

TEST_F(ShellTest, CtrlZAtThePromptResumesAtThePrompt) {
  ASSERT_NO_FATAL_FAILURE(run_game());
  const std::size_t pressed = suspend();
  const std::string& out = session_.output();
  const std::size_t reset = out.find(kResetLine, pressed);
  EXPECT_LT(reset, out.find("Stopped", pressed)) << "no reset before the game stopped:\n"
                                                 << output();
  ASSERT_NO_FATAL_FAILURE(expect_modes_as_found());

  const std::size_t resumed = resume();
  ASSERT_TRUE(session_.wait_for(kPrompt, 5s, resumed)) << "the prompt did not come back:\n"
                                                       << output();
  EXPECT_LT(out.find(kColours, resumed), out.find(kPrompt, resumed));
  session_.pump(300ms);
  EXPECT_EQ(count(out, kPrompt), 2u) << output();

  // The prompt still takes its answer, and the game starts.
  const std::size_t answered = out.size();
  ASSERT_TRUE(session_.type("2\n"));
  ASSERT_TRUE(
      session_.wait_for([&](const std::string& o) { return closed_passes(o, answered) >= 1; }, 6s))
      << output();
  ASSERT_NO_FATAL_FAILURE(interrupt_and_check());
}

}  // namespace
}  // namespace e2e
