// The shared part of the end-to-end tests of the game's terminal: how a pipe is read within a
// deadline, how the fixture brings the game into play or starts it with its output piped, and
// how the end of the game's output is checked for its way out.

#include "tests/e2e/terminal_fixture.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

testing::AssertionResult ends_with_way_out(std::string_view out,
                                           std::string_view way_out,
                                           std::string_view line_end) {
  // The layout check comes first, so a badly drawn pass is reported as such and not as a wrong way
  // out.
  const testing::AssertionResult well_formed = passes_are_well_formed(out, 0, true, line_end);
  if (!well_formed) {
    return well_formed;
  }
  const std::vector<Pass> passes = split_passes(out, 0, line_end);
  // Guards `back()` below, which needs at least one pass.
  if (passes.empty()) {
    return testing::AssertionFailure() << "no pass at all:\n" << printable(out);
  }
  // The match is exact: one byte too many after the last pass fails like a missing one.
  if (passes.back().after != way_out) {
    return testing::AssertionFailure()
           << "after the last pass comes \"" << printable(passes.back().after) << "\" instead of \""
           << printable(way_out) << "\"";
  }
  return testing::AssertionSuccess();
}

// `out` is not cleared, and `done` is tried before any read, so text from an earlier call can
// satisfy it at once. One deadline covers all the reads; a slow trickle of bytes cannot extend it.
bool Pipe::read_until(std::string& out,
                      const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (!done(out)) {
    const std::optional<std::size_t> n = read_some(out, deadline);
    if (!n) {
      return false;
    }
    // Looping on here would spin, since a read at the pipe's end returns 0 immediately.
    if (*n == 0) {
      return done(out);
    }
  }
  return true;
}

bool Pipe::read_to_end(std::string& out, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::optional<std::size_t> n = read_some(out, deadline);
    if (!n || *n == 0) {
      return n.has_value();
    }
  }
}

bool Pipe::read_until(std::string& out,
                      std::string_view text,
                      std::chrono::milliseconds timeout) const {
  // The search covers all of `out`, so a text split between two reads is still found.
  return read_until(
      out, [text](const std::string& got) { return got.find(text) != std::string::npos; }, timeout);
}

std::optional<std::size_t> Pipe::read_some(std::string& out, Clock::time_point deadline) const {
  for (;;) {
    // The cast drops fractions: 0.6 ms left becomes 0 and counts as passed. Stopping at 0 also
    // keeps a negative timeout, which means wait forever, from `poll`.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      return std::nullopt;
    }
    pollfd pfd{read_end, POLLIN, 0};
    // A timeout or an interrupting signal leads back to the deadline check, which works out the
    // time left anew.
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

void TerminalTest::play(std::string_view answer) {
  // Taken before typing, so that only passes drawn after the answer count.
  const std::size_t from = session_.output().size();
  ASSERT_TRUE(session_.type(answer));
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(1, from));
  const std::optional<termios> now = session_.termios_now();
  ASSERT_TRUE(now);
  ASSERT_TRUE(is_raw(*now)) << "in play the terminal should be raw: "
                            << termios_difference(session_.termios_before(), *now);
}

void TerminalTest::launch_into(Pipe& pipe, std::string& piped) {
  ASSERT_GE(pipe.write_end, 0);
  session_.redirect(STDOUT_FILENO, pipe.write_end);
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  // This process's copy must close, or the pipe would never reach its end when the game exits. It
  // can close only after the start, which hands it to the game.
  pipe.close_write();
  ASSERT_TRUE(pipe.read_until(piped, kPrompt, 5s)) << printable(piped);
}

}  // namespace e2e
