#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The only door to the terminal and the platform. Everything here is a free function; nothing
// in this header names a platform type.
namespace console {

// Opens what the console needs of the terminal, once, first thing at start-up: where it can,
// the terminal once more for the game's text; the wake-up of the main thread's wait; the
// terminal's size; and the modes found, which every way out gives back.
void open_terminal();

// Installs the handlers of the signals that end, suspend, resume or crash the game (on Windows,
// of the console control events), once, after open_terminal. Only a crash is handled inside its
// handler; the others are noted and handled by wait_for. A signal that the game's parent left
// ignored stays ignored, but for those of a crash.
void install_signal_handlers();

// Takes the terminal for the game, once, at start-up, after open_terminal. A game started in the
// background (where the system has job control) first waits stopped until fg, as full-screen
// programs do, and then reads the size again. From here on the whole screen is light aqua text
// on black: on a terminal this is the game's own screen, the terminal's alternate one, erased
// whole once in those colours: the prompt and all of play are on it, and the terminal drops it
// again on the way out and around Ctrl-Z, so that its screen and history are as the player left
// them. The terminal takes the game's modes too, whatever modes it was left in: with the keys
// from it, those of the prompt (on Windows, read_line sets them); with the keys from elsewhere,
// only its echo goes off, so that nothing typed on it lands on the game's screen. Every way out
// gives the modes found back exactly.
void take_terminal();

// The terminal's size in character cells.
struct size {
  int columns;
  int rows;
};

// The size of the terminal the game is shown on, as last seen (at start-up and after every
// resize); nothing when standard output is not a terminal.
std::optional<size> terminal_size();

// How a whole screen is laid out, so that it overwrites the one before in place: the screen is
// never erased whole, so it never flashes blank and pushes nothing into the terminal's history.
// It begins with the cursor sent home, every line but the last ends with an erase of the rest
// of the line and a line end, and the last line with an erase of the rest of the screen, which
// leaves the cursor after the last line's text. A line that ends in the terminal's last column
// has its erase written before its last character, which an erase at that column would take
// with it. A console that takes no sequences is written its cells instead, in place just the same:
// the whole window at once, or the changed cells in one or two rectangles.

// Shows lines on the game's screen, top to bottom, in one write (through a console's API, in one
// or two rectangles of cells), and leaves the cursor after the last line's text. The console alone
// keeps what the terminal shows and decides how: when the terminal is not known to hold what the
// last call showed (at the first call, after fg, a resize, a redraw asked for, or a write cut
// short), or the lines are of another count, the whole screen is written; otherwise only the cells
// that differ, reached by cursor addressing (through a console's API, the rectangles around them).
// False when standard output failed.
bool show(const std::vector<std::string>& lines);

// Asks the main thread, from any thread, to draw the whole screen again at once (Ctrl-L).
void request_redraw();

// Writes all of text to standard output, retrying short writes and interrupted calls.
// False when standard output failed (closed, broken pipe, full disk). A terminal that takes no
// more does not hold the game: when an event comes (a signal, the keyboard gone) while the write
// waits, the rest of the text is dropped, and the next wait_for handles the event.
bool write_all(std::string_view text);

// Writes a prompt that is written again when the game comes back from a suspension before
// read_line has its answer. False when standard output failed.
bool show_prompt(std::string_view text);

// The longest line read_line keeps, a terminal's own line limit: of a longer line it keeps one
// byte more, so that the caller can tell, and reads the rest up to its line end and drops it.
inline constexpr std::size_t longest_line = 4096;

// Reads one line from standard input, without its line end, into line. On a terminal the line
// is echoed and edited as usual, and a carriage return or a line feed ends it. Input is read in
// blocks: what comes after the line is kept, for the next line and then for take_key. False at
// the end of input with nothing read. Once it returns, the prompt shown before it is answered
// and not written again. Signals that end or suspend the game are handled while it waits, as
// in wait_for.
bool read_line(std::string& line);

// Puts the keyboard into raw mode when standard input is a terminal: keys arrive one by one,
// unechoed, while Ctrl-C, Ctrl-\ and Ctrl-Z keep working and a line end still starts the next
// row at column 0. Keys typed ahead are kept for take_key.
void enter_raw_mode();

// Waits for the next key and returns its code (key_codes.h); an arrow key gives two codes in
// turn. Blocks without spinning. Returns end_of_input once the keyboard is gone for good; a
// terminal that hung up is also told to the main thread, whose next wait_for ends the game.
inline constexpr int end_of_input = -1;
int take_key();

// Drops the keys typed so far, those still waiting in the terminal and those the keyboard thread
// has taken from it but not yet acted on, so that none of them answers what the main thread is
// about to show (the lose screen); keys typed from then on come as usual. Called with game_lock
// held. Nothing is dropped when the keys do not come from a terminal (keys piped behind the
// answer were all sent at once).
void drop_typed_keys();

// Whether the code take_key returned last was typed before the last drop_typed_keys. Asked by
// the keyboard thread with game_lock held, so that a drop cannot come between the answer and
// what the key then does.
bool key_typed_before_drop();

// Starts fn on a thread of its own, detached. The signals that end or suspend the game are
// kept off that thread, so that they always reach the thread that owns the terminal.
void start_detached_thread(void (*fn)());

// Puts the terminal back as the game found it: modes, attributes, screen, cursor on a fresh
// line. Safe to call more than once and from a signal handler; once a call has ended, the next
// does nothing, and one that cuts into a call on the same thread finishes what it left. It never
// waits long: on a terminal that takes no output, the keyboard modes still come back and the
// output not yet shown may be dropped. Outside the terminal's foreground it writes nothing and
// only gives back the modes the game left there.
void restore();

// Restores the terminal and ends the process at once with status; when a signal that ends the
// game has come meanwhile, the process dies of that signal instead.
[[noreturn]] void leave(int status);

// What ended a wait_for.
enum class wake {
  time_up,  // the time has passed
  redraw,   // the screen must be drawn whole again at once (fg, a resize, Ctrl-L)
};

// Waits until `left` has passed or the screen must be drawn again, whichever comes first, and
// leaves in `left` the time still to wait. Handles the noted events meanwhile: a signal that
// ends the game ends it here (the terminal restored, then death by that signal), Ctrl-Z hands
// the terminal back and stops the game until fg (a continue in the background leaves it
// stopped and the terminal untouched), and a keyboard that hung up ends it with status 1. The
// time stopped does not count. After a resize, and after every fg (the terminal may have been
// resized while the game was stopped), terminal_size() tells the new size.
wake wait_for(std::chrono::nanoseconds& left);

// The calendar time in seconds.
std::int64_t clock_seconds();

// The game's pseudo-random numbers: seed once, then draw non-negative integers.
void seed_random(std::uint32_t seed);
int random_number();

// Seeds the generator with the low 32 bits of the calendar time, so that every game started in
// a new second plays other ghosts.
void seed_random_from_clock();

// Test seams. The call that hands bytes to standard output: it takes what it can of the bytes
// and returns how many, or -1 with the error in errno (as POSIX write does). The clock that
// clock_seconds reads. Each setter returns what it replaced; nullptr puts the real one back.
using output_writer = std::ptrdiff_t (*)(const char* bytes, std::size_t size);
output_writer set_output_writer(output_writer writer);
using clock_reader = std::int64_t (*)();
clock_reader set_clock_reader(clock_reader reader);

}  // namespace console
