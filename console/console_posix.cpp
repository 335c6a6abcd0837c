// The console layer on POSIX terminals: escape sequences for the screen, termios for the
// keyboard, and the signals that end, suspend and resume the game.
//
// The terminal belongs to the main thread. A signal's handler only notes that it came (an atomic
// and a byte down a pipe) and returns; the main thread, which waits on that pipe for the next
// tick, then ends, stops or resumes the game in ordinary code, where it may ask whether it is in
// the foreground and cannot be stopped with signals held. Only a crash is handled inside its
// handler, on the thread that crashed.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <deque>
#include <optional>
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

// Where the game's text goes: standard output, or, when that is a terminal, the same terminal
// opened once more for the game alone, non-blocking. A write to a terminal that takes nothing
// then waits in poll, beside the pipe of noted signals, instead of inside write, and the flag is
// not shared with standard output (nor with the shell, which has the terminal open too). Set
// once, before the keyboard thread starts.
int screen_fd = output_fd;
// The terminal whose foreground group decides whether the game may touch it; -1 for none.
int terminal_fd = -1;

// Everything the game has changed in the terminal, a bit each. restore() undoes what is set,
// Ctrl-Z takes the whole record and undoes it, fg applies that record again. A new piece of
// terminal state is a bit here, a line in apply() and a line in undo().
enum change : unsigned {
  colours_set = 1u << 0,   // bright cyan on black
  screen_taken = 1u << 1,  // play on the alternate screen
  prompt_shown = 1u << 2,  // a prompt waits for its answer (undone by the line end after it)
  keyboard_raw = 1u << 3,  // keys one by one, unechoed
};
// Lock-free, so that the crash handler may use it. apply() sets each bit before it makes the
// change, so a crash in between undoes no less than was done.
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

// The signals of a crash: the terminal is restored inside their handler, on the crashing thread.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Every other signal whose default action ends the process, as far as the platform has it.
// SIGKILL cannot be caught; SIGPIPE is ignored, so that a closed output shows up as a failed
// write, which ends the game with status 1.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGXFSZ
    SIGXFSZ,
