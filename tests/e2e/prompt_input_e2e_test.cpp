// Feeds the real game input that it must cope with (a piped answer, an endless or an overlong
// line at the prompt, keyboard junk in play) and checks that it takes what it can use and plays
// on: without spinning, growing, or touching the modes of a terminal it does not read, and
// without the junk reaching the screen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "movers/movers.h"
#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/terminal_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A spinning process burns a whole second of CPU each second; an idle game needs a few ticks.
constexpr double kIdleCpuShare = 0.05;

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

TEST_F(TerminalTest, PipedAnswerPlaysOnWithOnlyTheEchoOffAndWithoutSpinning) {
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
  // Typed on the terminal, which the game shows its screen on but does not read: nothing of it
  // may land on the game's screen.
  const std::size_t typed_from = session_.output().size();
  ASSERT_TRUE(session_.type("abc\x1b[D"));

  // The modes are read again and again while the game plays on without its input: the echo
  // is off, and nothing else has changed.
  termios quiet = session_.termios_before();
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  std::string changed;
  while (whole_passes(session_.output()).size() < 5 && cpu.elapsed() < 20s) {
    session_.pump(200ms);
    const std::optional<termios> now = session_.termios_now();
    ASSERT_TRUE(now);
    if (changed.empty()) {
      changed = termios_difference(quiet, *now);
    }
  }
  EXPECT_EQ(changed, "") << "the game changed more than the echo of a terminal it does not read";
  const std::string after_typing = session_.output().substr(typed_from);
  EXPECT_EQ(after_typing.find("abc"), std::string::npos) << output();
  EXPECT_EQ(after_typing.find("^["), std::string::npos) << output();
  ASSERT_TRUE(session_.running()) << "the game ended when its input did; output:\n" << output();
  EXPECT_TRUE(cpu.idle()) << "in play without input";

  const std::string& out = session_.output();
  const std::vector<Pass> passes = whole_passes(out);
  ASSERT_GE(passes.size(), 5u) << output();
  // Only the colours with the taking of the screen and the prompt (with no echo of the piped
  // answer) come before the first pass.
  EXPECT_EQ(printable(out.substr(0, passes.front().at)),
            printable(std::string(kTakeScreen) + std::string(kPrompt)));
  EXPECT_TRUE(passes_are_well_formed(out));
  // A tick's sleep between passes: a loaded machine can only make them look slower.
  const auto span =
      session_.arrival_time(passes.back().at) - session_.arrival_time(passes.front().at);
  EXPECT_GE(span / static_cast<int>(passes.size() - 1), kTickAtLeast);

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

TEST_F(TerminalTest, AFloodWithoutALineEndIsReadToItsEndAtOnce) {
  // 64 MiB with no line end, then the end of input: no answer came, so the game ends with
  // status 1 once it has read it all. Read a byte at a time this took minutes; in blocks it is
  // a fraction of a second, and the time allowed is far more than a loaded machine needs.
  constexpr std::size_t kFlood = 64u << 20;
  Pipe pipe;
  ASSERT_GE(pipe.write_end, 0);
  session_.redirect(STDIN_FILENO, pipe.read_end);
  ASSERT_NO_FATAL_FAILURE(launch());
  pipe.close_read();
  std::thread writer([&pipe] {
    // A game that has gone breaks the pipe: the write fails instead of killing the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const std::string block(1u << 16, 'x');
    for (std::size_t sent = 0; sent < kFlood;) {
      const ssize_t n = write(pipe.write_end, block.data(), block.size());
      if (n <= 0) {
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    pipe.close_write();
  });
  const std::optional<int> status = session_.wait_exit(30s);
  if (!status) {
    ASSERT_TRUE(session_.send_signal(SIGKILL));
  }
  writer.join();
  ASSERT_TRUE(status) << "the game still reads its flood after 30 s";
  EXPECT_TRUE(exited_with(*status, 1)) << describe_wait_status(*status);
  // The flood is one overlong line, cut by the end of input: a wrong answer, so the prompt
  // comes once more, and then the end.
  EXPECT_EQ(count(session_.output(), kPrompt), 2u) << output();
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

}  // namespace
}  // namespace e2e
