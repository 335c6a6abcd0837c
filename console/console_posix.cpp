// The console layer on POSIX terminals: escape sequences for the screen, termios for the
// keyboard, and signal handlers that put the terminal back whatever way the game ends.

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/output.h"
#include "console/sequences.h"

namespace console {
namespace {

constexpr int input_fd = STDIN_FILENO;
constexpr int output_fd = STDOUT_FILENO;

// Everything the game has changed in the terminal, a bit each. restore() undoes what is set,
// Ctrl-Z takes the whole record and undoes it, fg applies that record again. A new piece of
// terminal state is a bit here, a line in apply() and a line in undo().
enum change : unsigned {
  colours_set = 1u << 0,   // bright cyan on black
  screen_taken = 1u << 1,  // play on the alternate screen
  prompt_shown = 1u << 2,  // a prompt waits for its answer (undone by the line end after it)
  keyboard_raw = 1u << 3,  // keys one by one, unechoed
};
// Lock-free, so that signal handlers may use it. apply() sets each bit before it makes the
// change, so a signal in between undoes no less than was done.
std::atomic<unsigned> changes{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The keyboard modes found at start and the game's raw modes; both set once, before
// keyboard_raw is first set, and never changed after.
struct termios found_modes;
struct termios raw_modes;
// Set once, before the keyboard thread starts.
bool keyboard_is_terminal = false;

// The prompt waiting for its answer, written again on fg; set before prompt_shown.
const char* prompt_text = nullptr;
std::size_t prompt_size = 0;

// The signals that end the game from outside, and those of a crash; both restore the terminal.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The signals that end or suspend the game, and SIGCONT, which brings it back: the ones whose
// handlers must never nest and never run on the keyboard thread.
sigset_t game_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : ending_signals) {
    sigaddset(&set, sig);
  }
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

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

template <std::size_t n>
void write_raw(const char (&text)[n]) {
  write_raw(text, n - 1);
}

// Makes the changes in bits, in the order the game first makes them. Async-signal-safe.
void apply(unsigned bits) {
  if ((bits & colours_set) != 0) {
    changes.fetch_or(colours_set);
    write_raw(sequences::colours);
  }
  if ((bits & screen_taken) != 0) {
    changes.fetch_or(screen_taken);
    write_raw(sequences::own_screen);
  }
  if ((bits & prompt_shown) != 0) {
    changes.fetch_or(prompt_shown);
    write_raw(prompt_text, prompt_size);
  }
  if ((bits & keyboard_raw) != 0) {
    changes.fetch_or(keyboard_raw);
    // TCSANOW: keys typed ahead stay for the game to read.
    ::tcsetattr(input_fd, TCSANOW, &raw_modes);
  }
}

// Undoes the changes in bits, last made first. Async-signal-safe.
void undo(unsigned bits) {
  if ((bits & keyboard_raw) != 0) {
    // TCSAFLUSH: keys typed at the game do not spill into the shell.
    ::tcsetattr(input_fd, TCSAFLUSH, &found_modes);
  }
  if ((bits & screen_taken) != 0) {
    write_raw(sequences::found_screen);
  }
  if ((bits & colours_set) != 0) {
    // Back on the found screen the cursor stands where it stood before play, on a fresh line.
    if ((bits & screen_taken) != 0) {
      write_raw(sequences::reset);
    } else {
      write_raw(sequences::reset_line);
    }
  }
}

// Holds Ctrl-Z and fg off on this thread while it lives, so that a suspension never finds a
// change made but not yet recorded, or recorded but not yet made.
class suspension_held_off {
 public:
  suspension_held_off() {
    sigset_t suspension;
    sigemptyset(&suspension);
    sigaddset(&suspension, SIGTSTP);
    sigaddset(&suspension, SIGCONT);
    ::pthread_sigmask(SIG_BLOCK, &suspension, &previous_);
  }
  ~suspension_held_off() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  suspension_held_off(const suspension_held_off&) = delete;
  suspension_held_off& operator=(const suspension_held_off&) = delete;

