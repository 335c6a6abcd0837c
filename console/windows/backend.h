#pragma once

// What the files of the Windows console wing share; private to console/windows/.
//
// The console belongs to the main thread. A console control event, and a Ctrl-C that the
// keyboard thread reads, is noted where it arrives, and the main thread ends the game in
// wait_for or at the prompt, between its own writes; only when the main thread has not done so
// within a grace time does the thread that noted the event end the game itself. A resize of the
// console and Ctrl-L are only noted, and wait_for answers them with a redraw.

#include <atomic>
#include <optional>

#include "console/console.h"
#include "console/windows/windows_api.h"

namespace console::windows {

// The wing's shared state, in one object, defined in terminal.cpp. Who may touch what: the
// atomics any thread may take, the console control handler's thread and the keyboard thread
// among them; the rest is the main thread's alone.
struct shared_state {
  // Everything the game has changed in the console (enum change).
  std::atomic<unsigned> changes{0};
  // The game's keyboard modes that apply(modes_set) sets: the line or the play modes of input().
  std::atomic<const DWORD*> modes_in_use{nullptr};
  // Set once a control event or a Ctrl-C has come that ends the game; never cleared.
  std::atomic<bool> control_noted{false};
  // The keyboard thread read a resize of the console's buffer: wait_for looks at the size again.
  std::atomic<bool> resize_noted{false};

  // The main thread's alone: the console window's size as last seen (size_changed).
  std::optional<size> last_size;
};
extern shared_state shared;

// terminal.cpp: the console, what the game has changed in it, and its size.

// The same look as the sequences give, for consoles that take no sequences.
constexpr WORD light_aqua_on_black = FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

enum class output_kind {
  stream,       // not a console (a pipe or a file): the sequences go out as bytes, as on POSIX
  terminal,     // a console that interprets virtual-terminal sequences
  console_api,  // one that does not carry sequences out (older Windows, Wine): the console API,
                // its cells written in place (console.cpp)
};

// Standard output as first looked at: its kind, and the modes and attributes it had then, which
// every way out puts back.
struct output_state {
  HANDLE handle = INVALID_HANDLE_VALUE;
  output_kind kind = output_kind::stream;
  DWORD found_modes = 0;
  WORD found_attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

// The first call looks at standard output (open_output in terminal.cpp).
const output_state& output();

// Standard input as first looked at. On a console, the modes it had then, which every way out
// puts back exactly, and the game's own made from them: at the prompt a line, echoed, with
// Ctrl-C processed; in play keys not held back for a line nor echoed, Ctrl-C processing as it
// was found, and changes of the buffer's size coming in as input records.
struct input_state {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool is_console = false;
  DWORD found_modes = 0;
  DWORD line_modes = 0;
  DWORD play_modes = 0;
};

// The first call looks at standard input (open_input in terminal.cpp).
const input_state& input();

// Everything the game has changed in the console, a bit each. restore() undoes what is set. A
// new piece of console state is a bit here, a line in apply() and a line in undo().
enum change : unsigned {
  output_modes_set = 1u << 0,  // line ends that return the carriage, sequences where taken
  colours_set = 1u << 1,       // light aqua on black
  screen_taken = 1u << 2,      // play on the alternate screen; through the console API, on the
                               // window, its buffer's cells and cursor saved first
  modes_set = 1u << 3,         // the keyboard in the game's modes (modes_in_use)
};

// Makes the changes in bits, in the order the game first makes them: the keyboard's modes, then
// the colours and the game's own screen.
void apply(unsigned bits);
// Undoes the changes in bits, last made first. The keyboard's modes come first, so that they are
// back whatever happens to the text after them.
void undo(unsigned bits);

// Looks at the console's size again; true when it differs from the size last seen, which it then
// takes. A change also marks the screen unknown (the console may have rewrapped what show()
// wrote), so that the next show() writes it whole.
bool size_changed();

// Writes cells, a rectangle `columns` by `rows` of them row by row, onto the console's buffer
// with its top left corner at `at`, in as few calls as the console takes at once; what lies
// outside the buffer is left out. Tallied. False when a call failed.
bool write_cells(HANDLE console, const CHAR_INFO* cells, SHORT columns, SHORT rows, COORD at);

// Counts one call that wrote or filled cells of the player's console (take_cell_tally).
void tally(unsigned long cells);

// events.cpp: the console control events, and the events noted for the main thread.

// What a process ended by Ctrl-C or a closed console window exits with when it leaves the event
// to the system's default handler; shells and scripts read it as "interrupted".
constexpr UINT control_exit_status = STATUS_CONTROL_C_EXIT;

// The event object that wakes the main thread's wait when something is noted (control_noted,
// resize_noted, redraw_asked); null if it could not be made, and the waits then sleep. Only
// wait_for resets it, just before it looks at the notes, so that a note made after that look
// signals it again, and a noted control event ends the game at that look.
HANDLE noted_event();
// Notes an event for the main thread and wakes its wait.
void note_for_main_thread(std::atomic<bool>& note);
// Puts the console back and ends the process at once with status, from whichever thread takes
// the way out: once it has begun no read or write is cut short, a pass being written is waited
// for (but not long), and no pass follows the restore.
[[noreturn]] void end_process(UINT status);
// Handles what was noted since the last look, on the main thread, between its reads and writes:
// a noted control event ends the game here, the console put back by the thread that writes to it.
void handle_noted();
// On the thread where an event that ends the game arrived: tells the main thread, and ends the
// game here only when the main thread has not done so in time. Two threads may then write to the
// console at once; the text lock keeps a pass from following the restore.
[[noreturn]] void hand_over_control_event();

}  // namespace console::windows
