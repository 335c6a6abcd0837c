#pragma once

// What the files of the POSIX console wing share; private to console/posix/.
//
// The terminal belongs to the main thread. A signal's handler only notes that it came (an atomic
// and a byte down a pipe) and returns; the main thread, which waits on that pipe for the next
// tick, then ends, stops or resumes the game in ordinary code, where it may ask whether it is in
// the foreground and cannot be stopped with signals held. Only a crash is handled inside its
// handler, and always on the main thread, to which any other thread hands its crash.

#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cstddef>
#include <optional>

#include "console/console.h"

namespace console::posix {

constexpr int input_fd = STDIN_FILENO;
constexpr int output_fd = STDOUT_FILENO;

// The wing's shared state, in one object, defined in terminal.cpp. Who may touch what: the
// fields start-up sets, once, before the keyboard thread starts, are read-only afterwards, and
// any thread and any signal handler may read them; the atomics, each lock-free, any thread and
// any handler may take; the rest is the main thread's alone, and no handler touches it.
struct shared_state {
  // Set once at start-up; read-only afterwards.

  // Where the game's text goes: standard output, or, when that is a terminal, the same terminal
  // opened once more for the game alone, non-blocking (open_screen).
  int screen_fd = output_fd;
  // The terminal whose foreground group decides whether the game may touch it; -1 for none.
  int terminal_fd = -1;
  // The game's process group, which in_foreground compares with the terminal's foreground
  // group. Asked for once: only the process itself could move to another group once it runs
  // (setpgid, setsid), and the game never does.
  pid_t own_group = 0;
  // The terminal whose modes the game sets: standard input when the keys come from a terminal
  // (keyboard_is_terminal), else standard output when the game is shown on one, else -1
  // (find_modes).
  int modes_fd = -1;
  bool keyboard_is_terminal = false;
  // The modes modes_fd had at start-up, which every way out puts back exactly, and the game's
  // own: at the prompt a line, echoed, that a carriage return or a line feed ends; in play keys
  // one by one and unechoed; with the keys from elsewhere, the modes found with the echo off. In
  // every one of the game's modes on the keyboard, the signal keys work and a line end starts
  // the next row at column 0.
  struct termios found_modes {};
  struct termios line_modes {};
  struct termios play_modes {};
  struct termios quiet_modes {};
  // The descriptor that is readable while Ctrl-Z's stop is held pending; -1 for none
  // (job_control.cpp).
  int held_stop_fd = -1;

  // Atomics, for any thread and any handler.

  // Everything the game has changed in the terminal (enum change). apply() sets each bit once
  // something of its change has reached the terminal, with the crash signals held off from the
  // change to its record, so that a crash undoes no more than was done; undo() clears it after
  // the change is undone, so that a crash in between undoes no less.
  std::atomic<unsigned> changes{0};
  // The game's modes that apply(modes_set) sets: one of the four above.
  std::atomic<const struct termios*> modes_in_use{nullptr};
  // A keyboard that hung up, noted by the keyboard thread.
  std::atomic<bool> keyboard_hung_up{false};
  // A SIGCONT came since the main thread last looked at its foreground.
  std::atomic<bool> continued{false};

  // The main thread's alone.