#endif
#if defined(SIGIO)
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Calls fn for every ending signal, the real-time ones included (their range is known only when
// the program runs).
template <typename Fn>
void for_each_ending_signal(Fn fn) {
  for (const int sig : ending_signals) {
    fn(sig);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    fn(sig);
  }
#endif
}

// The signals that are noted for the main thread: those that end the game, Ctrl-Z, fg and a
// resize. They are kept off every other thread.
sigset_t noted_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending_signal([&set](int sig) { sigaddset(&set, sig); });
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

// What the handlers have noted and the main thread has not yet handled.
std::atomic<int> ending_signal{0};  // the first signal that ends the game
std::atomic<int> job_signal{0};     // SIGTSTP or SIGCONT, whichever came last
std::atomic<bool> keyboard_hung_up{false};
std::atomic<bool> resized{false};       // SIGWINCH: the terminal has a new size
std::atomic<bool> redraw_asked{false};  // Ctrl-L, from the keyboard thread
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The pipe that wakes the main thread when something is noted: written by handlers and the
// keyboard thread, drained by the main thread, which then reads the atomics above. Both ends
// are non-blocking, so a full pipe (a flood of signals) never blocks a handler.
int wake_read = -1;
int wake_write = -1;

void wake_main_thread() {
  if (wake_write >= 0) {
    const char byte = 0;
    const int saved_errno = errno;
    (void)!::write(wake_write, &byte, 1);
    errno = saved_errno;
  }
}

void drain_wake_pipe() {
  char bytes[64];
  while (wake_read >= 0 && ::read(wake_read, bytes, sizeof bytes) > 0) {
  }
}

void on_ending_signal(int sig) {
  int none = 0;
  ending_signal.compare_exchange_strong(none, sig);
  wake_main_thread();
}

void on_job_signal(int sig) {
  job_signal.store(sig);
  wake_main_thread();
}

void on_resize(int /*sig*/) {
  resized.store(true);
  wake_main_thread();
}

// Something that must cut a wait for the terminal short: the game is to end or to stop. A
// continue alone asks for nothing.
bool must_stop_waiting() {
  return ending_signal.load() != 0 || keyboard_hung_up.load() || job_signal.load() == SIGTSTP;
}

// Whether the game may touch its terminal: a process outside the terminal's foreground group
// that changes its modes or drops its output is stopped by the kernel, and one that writes
// there writes on the shell's screen. With no terminal there is nothing to keep from.
// Async-signal-safe.
bool in_foreground() {
  if (terminal_fd < 0) {
    return true;
  }
  const pid_t foreground = ::tcgetpgrp(terminal_fd);
  return foreground < 0 || foreground == ::getpgrp();
}

// How long the way out and a suspension wait, at most, for a terminal that takes no output.
constexpr long terminal_patience_ms = 250;

// The patience of one run of writes on the way out or around a suspension: when it began, and
// whether the terminal's pending output was dropped already.
struct patience {
  struct timespec start {};
  bool dropped = false;
  patience() { ::clock_gettime(CLOCK_MONOTONIC, &start); }
  int ms_left() const {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    return spent < terminal_patience_ms ? static_cast<int>(terminal_patience_ms - spent) : 0;
  }
};

// Writes a constant on the way out, or around a suspension, without ever waiting long: a
// terminal that takes nothing has its pending output dropped once, so that the bytes that give
// the screen back fit, and once the patience is spent the rest is given up. Callers are in the
// foreground, where the kernel lets the game drop the terminal's output. Async-signal-safe.
void write_raw(patience& wait, const char* text, std::size_t size) {
  while (size > 0) {
    // Room first: the descriptor may be a blocking one (a pipe, or a terminal that could not be
    // opened again), and these few bytes fit once it has some.
    struct pollfd p = {screen_fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready == 0 && !wait.dropped && ::isatty(screen_fd)) {
      ::tcflush(screen_fd, TCOFLUSH);
      wait.dropped = true;
      continue;
    }
    if (ready == 0) {
      ready = ::poll(&p, 1, wait.ms_left());
    }
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0 || (p.revents & POLLOUT) == 0) {
      return;
    }
    const ssize_t n = ::write(screen_fd, text, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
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
void write_raw(patience& wait, const char (&text)[n]) {
  write_raw(wait, text, n - 1);
}

// Makes the changes in bits, in the order the game first makes them.
void apply(unsigned bits) {
  patience wait;
  if ((bits & colours_set) != 0) {
    changes.fetch_or(colours_set);
    write_raw(wait, sequences::colours);
  }
  if ((bits & screen_taken) != 0) {
    changes.fetch_or(screen_taken);
    write_raw(wait, sequences::own_screen);
    shared_output::forget_screen();
  }
  if ((bits & prompt_shown) != 0) {
    changes.fetch_or(prompt_shown);
    write_raw(wait, prompt_text, prompt_size);
  }
  if ((bits & keyboard_raw) != 0) {
    changes.fetch_or(keyboard_raw);
    // TCSANOW: keys typed ahead stay for the game to read.
    ::tcsetattr(input_fd, TCSANOW, &raw_modes);
  }
}

// Undoes the changes in bits, last made first. The keyboard's modes come first, so that they
// are back whatever happens to the bytes after them. Async-signal-safe.
void undo(unsigned bits) {
  patience wait;
  if ((bits & keyboard_raw) != 0) {
    // TCSANOW, not TCSAFLUSH, which would wait for a stalled terminal to take its output; the
    // flush that follows keeps the keys typed at the game from spilling into the shell.
    ::tcsetattr(input_fd, TCSANOW, &found_modes);
    ::tcflush(input_fd, TCIFLUSH);
  }
  if ((bits & screen_taken) != 0) {
    write_raw(wait, sequences::found_screen);
  }
  if ((bits & colours_set) != 0) {
    // Back on the found screen the cursor stands where it stood before play, on a fresh line.
    if ((bits & screen_taken) != 0) {
      write_raw(wait, sequences::reset);
    } else {
      write_raw(wait, sequences::reset_line);
    }
  }
}

void set_disposition(int sig, void (*handler)(int), const sigset_t& mask) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  // No SA_RESTART: a signal cuts a blocking call short, so that the main thread gets to it.
  action.sa_flags = 0;
  ::sigaction(sig, &action, nullptr);
}

void set_disposition(int sig, void (*handler)(int)) {
  sigset_t none;
  sigemptyset(&none);
  set_disposition(sig, handler, none);
}

void set_blocked(int how, int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(how, &set, nullptr);
}

// A crash: put the terminal back, then die of the signal as if it had not been caught, so that
// the shell sees the usual status and the crash still leaves its core. The signal is blocked
// while the handler runs, so it is taken again with its default action as the handler returns;
// this also holds where a sanitizer delays handlers. Only async-signal-safe calls here.
void on_crash_signal(int sig) {
  const int saved_errno = errno;
  restore();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  // The signal is blocked here, so raise() returns; the process dies as the handler returns.
  // cppcheck-suppress unreachableCode
  errno = saved_errno;
}

// Dies of sig as if it had never been caught, with the terminal restored first.
[[noreturn]] void die_of(int sig) {
  restore();
  set_disposition(sig, SIG_DFL);
  set_blocked(SIG_UNBLOCK, sig);
  ::raise(sig);
  // Only a signal whose default does not end the process gets here.
  ::_exit(128 + sig);
}

// Stops the process with the default action of sig (SIGTSTP or SIGTTOU), unless a continue
// comes after the stop was asked for: that one must never be lost. The stop is raised while
// blocked, and a SIGCONT sent meanwhile takes a pending stop away (the kernel's rule), so there
// is no moment in which a continue could come too early to count.
void stop_the_process(int sig) {
  struct sigaction previous = {};
  set_blocked(SIG_BLOCK, sig);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, &previous);
  ::raise(sig);
  // The stop is blocked, so raise() returns with it pending.
  // cppcheck-suppress unreachableCode
  if (job_signal.load() == SIGCONT) {
    // A continue came before the stop was raised: drop the stop unseen.
    ::signal(sig, SIG_IGN);
    ::sigaction(sig, &default_action, nullptr);
  }
  // The process stops here, and goes on from here once continued.
  set_blocked(SIG_UNBLOCK, sig);
  set_blocked(SIG_BLOCK, sig);
  ::sigaction(sig, &previous, nullptr);
  set_blocked(SIG_UNBLOCK, sig);
}

// Drops a noted continue, and nothing else: a Ctrl-Z right behind it still counts.
void forget_continue() {
  int seen = SIGCONT;
  job_signal.compare_exchange_strong(seen, 0);
}

// How many times the game has been suspended; only the main thread counts.
unsigned suspensions = 0;

// Waits on the wake-up pipe for at most timeout_ms (-1: without end).
void wait_for_wake(int timeout_ms) {
  struct pollfd p = {wake_read, POLLIN, 0};
  (void)::poll(&p, 1, timeout_ms);
}

// After a continue in the background (bg): the game stays stopped, and touches nothing of its
// terminal, until it is in the foreground again, or something ends it. The short wait covers a
// process group that the kernel does not stop (its shell is gone): it then waits for its end.
void stay_stopped_in_background() {
  for (;;) {
    // Forget the continue that brought the game here, first: one that comes after this look
    // keeps the next stop from happening.
    forget_continue();
    if (in_foreground() || ending_signal.load() != 0 || keyboard_hung_up.load()) {
      return;
    }
    stop_the_process(SIGTTOU);
    if (!in_foreground()) {
      drain_wake_pipe();
      wait_for_wake(100);
    }
  }
}

// Ctrl-Z: the shell gets its terminal back as it was, the game stops, and once it is continued
// in the foreground it takes its terminal again. True when the game's own screen came back and
// must be drawn again.
bool suspend() {
  const unsigned was = in_foreground() ? changes.exchange(0) : 0;
  undo(was);
  ++suspensions;
  stop_the_process(SIGTSTP);
  stay_stopped_in_background();
  if (ending_signal.load() != 0 || keyboard_hung_up.load()) {
    // Put back nothing: the way out follows at once.
    return false;
  }
  apply(was);
  return (was & screen_taken) != 0;
}

// Handles what was noted since the last look. Ends the game, or suspends it; true when the
// game came back from a suspension with its screen to draw again.
bool handle_noted() {
  drain_wake_pipe();
  if (const int sig = ending_signal.load(); sig != 0) {
    die_of(sig);
  }
  if (keyboard_hung_up.load()) {
    leave(1);
  }
  // A continue with no stop before it (kill -CONT, or one right behind a stop, which it
  // cancels) asks for nothing.
  if (job_signal.exchange(0) == SIGTSTP) {
    return suspend();
  }
  return false;
}

// Waits until fd is ready for events, or something noted must be handled: false then.
bool wait_ready(int fd, short events) {
  for (;;) {
    if (must_stop_waiting()) {
      return false;
    }
    struct pollfd p[2] = {{fd, events, 0}, {wake_read, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno != EINTR) {
      return true;  // let the call that follows report the failure
    }
    if (n > 0 && p[0].revents != 0) {
      return true;
    }
    drain_wake_pipe();
  }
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

// Moves fd above the standard descriptors: with standard input or output closed, a new
// descriptor would otherwise take their place and be read or written as them.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// Opens the terminal of standard output once more, for the game alone (see screen_fd).
void open_screen() {
  if (!::isatty(output_fd)) {
    return;
  }
  char name[256] = {};
  if (::ttyname_r(output_fd, name, sizeof name) != 0) {
    return;
  }
  const int fd = above_standard(::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) {
    return;
  }
  struct stat opened {};
  struct stat found {};
  if (::fstat(fd, &opened) == 0 && ::fstat(output_fd, &found) == 0 &&
      opened.st_rdev == found.st_rdev && ::isatty(fd)) {
    screen_fd = fd;
  } else {
    ::close(fd);
  }
}

void open_wake_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) {
    return;
  }
  for (int& fd : fds) {
    fd = above_standard(fd);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  wake_read = fds[0];
  wake_write = fds[1];
}

// The terminal's size as last read; only the main thread reads and writes it.
std::optional<size> last_size;

void read_size() {
  struct winsize w {};
  if (::isatty(output_fd) && ::ioctl(output_fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 &&
      w.ws_row > 0) {
    last_size = size{w.ws_col, w.ws_row};
  } else {
    last_size.reset();
  }
}

}  // namespace

std::ptrdiff_t shared_output::write_to_platform(const char* bytes, std::size_t size) {
  return ::write(screen_fd, bytes, size);
}

void set_colours() {
  // On a terminal the game's colours come with its own screen.
  apply(::isatty(output_fd) ? colours_set | screen_taken : colours_set);
}

std::optional<size> terminal_size() {
  return last_size;
}

void request_redraw() {
  redraw_asked.store(true);
  wake_main_thread();
}

bool shared_output::addresses_cells() {
  return true;
}

bool write_all(std::string_view text) {
  return shared_output::send(text) != shared_output::sent::failed;
}

shared_output::sent shared_output::send(std::string_view text) {
  while (!text.empty()) {
    const std::ptrdiff_t n = shared_output::write_some(text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (must_stop_waiting()) {
        return sent::cut_short;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The terminal takes no more for now: wait until it does, or until the game must stop
      // waiting for it, which drops the rest.
      if (!wait_ready(screen_fd, POLLOUT)) {
        return sent::cut_short;
      }
      continue;
    }
    return sent::failed;
  }
  return sent::all;
}

bool show_prompt(std::string_view text) {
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
    // Ctrl-Z and fg at the prompt: the prompt is written again as the game comes back.
    (void)handle_noted();
    if (!wait_ready(input_fd, POLLIN)) {
      continue;
    }
    char c = 0;
    const ssize_t n = ::read(input_fd, &c, 1);
    if (read_again(n)) {
      continue;
    }
    if (n <= 0 || c == '\n') {
      changes.fetch_and(~unsigned{prompt_shown});
      return n > 0 || !line.empty();
    }
    // Past the longest line one byte more is kept, to tell the caller; the rest goes.
    if (line.size() <= longest_line) {
      line += c;
    }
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
      if (n < 0 && errno == EIO && keyboard_is_terminal && !in_foreground()) {
        // The game is in the background (SIGTTIN is kept off this thread, so the read fails
        // instead of stopping the game again behind the main thread's back); the main thread
        // keeps it stopped until fg.
        (void)::poll(nullptr, 0, 100);
        continue;
      }
      if (n <= 0) {
        // A terminal that reads nothing has hung up: nobody is left to play. The main thread
        // ends the game; the end of a pipe or file only leaves it without keys.
        if (keyboard_is_terminal) {
          keyboard_hung_up.store(true);
          wake_main_thread();
        }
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
  sigset_t kept_off = noted_signals();
  // A read of the terminal in the background then fails instead of stopping the whole game,
  // which would hold off a kill sent with SIGCONT until the next fg: only the main thread stops
  // the game.
  sigaddset(&kept_off, SIGTTIN);
  sigset_t previous;
  // The new thread starts with the mask of the one that makes it.
  ::pthread_sigmask(SIG_BLOCK, &kept_off, &previous);
  std::thread(fn).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void restore() {
  const unsigned was = changes.exchange(0);
  // In the background the terminal is the shell's: the game leaves it alone.
  if (was != 0 && in_foreground()) {
    undo(was);
  }
}

void leave(int status) {
  if (const int sig = ending_signal.load(); sig != 0) {
    die_of(sig);
  }
  restore();
  ::_exit(status);
}

void install_signal_handlers() {
  open_screen();
  open_wake_pipe();
  read_size();
  if (::isatty(input_fd)) {
    terminal_fd = input_fd;
  } else if (::isatty(output_fd)) {
    terminal_fd = output_fd;
  }
  for_each_ending_signal([](int sig) { set_disposition(sig, on_ending_signal); });
  set_disposition(SIGTSTP, on_job_signal);
  set_disposition(SIGCONT, on_job_signal);
  set_disposition(SIGWINCH, on_resize);
  // The noted signals wait while a crash restores the terminal.
  const sigset_t noted = noted_signals();
  for (const int sig : crash_signals) {
    set_disposition(sig, on_crash_signal, noted);
  }
  // A closed output shows up as a failed write, which ends the game with the terminal restored.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

wake wait_for(std::chrono::nanoseconds& left) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + left;
  for (;;) {
    const auto before = clock::now();
    const unsigned suspended_before = suspensions;
    bool redraw = handle_noted();
    if (suspensions != suspended_before) {
      // The time away does not count: the wait goes on for what was left at the stop.
      deadline += clock::now() - before;
    }
    const auto now = clock::now();
    if (resized.exchange(false)) {
      read_size();
      shared_output::forget_screen();
      redraw = true;
    }
    if (redraw_asked.exchange(false)) {
      shared_output::forget_screen();
      redraw = true;
    }
    if (redraw) {
      left = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds::zero(), deadline - now);
      return wake::redraw;
    }
    if (now >= deadline) {
      left = std::chrono::nanoseconds::zero();
      return wake::time_up;
    }
    // Rounded up, so that the wait never wakes just short of its end and spins.
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    wait_for_wake(static_cast<int>(wait_ms));
  }
}

}  // namespace console
