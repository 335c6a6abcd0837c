// The console layer on POSIX terminals: escape sequences for the screen, termios for the
// keyboard, and signal handlers that put the terminal back whatever way the game ends.

#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <deque>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/sequences.h"

namespace console {
namespace {

constexpr int input_fd = STDIN_FILENO;
constexpr int output_fd = STDOUT_FILENO;

// The keyboard modes found at start and the game's raw modes; both set once, before
// raw_mode_on is first set, and never changed after.
struct termios found_modes;
struct termios raw_modes;
// What restore() still has to undo. Atomic and lock-free, so a signal handler may test them.
std::atomic<bool> raw_mode_on{false};
std::atomic<bool> colours_on{false};
// Set once, before the keyboard thread starts.
bool keyboard_is_terminal = false;

// The prompt waiting for its answer, shown again when the game comes back from a suspension.
std::string_view open_prompt;
std::atomic<bool> resumed{false};

// Writes a constant from a signal handler or on the way out; nothing more can be done if the
// terminal refuses it.
void write_raw(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(output_fd, text, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Called from the handler of sig: the signal is blocked while the handler runs, so once it
// returns the signal is taken again with its default action (the game ends or stops there), as
// if it had never been caught. This also holds where a sanitizer delays handlers.
void take_default_action_on_return(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: put the terminal back, then die of the signal as if it had
// not been caught, so the shell sees the usual status. Only async-signal-safe calls here.
void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  restore();
  take_default_action_on_return(sig);
  errno = saved_errno;
}

// What a Ctrl-Z found on, so that fg can put it back; set by the stop handler, taken by the
// continue handler.
std::atomic<bool> stopped_by_us{false};
std::atomic<bool> raw_before_stop{false};
std::atomic<bool> colours_before_stop{false};

// Ctrl-Z: the shell gets its terminal back as it was before the game stops.
void on_stop_signal(int sig) {
  const int saved_errno = errno;
  raw_before_stop = raw_mode_on.load();
  colours_before_stop = colours_on.load();
  restore();
  stopped_by_us = true;
  take_default_action_on_return(sig);
  errno = saved_errno;
}

void install_stop_handler() {
  struct sigaction stop = {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, nullptr);
}

// fg after a Ctrl-Z: raw mode and the colours come back, and the next pass draws a whole frame
// anyway. A SIGCONT after any other stop finds the terminal as the game left it.
void on_continue_signal(int /*sig*/) {
  if (!stopped_by_us.exchange(false)) {
    return;
  }
  const int saved_errno = errno;
  install_stop_handler();
  if (colours_before_stop) {
    colours_on = true;
    write_raw(sequences::colours, sizeof sequences::colours - 1);
  }
  if (raw_before_stop) {
    raw_mode_on = true;
    ::tcsetattr(input_fd, TCSAFLUSH, &raw_modes);
  }
  resumed = true;
  errno = saved_errno;
}

bool wait_readable(int timeout_ms) {
  struct pollfd p = {input_fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n >= 0) {
      return n > 0;
    }
    if (errno != EINTR) {
      return true;  // let the read that follows report the failure
    }
  }
}

// True when a failed read should be tried again: a signal cut it short, or someone else made
// standard input non-blocking and nothing has come yet (then this waits until something has).
bool read_again(ssize_t result) {
  if (result >= 0) {
    return false;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    wait_readable(-1);
    return true;
  }
  return errno == EINTR;
}

}  // namespace

void set_colours() {
  colours_on = true;
  write_raw(sequences::colours, sizeof sequences::colours - 1);
}

std::string_view clear_sequence() {
  return sequences::clear;
}

bool write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(output_fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone else made the terminal non-blocking; wait until it takes more.
      struct pollfd p = {output_fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

bool show_prompt(std::string_view text) {
  open_prompt = text;
  return write_all(text);
}

bool read_line(std::string& line) {
  // One byte at a time: what follows the line stays unread for the keyboard.
  line.clear();
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(input_fd, &c, 1);
    if (read_again(n)) {
      if (resumed.exchange(false) && !write_all(open_prompt)) {
        return false;
      }
      continue;
    }
    if (n <= 0) {
      return !line.empty();
    }
    if (c == '\n') {
      return true;
    }
    line += c;
  }
}

void enter_raw_mode() {
  if (!::isatty(input_fd) || ::tcgetattr(input_fd, &found_modes) != 0) {
    return;
  }
  keyboard_is_terminal = true;
  raw_modes = found_modes;
  raw_modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  raw_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw_modes.c_cc[VMIN] = 1;
  raw_modes.c_cc[VTIME] = 0;
  raw_mode_on = true;
  ::tcsetattr(input_fd, TCSAFLUSH, &raw_modes);
}

int take_key() {
  // Only the keyboard thread takes keys, so this state is its own.
  static key_decoder decoder;
  static std::deque<int> ready;
  static bool input_gone = false;
  static std::vector<int> codes;

  while (ready.empty()) {
    if (input_gone) {
      return end_of_input;
    }
    codes.clear();
    if (decoder.pending() && !wait_readable(escape_wait_ms)) {
      decoder.flush(codes);
    } else {
      unsigned char bytes[64];
      const ssize_t n = ::read(input_fd, bytes, sizeof bytes);
      if (read_again(n)) {
        continue;
      }
      if (n <= 0) {
        // A terminal that reads nothing has hung up: nobody is left to play.
        if (keyboard_is_terminal) {
          leave(1);
        }
        // The end of a pipe or file: the game goes on without keys.
        input_gone = true;
        decoder.flush(codes);
      }
      for (ssize_t i = 0; i < n; ++i) {
        decoder.feed(bytes[i], codes);
      }
    }
    ready.insert(ready.end(), codes.begin(), codes.end());
  }
  const int code = ready.front();
  ready.pop_front();
  return code;
}

void restore() {
  if (raw_mode_on.exchange(false)) {
    ::tcsetattr(input_fd, TCSAFLUSH, &found_modes);
  }
  if (colours_on.exchange(false)) {
    write_raw(sequences::reset, sizeof sequences::reset - 1);
  }
}

void leave(int status) {
  restore();
  ::_exit(status);
}

void install_signal_handlers() {
  struct sigaction fatal = {};
  fatal.sa_handler = on_fatal_signal;
  sigemptyset(&fatal.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::sigaction(sig, &fatal, nullptr);
  }
  // A closed output shows up as a failed write, which ends the game with the terminal restored.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  install_stop_handler();
  struct sigaction resume = {};
  resume.sa_handler = on_continue_signal;
  sigemptyset(&resume.sa_mask);
  ::sigaction(SIGCONT, &resume, nullptr);
}

void sleep_one_second() {
  struct timespec left = {1, 0};
  // Sleep again on what is left: a signal may cut the sleep short.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace console