  // The prompt waiting for its answer, written again on fg; set before prompt_shown.
  const char* prompt_text = nullptr;
  std::size_t prompt_size = 0;
  // The terminal's size as last read (read_size).
  std::optional<size> last_size;
  // How many times the game has been suspended.
  unsigned suspensions = 0;
};
extern shared_state shared;

// terminal.cpp: the terminal, what the game has changed in it, and its size.

// Everything the game has changed in the terminal, a bit each. restore() undoes what is set,
// Ctrl-Z takes the whole record and undoes it, fg applies that record again. A new piece of
// terminal state is a bit here, a line in apply() and a line in undo().
enum change : unsigned {
  colours_set = 1u << 0,   // bright cyan on black
  screen_taken = 1u << 1,  // play on the alternate screen
  prompt_shown = 1u << 2,  // a prompt waits for its answer (undone by the line end after it)
  modes_set = 1u << 3,     // the terminal in the game's modes (modes_in_use)
};

// Reads the modes found and makes the game's own from them.
void find_modes();

// Whether the game may touch its terminal: a process outside the terminal's foreground group
// that changes its modes or drops its output is stopped by the kernel, and one that writes
// there writes on the shell's screen. With no terminal there is nothing to keep from.
// Async-signal-safe.
bool in_foreground();

// Makes the changes in bits, in the order the game first makes them.
void apply(unsigned bits);
// Undoes the changes in bits, last made first, never waiting long, and takes each out of the
// record once it is undone. Async-signal-safe.
void undo(unsigned bits);
// After a stop that was not the game's own, back in the foreground: sets the game's modes and
// colours again, and writes a prompt that waits again on its screen erased; the screen is then
// to be drawn whole.
void apply_again();
// Outside the foreground: gives back the modes found, if the game's own are still on the
// terminal (modes another program has set since are left alone). Async-signal-safe.
void give_back_modes();
// Outside the foreground: leaves the game's screen and resets its colours, in one write, and
// writes nothing else (no line end, no flush of what the shell has written). Async-signal-safe.
void give_back_screen();

// Moves fd above the standard descriptors: with standard input or output closed, a new
// descriptor would otherwise take their place and be read or written as them.
int above_standard(int fd);
// Opens the terminal that fd is on once more, for reading or writing (access), non-blocking: an
// open file of the game's own, whose flags are the game's alone and go with it. -1 when fd is no
// terminal or the open reaches another device; the caller then keeps fd.
int open_terminal_again(int fd, int access);
// Opens the terminal of standard output once more, for the game alone (see screen_fd).
void open_screen();
// Reads the terminal's size into last_size.
void read_size();

// events.cpp: the signals, and the events noted for the main thread.

// Wakes the main thread's wait after something was noted. Async-signal-safe.
void wake_main_thread();
// Empties the wake-up pipe, before the notes are looked at.
void drain_wake_pipe();
// Waits on the wake-up pipe and the held stop for at most timeout_ms (-1: without end). True
// when something may have been noted meanwhile: the pipe or the held stop's descriptor is
// readable, a signal cut the wait short, there is no pipe, or (without a descriptor for the held
// stop) Ctrl-Z's stop is pending.
bool wait_for_wake(int timeout_ms);
// Opens the wake-up pipe.
void open_wake_pipe();
// A signal that ends the game, or a keyboard that hung up, was noted: the way out follows.
bool game_must_end();
// Something noted waits for handle_noted: the way out, or a continue. Asks the kernel nothing.
bool noted_unhandled();
// Something noted must cut a wait for the terminal short: the game is to end or to stop. A
// continue alone asks for nothing.
bool must_stop_waiting();
// Waits until fd is ready for events, or something noted must be handled, or timeout_ms has
// passed (-1, the default: without end): false in the last two cases.
bool wait_ready(int fd, short events, int timeout_ms = -1);
// Handles what was noted since the last look: ends the game, or suspends it; true when the game
// came back from a suspension with its screen to draw again.
bool handle_noted();
// When a signal that ends the game was noted, dies of it, with the terminal restored first.
void die_of_noted_signal();
// The signals noted for the main thread (those that end the game, Ctrl-Z, fg and a resize),
// kept off every other thread.
sigset_t noted_signals();
// Sets sig's handler, with mask blocked while it runs (none by default).
void set_disposition(int sig, void (*handler)(int), const sigset_t& mask);
void set_disposition(int sig, void (*handler)(int));
// Blocks or unblocks sig (how: SIG_BLOCK or SIG_UNBLOCK) on the calling thread.
void set_blocked(int how, int sig);

// crash.cpp: the crash signals.

// Installs the handlers of the crash signals; on the main thread, which they hand every crash
// to.
void catch_crashes();
// The crash signals, as a set.
sigset_t crash_signals();

// job_control.cpp: Ctrl-Z, fg and bg.

// Holds Ctrl-Z's SIGTSTP pending instead of letting it stop the game at once.
void hold_stops();
// Ctrl-Z's stop is held pending: the game is to hand the terminal back and stop.
bool stop_waits();
// The longest a wait may last before it looks for a held stop again; -1 for without end.
int look_for_stops_within(int timeout_ms);
// Ctrl-Z: the shell gets its terminal back as it was, the game stops, and once it is continued
// in the foreground it takes its terminal again; true when the game's own screen came back and
// must be drawn again.
bool suspend();
// Whether the game may play on in its terminal's foreground: a game whose foreground was taken
// without a stop (its shell died, and the shell above took the terminal back as the game
// played) gives back its modes and its screen and ends here, as on a hang-up; one stopped from
// outside (not by its own Ctrl-Z) stays stopped until fg if it was continued in the background,
// and in the foreground takes its terminal again as after Ctrl-Z and, false, must draw its
// screen whole.
bool playing_in_foreground();
// While the game is not in the foreground, it stays stopped and touches nothing; on the way back
// it reads the terminal's size, which a resize while it was stopped changed without a word.
void stay_stopped_in_background();

}  // namespace console::posix
