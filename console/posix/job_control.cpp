// The POSIX wing's job control: Ctrl-Z's stop held pending until the terminal is handed back,
// the suspension itself, and the game kept stopped while it is continued in the background (bg)
// until fg.

#include <termios.h>
#include <csignal>

#if YUMBLE_SIGNALFD
#include <sys/signalfd.h>
#endif

#include <algorithm>

#include "console/posix/backend.h"

namespace console::posix {

// Ctrl-Z's own SIGTSTP is not caught but held: blocked on every thread, with its default action.
// Once the terminal is handed back, the game lets it through and stops. A SIGCONT sent at any
// moment before takes the waiting stop away (the kernel's rule), so a continue right behind a
// stop is never lost; a stop caught and raised again by the game itself would instead take away
// a continue that came just before it. Where the kernel offers it (signalfd, on Linux), a
// descriptor is readable while the stop waits, and the waits watch it; elsewhere
// (held_stop_fd -1) they look at the pending signals every stop_look_ms.

namespace {

// False when the game's parent ignores SIGTSTP: Ctrl-Z then does nothing, as for any program.
bool stops_held = false;
constexpr int stop_look_ms = 50;

}  // namespace

int look_for_stops_within(int timeout_ms) {
  if (!stops_held || shared.held_stop_fd >= 0) {
    return timeout_ms;
  }
  return timeout_ms < 0 ? stop_look_ms : std::min(timeout_ms, stop_look_ms);
}

bool stop_waits() {
  if (!stops_held) {
    return false;
  }
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP) == 1;
}

// Blocked, so that it stays pending (see held_stop_fd), and watched through a descriptor where
// the kernel offers one.
void hold_stops() {
  set_blocked(SIG_BLOCK, SIGTSTP);
  set_disposition(SIGTSTP, SIG_DFL);
  stops_held = true;
#if YUMBLE_SIGNALFD
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  shared.held_stop_fd = above_standard(::signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC));
#endif
}

// The game asks the kernel to set the terminal's modes as they are: from the background the
// kernel stops it for that (SIGTTOU) until fg, and it looks at the foreground and stops in one
// step, so a fg at any moment counts. The short wait covers a game that the kernel does not stop
// (SIGTTOU ignored, or its shell gone): it then waits for fg or its end without spinning. A
// resize meanwhile went to the shell, which held the terminal then.
void stay_stopped_in_background() {
  for (;;) {
    if (in_foreground() || game_must_end()) {
      read_size();
      return;
    }
    struct termios modes {};
    if (::tcgetattr(shared.terminal_fd, &modes) == 0) {
      ::tcsetattr(shared.terminal_fd, TCSANOW, &modes);
    }
    if (!in_foreground()) {
      drain_wake_pipe();
      (void)wait_for_wake(100);
    }
  }
}

// A continue with no Ctrl-Z of the game's own before it may end a stop from outside (SIGSTOP
// from a user, a debugger or a process manager), in which the shell took the terminal, maybe
// set modes of its own and wrote on the game's screen, so the terminal is taken again as after
// Ctrl-Z. A continue with no stop before it (kill -CONT) cannot be told from one, and costs a
// whole screen.
bool playing_in_foreground() {
  const bool continue_came = shared.continued.exchange(false);
  if (in_foreground()) {
    if (!continue_came) {
      return true;
    }
    apply_again();
    return false;
  }
  // A stop and its continue both come before the game can see the foreground taken, but the
  // continue may have come after the first look.
  if (!continue_came && !shared.continued.exchange(false)) {
    leave(1);
  }
  stay_stopped_in_background();
  if (game_must_end()) {
    // Put back nothing: the way out follows at once.
    return false;
  }
  // The continue of the fg that ended the wait is this one.
  shared.continued.store(false);
  apply_again();
  return false;
}

bool suspend() {
  const unsigned was = in_foreground() ? shared.changes.load() : 0;
  undo(was);
  ++shared.suspensions;
  // Ctrl-Z's own signal stops the game as it is let through, unless a continue took it away.
  set_blocked(SIG_UNBLOCK, SIGTSTP);
  set_blocked(SIG_BLOCK, SIGTSTP);
  stay_stopped_in_background();
  if (game_must_end()) {
    // Put back nothing: the way out follows at once.
    return false;
  }
  // The continue that ended this stop is handled here.
  shared.continued.store(false);
  apply(was);
  return (was & screen_taken) != 0;
}

}  // namespace console::posix
