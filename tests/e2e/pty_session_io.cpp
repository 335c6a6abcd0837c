// What a test does with the running program of a PtySession: types into its terminal, signals it,
// resizes, stalls, fills or hangs up the terminal, and reads the program's output as it arrives
// while it waits for text, for a time, or for the program's end.

#include "tests/e2e/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "tests/e2e/pty_text.h"

namespace e2e {
namespace {

// Never negative, because poll takes a negative timeout as waiting forever. The cast drops
// fractions: with 0.4 ms left this gives 0, and the caller's loop then polls without waiting until
// the deadline passes.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

}  // namespace

// A write may take only part of the bytes, so each turn drops what was accepted and sends the
// rest. On failure, the part already sent stays typed.
bool PtySession::type(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      error_ = errno_text("write to master");
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool PtySession::send_signal(int sig) {
  // Once status_ is set the child has been reaped and its pid may be reused, so no signal goes out
  // after that.
  if (pid_ <= 0 || status_ || kill(pid_, sig) < 0) {
    error_ = status_ ? "the program has ended" : errno_text("kill");
    return false;
  }
  return true;
}

bool PtySession::resize(unsigned short rows, unsigned short cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (master_ < 0 || ioctl(master_, TIOCSWINSZ, &size) < 0) {
    error_ = errno_text("resize");
    return false;
  }
  // The stored size follows only after the terminal took the new one.
  rows_ = rows;
  cols_ = cols;
  return true;
}

void PtySession::close_master() {
  if (master_ >= 0) {
    close(master_);
    // The -1 sends read_some, resize and foreground_group down their closed paths, and keeps the
    // destructor from closing the number again.
    master_ = -1;
  }
}

bool PtySession::stop_output() {
  if (slave_ < 0 || tcflow(slave_, TCOOFF) < 0) {
    error_ = errno_text("tcflow TCOOFF");
    return false;
  }
  return true;
}

std::size_t PtySession::fill_output() {
  // A descriptor of its own: O_NONBLOCK on the parent's slave would reach the program through
  // the open file description that they share.
  const char* name = slave_ >= 0 ? ttyname(slave_) : nullptr;
  // Without O_NONBLOCK the last write would block for good, since nothing reads the master
  // meanwhile. O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  const int fd = name ? open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd < 0) {
    error_ = errno_text("open the slave to fill it");
    return 0;
  }
  std::size_t filled = 0;
  const std::string block(512, 'x');
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // A full terminal ends the loop with EAGAIN, which is the expected outcome; another error
  // discards the count.
  if (errno != EAGAIN && errno != EWOULDBLOCK) {
    error_ = errno_text("fill the terminal's output");
    filled = 0;
  }
  close(fd);
  return filled;
}

bool PtySession::start_output() {
  if (slave_ < 0 || tcflow(slave_, TCOON) < 0) {
    error_ = errno_text("tcflow TCOON");
    return false;
  }
  return true;
}

pid_t PtySession::foreground_group() const {
  return master_ >= 0 ? tcgetpgrp(master_) : -1;
}

bool PtySession::read_some(int timeout_ms) {
  if (master_ < 0) {
    // Nothing to read any more; wait out the time so that callers polling in a loop do not spin.
    poll(nullptr, 0, timeout_ms);
    return false;
  }
  pollfd pfd{master_, POLLIN, 0};
  const int ready = poll(&pfd, 1, timeout_ms);
  if (ready <= 0 || (pfd.revents & POLLIN) == 0) {
    return false;
  }
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) {
    return false;
  }
  // Recorded before the append, so the size is the offset of the chunk's first byte: with 10 bytes
  // kept, the new chunk starts at 10. Empty reads never get here, so offsets strictly increase, as
  // arrival_time's binary search needs.
  chunks_.emplace_back(output_.size(), Clock::now());
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::wait_for(std::string_view needle,
                          std::chrono::milliseconds timeout,
                          std::size_t from) {
  return wait_for(
      [&](const std::string& out) {
        // Searches all the kept output from that offset, so a needle split over two chunks is
        // still found.
        return out.size() >= from && out.find(needle, from) != std::string::npos;
      },
      timeout);
}

bool PtySession::wait_for(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The condition comes before the deadline check, so a zero timeout still tests once and output
  // from the last read counts.
  while (!done(output_)) {
    if (Clock::now() >= deadline) {
      return false;
    }
    // The 50 ms cap has done checked again even when the terminal is silent, for conditions that
    // depend on something else, such as the foreground group.
    read_some(std::min(milliseconds_until(deadline), 50));
  }
  return true;
}

void PtySession::pump(std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    read_some(std::min(milliseconds_until(deadline), 50));
  }
}

void PtySession::reap(int status, bool reading) {
  // Set before draining, so running() is already false; the modes are taken last.
  status_ = status;
  // What the program wrote before it ended is still queued on the master; take all of it.
  while (reading && read_some(50)) {
  }
  after_ = termios_now();
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  return wait_child(timeout, true);
}

std::optional<int> PtySession::wait_exit_without_reading(std::chrono::milliseconds timeout) {
  return wait_child(timeout, false);
}

std::optional<int> PtySession::wait_child(std::chrono::milliseconds timeout, bool reading) {
  // A child can be reaped only once, so later calls return the stored status; before start there
  // is none.
  if (status_ || child_ <= 0) {
    return status_;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Waits for child_, not pid_: under a session leader the program is the leader's child, not
    // this process's.
    const pid_t r = waitpid(child_, &status, WNOHANG);
    if (r == child_) {
      reap(status, reading);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      error_ = errno_text("waitpid");
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    // The child's exit does not wake poll, so the 20 ms cap limits how late it is noticed.
    const int wait_ms = std::min(milliseconds_until(deadline), 20);
    if (reading) {
      read_some(wait_ms);
    } else {
      poll(nullptr, 0, wait_ms);
    }
  }
}

Clock::time_point PtySession::arrival_time(std::size_t offset) const {
  // Finds the first chunk starting beyond offset; the one before it holds the byte. With chunks at
  // 0 and 10, offset 9 gives the first and 10 or 15 the second. With no chunks, the start time is
  // returned.
  auto after = std::upper_bound(
      chunks_.begin(), chunks_.end(), offset,
      [](std::size_t value, const std::pair<std::size_t, Clock::time_point>& chunk) {
        return value < chunk.first;
      });
  if (after == chunks_.begin()) {
    return started_;
  }
  return std::prev(after)->second;
}

std::optional<termios> PtySession::termios_now() const {
  termios now{};
  // A refusal yields nothing, so termios_after() can be empty although the exit status is known.
  if (slave_ < 0 || tcgetattr(slave_, &now) < 0) {
    return std::nullopt;
  }
  return now;
}

}  // namespace e2e
