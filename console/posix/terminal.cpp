// The POSIX wing's terminal: the descriptor the game writes to, its modes, what the game has
// changed in it and how it puts that back, without ever waiting long on a terminal that takes no
// output, and its size.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <optional>

#include "console/output.h"
#include "console/posix/backend.h"
#include "console/sequences.h"

namespace console::posix {

shared_state shared;
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<const struct termios*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

bool in_foreground() {
  if (shared.terminal_fd < 0) {
    return true;
  }
  const pid_t foreground = ::tcgetpgrp(shared.terminal_fd);
  return foreground < 0 || foreground == shared.own_group;
}

namespace {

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
// Returns how many of the bytes went out.
std::size_t write_raw(patience& wait, const char* text, std::size_t size) {
  std::size_t written = 0;
  while (size > 0) {
    // Room first: the descriptor may be a blocking one (a pipe, or a terminal that could not be
    // opened again), and these few bytes fit once it has some.
    struct pollfd p = {shared.screen_fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready == 0 && !wait.dropped && ::isatty(shared.screen_fd)) {
      ::tcflush(shared.screen_fd, TCOFLUSH);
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
      return written;
    }
    const ssize_t n = ::write(shared.screen_fd, text, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (n <= 0) {
      return written;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
    written += static_cast<std::size_t>(n);
  }
  return written;
}

template <std::size_t n>
std::size_t write_raw(patience& wait, const char (&text)[n]) {
  return write_raw(wait, text, n - 1);
}

// Makes one change with make, which tells whether anything of it reached the terminal, and
// records it only then, with the crash signals held off from before the change until it is
// recorded: a crash comes before the change or after its record, so that an undo writes only
// what was done. A crash sent while the signals are held is handled as they are let through
// again, within the patience of one write.
template <typename Make>
void make_change(change bit, Make make) {
  const sigset_t crashes = crash_signals();
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, &crashes, &mask);
  if (make()) {
    shared.changes.fetch_or(bit);
  }
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

// The usual keys of the signals, for a signal key another program undefined (stty intr undef):
// while the game has the terminal, Ctrl-C, Ctrl-\ and Ctrl-Z are how to quit and suspend it.
// A key that another control character of the terminal holds is left to it, and a signal key
// the user moved (stty intr ^X) stays theirs.
void give_undefined_signal_keys(struct termios& modes) {
#ifdef _POSIX_VDISABLE
  struct signal_key {
    int slot;
    cc_t usual;
  };
  constexpr signal_key signal_keys[] = {{VINTR, 0x03}, {VQUIT, 0x1c}, {VSUSP, 0x1a}};
  constexpr int character_slots[] = {
      VINTR,    VQUIT, VERASE, VKILL, VEOF, VEOL, VSTART, VSTOP, VSUSP,
#ifdef VEOL2
      VEOL2,
#endif
#ifdef VREPRINT
      VREPRINT,
#endif
#ifdef VDISCARD
      VDISCARD,
#endif
#ifdef VWERASE
      VWERASE,
#endif
#ifdef VLNEXT
      VLNEXT,
#endif
  };
  for (const signal_key& key : signal_keys) {
    if (modes.c_cc[key.slot] != static_cast<cc_t>(_POSIX_VDISABLE)) {
      continue;
    }
    bool taken = false;
    for (const int slot : character_slots) {
      taken = taken || modes.c_cc[slot] == key.usual;
    }
    if (!taken) {
      modes.c_cc[key.slot] = key.usual;
    }
  }
#else
  (void)modes;
#endif
}

}  // namespace

// From the modes found, not from fixed ones, so that everything the game has no business with
// (speeds, control characters, parity) stays as the player had it; but what the game needs is set
// whatever another program left behind (stty raw, -opost, -isig, -echo, a signal key undefined).
void find_modes() {
  if (::isatty(input_fd) && ::tcgetattr(input_fd, &shared.found_modes) == 0) {
    shared.keyboard_is_terminal = true;
    shared.modes_fd = input_fd;
  } else if (::isatty(output_fd) && ::tcgetattr(output_fd, &shared.found_modes) == 0) {
    shared.modes_fd = output_fd;
  } else {
    return;
  }
  shared.line_modes = shared.found_modes;
  shared.line_modes.c_iflag |= ICRNL;
  shared.line_modes.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
  shared.line_modes.c_lflag |= ICANON | ECHO | ISIG;
  shared.line_modes.c_oflag |= OPOST | ONLCR;
  give_undefined_signal_keys(shared.line_modes);

  shared.play_modes = shared.line_modes;
  shared.play_modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  shared.play_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  shared.play_modes.c_cc[VMIN] = 1;
  shared.play_modes.c_cc[VTIME] = 0;

  shared.quiet_modes = shared.found_modes;
  shared.quiet_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
}

// The modes first, so that the game's text is written with its output processing. The colours
// come after the switch to the game's own screen, which some terminals start with default
// attributes, and before its erase, which gives all of it the game's colours.
void apply(unsigned bits) {
  patience wait;
  if ((bits & modes_set) != 0 && shared.modes_fd >= 0) {
    make_change(modes_set, [] {
      // TCSANOW: keys typed ahead stay for the game to read.
      ::tcsetattr(shared.modes_fd, TCSANOW, shared.modes_in_use.load());
      return true;
    });
  }
  if ((bits & screen_taken) != 0) {
    make_change(screen_taken,
                [&wait] { return write_raw(wait, sequences::switch_to_own_screen) > 0; });
  }
  if ((bits & colours_set) != 0) {
    make_change(colours_set, [&wait] { return write_raw(wait, sequences::colours) > 0; });
  }
  if ((bits & screen_taken) != 0) {
    write_raw(wait, sequences::erase_screen);
    shared_output::invalidate_screen();
  }
  if ((bits & prompt_shown) != 0) {
    make_change(prompt_shown,
                [&wait] { return write_raw(wait, shared.prompt_text, shared.prompt_size) > 0; });
  }
}

// The record holds what the game had made, but the shell that held the terminal meanwhile may
// have set modes of its own, its colours, and written on the game's screen. The switch to the
// game's screen is not written again: no shell leaves that screen at a stop, and a second switch
// would take the place of where the cursor stood on the screen the game found.
void apply_again() {
  const unsigned made = shared.changes.load();
  patience wait;
  if ((made & modes_set) != 0 && shared.modes_fd >= 0) {
    ::tcsetattr(shared.modes_fd, TCSANOW, shared.modes_in_use.load());
  }
  if ((made & colours_set) != 0) {
    write_raw(wait, sequences::colours);
  }
  shared_output::invalidate_screen();
  if ((made & screen_taken) != 0 && (made & prompt_shown) != 0) {
    write_raw(wait, sequences::erase_screen);
    write_raw(wait, shared.prompt_text, shared.prompt_size);
  }
}

// The keyboard's modes come first, so that they are back whatever happens to the bytes after
// them. A bit leaving the record only once its change is undone means a crash that cuts this
// short still finds in the record what is left to undo.
void undo(unsigned bits) {
  patience wait;
  if ((bits & modes_set) != 0 && shared.modes_fd >= 0) {
    // TCSANOW, not TCSAFLUSH, which would wait for a stalled terminal to take its output; the
    // flush that follows keeps the keys typed at the game in play from spilling into the shell.
    ::tcsetattr(shared.modes_fd, TCSANOW, &shared.found_modes);
    if (shared.modes_in_use.load() != &shared.line_modes) {
      ::tcflush(shared.modes_fd, TCIFLUSH);
    }
  }
  shared.changes.fetch_and(~unsigned{modes_set});
  if ((bits & screen_taken) != 0) {
    write_raw(wait, sequences::found_screen);
  }
  shared.changes.fetch_and(~unsigned{screen_taken});
  if ((bits & colours_set) != 0) {
    // Back on the found screen the cursor stands where it stood before play, on a fresh line.
    if ((bits & screen_taken) != 0) {
      write_raw(wait, sequences::reset);
    } else {
      write_raw(wait, sequences::reset_line);
    }
  }
  shared.changes.fetch_and(~bits);
}

namespace {

bool same_modes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag;
}

}  // namespace

// The shell took the terminal back as it was and does not know the modes the game set. Outside
// the foreground the kernel lets a process set modes only with SIGTTOU blocked.
void give_back_modes() {
  const struct termios* in_use = shared.modes_in_use.load();
  if ((shared.changes.load() & modes_set) != 0 && shared.modes_fd >= 0 && in_use != nullptr) {
    sigset_t stop_for_modes;
    sigset_t mask;
    sigemptyset(&stop_for_modes);
    sigaddset(&stop_for_modes, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &stop_for_modes, &mask);
    struct termios now {};
    if (::tcgetattr(shared.modes_fd, &now) == 0 && same_modes(now, *in_use)) {
      ::tcsetattr(shared.modes_fd, TCSANOW, &shared.found_modes);
    }
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  }
  shared.changes.fetch_and(~unsigned{modes_set});
}

// The shell above goes on on the screen the terminal shows, which is still the game's own, in
// its colours. SIGTTOU is blocked for the write: outside the foreground the kernel would stop
// the game for it.
void give_back_screen() {
  const unsigned made = shared.changes.load();
  if ((made & (screen_taken | colours_set)) == 0) {
    return;
  }
  char text[sizeof sequences::leave_own_screen + sizeof sequences::reset] = {};
  std::size_t size = 0;
  const auto add = [&text, &size](const char* part, std::size_t part_size) {
    for (std::size_t i = 0; i < part_size; ++i) {
      text[size++] = part[i];
    }
  };
  if ((made & screen_taken) != 0) {
    add(sequences::leave_own_screen, sizeof sequences::leave_own_screen - 1);
  }
  add(sequences::reset, sizeof sequences::reset - 1);
  sigset_t stop_for_output;
  sigset_t mask;
  sigemptyset(&stop_for_output);
  sigaddset(&stop_for_output, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &stop_for_output, &mask);
  patience wait;
  // The shell's output pending on the terminal is not the game's to drop.
  wait.dropped = true;
  write_raw(wait, text, size);
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  shared.changes.fetch_and(~unsigned{screen_taken | colours_set});
}

int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

int open_terminal_again(int fd, int access) {
  char name[256] = {};
  if (!::isatty(fd) || ::ttyname_r(fd, name, sizeof name) != 0) {
    return -1;
  }
  const int opened_fd = above_standard(::open(name, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (opened_fd < 0) {
    return -1;
  }
  struct stat opened {};
  struct stat found {};
  if (::fstat(opened_fd, &opened) == 0 && ::fstat(fd, &found) == 0 &&
      opened.st_rdev == found.st_rdev && ::isatty(opened_fd)) {
    return opened_fd;
  }
  ::close(opened_fd);
  return -1;
}

void open_screen() {
  if (const int fd = open_terminal_again(output_fd, O_WRONLY); fd >= 0) {
    shared.screen_fd = fd;
  }
}

void read_size() {
  struct winsize w {};
  if (::isatty(output_fd) && ::ioctl(output_fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 &&
      w.ws_row > 0) {
    shared.last_size = size{w.ws_col, w.ws_row};
  } else {
    shared.last_size.reset();
  }
}

}  // namespace console::posix

namespace console {

using namespace posix;

void open_terminal() {
  open_screen();
  // Before the handlers that write to it are installed.
  open_wake_pipe();
  read_size();
  shared.own_group = ::getpgrp();
  if (::isatty(input_fd)) {
    shared.terminal_fd = input_fd;
  } else if (::isatty(output_fd)) {
    shared.terminal_fd = output_fd;
  }
  find_modes();
}

void take_terminal() {
  // Started in the background (yumble &), the game waits stopped for fg before it touches the
  // terminal, as full-screen programs do.
  stay_stopped_in_background();
  // A game ended while it waited for fg ends at once, having taken nothing: from the
  // background, setting the modes would only stop it again.
  die_of_noted_signal();
  // On a terminal the game's colours come with its own screen, and the terminal takes the
  // game's modes: for the prompt, or with the keys from elsewhere, no echo on the game's screen.
  unsigned bits = ::isatty(output_fd) ? colours_set | screen_taken : colours_set;
  if (shared.modes_fd >= 0) {
    shared.modes_in_use = shared.keyboard_is_terminal ? &shared.line_modes : &shared.quiet_modes;
    bits |= modes_set;
  }
  apply(bits);
}

}  // namespace console
