// The POSIX wing's signals: handlers that only note what came, the wake-up pipe that tells the
// main thread, and the main thread's handling of what was noted in ordinary code: the way out, a
// resize, a redraw asked for, and the wait for the next tick or such an event. Ctrl-Z, fg and bg
// are job_control.cpp's.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include "console/output.h"
#include "console/posix/backend.h"
#include "console/wait_end.h"

namespace console::posix {

namespace {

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

}  // namespace

sigset_t noted_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending_signal([&set](int sig) { sigaddset(&set, sig); });
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

namespace {

// What the handlers and the keyboard thread have noted and the main thread has not yet handled.
std::atomic<int> ending_signal{0};      // the first signal that ends the game
std::atomic<bool> resized{false};       // SIGWINCH: the terminal has a new size
std::atomic<bool> redraw_asked{false};  // Ctrl-L, noted by the keyboard thread
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The pipe that wakes the main thread when something is noted: written by handlers and the
// keyboard thread, drained by the main thread, which then reads the atomics above. Both ends
// are non-blocking, so a full pipe (a flood of signals) never blocks a handler.
int wake_read = -1;
int wake_write = -1;

}  // namespace

void wake_main_thread() {
  if (wake_write >= 0) {
    const char byte = 0;
    const int saved_errno = errno;
    (void)!::write(wake_write, &byte, 1);
    errno = saved_errno;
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

void drain_wake_pipe() {
  char bytes[64];
  while (wake_read >= 0 && ::read(wake_read, bytes, sizeof bytes) > 0) {
  }
}

bool wait_for_wake(int timeout_ms) {
  struct pollfd p[2] = {{wake_read, POLLIN, 0}, {shared.held_stop_fd, POLLIN, 0}};
  const int n = ::poll(p, 2, look_for_stops_within(timeout_ms));
  // Without a pipe nothing wakes the wait, and without a descriptor for the held stop the wait
  // was cut short to look at the pending signals.
  return n != 0 || wake_read < 0 || (shared.held_stop_fd < 0 && stop_waits());
}

namespace {

void on_ending_signal(int sig) {
  int none = 0;
  ending_signal.compare_exchange_strong(none, sig);
  wake_main_thread();
}

// A continue wakes the main thread: whether the game is to play on or stay stopped, it tells by
// looking at the terminal's foreground group. That it came tells a game stopped from outside and
// continued in the background from one whose foreground was taken without a stop.
void on_continue(int /*sig*/) {
  shared.continued.store(true);
  wake_main_thread();
}

void on_resize(int /*sig*/) {
  resized.store(true);
  wake_main_thread();
}

}  // namespace

bool game_must_end() {
  return ending_signal.load() != 0 || shared.keyboard_hung_up.load();
}

bool noted_unhandled() {
  return game_must_end() || shared.continued.load();
}

bool must_stop_waiting() {
  return game_must_end() || stop_waits();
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

namespace {

// Whether the game's parent left sig ignored (nohup, trap '' HUP, a background job of a shell
// without job control): such a signal stays ignored, as it would for any other program.
bool ignored_at_start(int sig) {
  struct sigaction found = {};
  return ::sigaction(sig, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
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

}  // namespace

void die_of_noted_signal() {
  if (const int sig = ending_signal.load(); sig != 0) {
    die_of(sig);
  }
}

namespace {

// Ends the game when a signal that ends it came, or the keyboard hung up.
void end_if_noted() {
  die_of_noted_signal();
  if (shared.keyboard_hung_up.load()) {
    leave(1);
  }
}

}  // namespace

bool handle_noted() {
  drain_wake_pipe();
  end_if_noted();
  bool back = !playing_in_foreground();
  end_if_noted();
  // A continue with no stop before it (kill -CONT, or one right behind a stop, which it
  // cancels) asks for nothing.
  if (stop_waits() && suspend()) {
    back = true;
  }
  // A suspension that ended because the game must end (a kill while it was stopped): the way out
  // comes at once, before anything is drawn on the terminal it handed back.
  end_if_noted();
  return back;
}

bool wait_ready(int fd, short events, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (must_stop_waiting()) {
      return false;
    }
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const auto left = deadline - clock::now();
      if (left <= clock::duration::zero()) {
        return false;
      }
      wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    struct pollfd p[3] = {
        {fd, events, 0}, {wake_read, POLLIN, 0}, {shared.held_stop_fd, POLLIN, 0}};
    const int n = ::poll(p, 3, look_for_stops_within(wait_ms));
    if (n < 0 && errno != EINTR) {
      return true;  // let the call that follows report the failure
    }
    if (n > 0 && p[0].revents != 0) {
      return true;
    }
    drain_wake_pipe();
  }
}

}  // namespace console::posix

namespace console {

using namespace posix;

void request_redraw() {
  redraw_asked.store(true);
  wake_main_thread();
}

void install_signal_handlers() {
  for_each_ending_signal([](int sig) {
    if (!ignored_at_start(sig)) {
      set_disposition(sig, on_ending_signal);
    }
  });
  // A Ctrl-Z that the parent ignores stays ignored: the game is never suspended then.
  if (!ignored_at_start(SIGTSTP)) {
    hold_stops();
  }
  set_disposition(SIGCONT, on_continue);
  set_disposition(SIGWINCH, on_resize);
  catch_crashes();
  // A closed output shows up as a failed write, which ends the game with the terminal restored.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

// What was noted is looked at only when the wait was woken, or the notes say so, which costs no
// system call: a pass that nothing comes into costs the wait, one look at the foreground as its
// time is up, and the write. What was noted before the wait makes the wake-up pipe (or the held
// stop's descriptor) readable, so its first round returns at once; a note whose byte a wait for
// room in a write took shows in the notes themselves.
wake wait_for(std::chrono::nanoseconds& left) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + left;
  bool something_came = wake_read < 0;
  for (;;) {
    const auto before = clock::now();
    bool redraw = false;
    // A terminal taken from the game without a stop sends no signal: the foreground is looked at
    // once the time is up, right before the pass that follows writes.
    if (something_came || noted_unhandled() || (before >= deadline && !in_foreground())) {
      const unsigned suspended_before = shared.suspensions;
      redraw = handle_noted();
      if (shared.suspensions != suspended_before) {
        // The time away does not count: the wait goes on for what was left at the stop.
        deadline += clock::now() - before;
      }
    }
    const auto now = clock::now();
    if (resized.exchange(false)) {
      read_size();
      shared_output::invalidate_screen();
      redraw = true;
    }
    if (redraw_asked.exchange(false)) {
      shared_output::invalidate_screen();
      redraw = true;
    }
    if (const std::optional<wake> woken = wait_ends(redraw, now, deadline, left)) {
      return *woken;
    }
    // Rounded up, so that the wait never wakes just short of its end and spins.
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    something_came = wait_for_wake(static_cast<int>(wait_ms));
  }
}

}  // namespace console