 private:
  sigset_t previous_;
};

// Called from the handler of sig: the signal is blocked while the handler runs, so once it
// returns the signal is taken again with its default action (the game ends, dumps core or stops
// there), as if it had never been caught. This also holds where a sanitizer delays handlers.
void take_default_action_on_return(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The signals that end the game, crashes included: put the terminal back, then die of the
// signal as if it had not been caught, so that the shell sees the usual status and a crash still
// leaves its core. Only async-signal-safe calls here.
void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  restore();
  take_default_action_on_return(sig);
  errno = saved_errno;
}

// What a Ctrl-Z found changed, so that fg can put it back; set by the stop handler, taken by
// the continue handler.
std::atomic<unsigned> changes_before_stop{0};
std::atomic<bool> stopped_by_us{false};

// Ctrl-Z: the shell gets its terminal back as it was before the game stops.
void on_stop_signal(int sig) {
  const int saved_errno = errno;
  const unsigned was = changes.exchange(0);
  undo(was);
  changes_before_stop = was;
  stopped_by_us = true;
  take_default_action_on_return(sig);
  errno = saved_errno;
}

// Blocks the other signals the game handles while one of its handlers runs, so that they never
// nest. SIGCONT stays open in the stop handler: the game stops as that handler returns, and fg
// must find the continue handler ready (a sanitizer that runs handlers late would otherwise hold
// it back until the next key).
void catch_signal(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = game_signals();
  if (sig == SIGTSTP) {
    sigdelset(&action.sa_mask, SIGCONT);
  }
  ::sigaction(sig, &action, nullptr);
}

// fg after a Ctrl-Z: everything the stop undid comes back (the next pass then draws a whole
// frame on the game's screen). A SIGCONT after any other stop finds the terminal as the game
// left it.
void on_continue_signal(int /*sig*/) {
  if (!stopped_by_us.exchange(false)) {
    return;
  }
  const int saved_errno = errno;
  catch_signal(SIGTSTP, on_stop_signal);
  apply(changes_before_stop.exchange(0));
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

std::ptrdiff_t shared_output::write_to_platform(const char* bytes, std::size_t size) {
  return ::write(output_fd, bytes, size);
}

void set_colours() {
  const suspension_held_off held;
  apply(colours_set);
}

void take_screen() {
  if (::isatty(output_fd)) {
    const suspension_held_off held;
    apply(screen_taken);
  }
}

bool write_all(std::string_view text) {
  const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
  while (!text.empty()) {
    const std::ptrdiff_t n = shared_output::write_some(text.data(), text.size());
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
  // A Ctrl-Z while the prompt is written waits until it is shown and recorded, so that fg
  // always writes it again.
  const suspension_held_off held;
  prompt_text = text.data();
  prompt_size = text.size();
  const bool written = write_all(text);
  if (written) {
    changes.fetch_or(prompt_shown);
  }
  return written;
}

bool read_line(std::string& line) {
  // One byte at a time: what follows the line stays unread for the keyboard.
  line.clear();
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(input_fd, &c, 1);
    if (read_again(n)) {
      // ThreadSanitizer holds a handler back until the thread's next atomic operation, not
      // until the read below blocks; this load lets fg write the prompt again before it does.
      (void)changes.load();
      continue;
    }
    if (n <= 0 || c == '\n') {
      changes.fetch_and(~unsigned{prompt_shown});
      return n > 0 || !line.empty();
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
  const suspension_held_off held;
  apply(keyboard_raw);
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

void start_detached_thread(void (*fn)()) {
  const sigset_t kept_off = game_signals();
  sigset_t previous;
  // The new thread starts with the mask of the one that makes it.
  ::pthread_sigmask(SIG_BLOCK, &kept_off, &previous);
  std::thread(fn).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void restore() {
  undo(changes.exchange(0));
}

void leave(int status) {
  shared_output::hold_for_good();
  restore();
  ::_exit(status);
}

void install_signal_handlers() {
  for (const int sig : ending_signals) {
    catch_signal(sig, on_fatal_signal);
  }
  for (const int sig : crash_signals) {
    catch_signal(sig, on_fatal_signal);
  }
  // A closed output shows up as a failed write, which ends the game with the terminal restored.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  catch_signal(SIGTSTP, on_stop_signal);
  catch_signal(SIGCONT, on_continue_signal);
}

void sleep_one_second() {
  struct timespec left = {1, 0};
  // Sleep again on what is left: a signal may cut the sleep short.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace console
