#pragma once

// What the end-to-end tests of the game's terminal share: a fixture that plays the game in a
// pseudo-terminal or starts it with its output piped away, the ways out of the game that several
// themes end it by, pipes and descriptors that close with them, and a check that the game's
// output ends on its way out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"

namespace e2e {

// The game has ended, its last pass is whole, and only `way_out` follows it; every pass before
// it is whole and alone.
testing::AssertionResult ends_with_way_out(std::string_view out,
                                           std::string_view way_out,
                                           std::string_view line_end = kLineEnd);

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
                  std::chrono::milliseconds timeout) const;
  // Reads into out until the write end is closed everywhere (true) or timeout passes.
  bool read_to_end(std::string& out, std::chrono::milliseconds timeout) const;
  // Reads into out until it holds text or timeout passes.
  bool read_until(std::string& out, std::string_view text, std::chrono::milliseconds timeout) const;

 private:
  // Waits until deadline for the pipe to be readable and appends one read to out: how many bytes
  // came (0 at the pipe's end or on a failed read), or nothing when the deadline passed first.
  std::optional<std::size_t> read_some(std::string& out, Clock::time_point deadline) const;
};

class TerminalTest : public GameSessionTest {
 protected:
  // Answers the prompt and waits until the first pass is whole, with the terminal in raw mode.
  void play(std::string_view answer);

  // Starts the game with its standard output going into pipe, and reads the pipe into piped
  // until the prompt has come.
  void launch_into(Pipe& pipe, std::string& piped);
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

// A way out of the game: the cases of WayOutTest, which the deadly signals add cases to.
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

}  // namespace e2e
