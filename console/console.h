#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The only door to the terminal and the platform. Everything here is a free function; nothing
// in this header names a platform type.
namespace console {

// How a pass of the main loop is laid out, so that it overwrites the pass before it in place:
// the screen is never erased whole, so it never flashes blank and pushes nothing into the
// terminal's history. A pass begins with pass_start (cursor home), every line but the last ends
// with line_end (erase the rest of the line, then a line end), and the last line with pass_end
// (erase the rest of the screen), which leaves the cursor after the last line's text.
inline constexpr std::string_view pass_start = "\x1b[H";
inline constexpr std::string_view line_end = "\x1b[K\n";
inline constexpr std::string_view pass_end = "\x1b[J";

// Turns the whole screen to light aqua text on black, from here on. Call once at start-up.
void set_colours();

// Play from here on happens on a screen of the game's own, when standard output is a terminal:
// the terminal's alternate screen, all of it black, which the terminal drops again on the way
// out so that its screen and history are as the player left them. Call once, before the first
// pass; nothing happens on a pipe or a file.
void take_screen();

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

// Reads one line from standard input, without its line end, into line. The terminal is used as
// the game found it (echo and line editing on). False at the end of input with nothing read.
// Once it returns, the prompt shown before it is answered and not written again. Signals that
// end or suspend the game are handled while it waits, as in wait_for.
bool read_line(std::string& line);

// Puts the keyboard into raw mode when standard input is a terminal: keys arrive one by one,
// unechoed, while Ctrl-C and Ctrl-Z keep working. Keys typed ahead are kept for take_key.
void enter_raw_mode();

// Waits for the next key and returns its code (key_codes.h); an arrow key gives two codes in
// turn. Blocks without spinning. Returns end_of_input once the keyboard is gone for good; a
// terminal that hung up is also told to the main thread, whose next wait_for ends the game.
inline constexpr int end_of_input = -1;
int take_key();

// Starts fn on a thread of its own, detached. The signals that end or suspend the game are
// kept off that thread, so that they always reach the thread that owns the terminal.
void start_detached_thread(void (*fn)());

// Puts the terminal back as the game found it: modes, attributes, screen, cursor on a fresh
// line. Safe to call more than once and from a signal handler; only the first call does
// anything. It never waits long: on a terminal that takes no output, the keyboard modes still
// come back and the output not yet shown may be dropped.
void restore();

// Restores the terminal and ends the process at once with status; when a signal that ends the
// game has come meanwhile, the process dies of that signal instead.
[[noreturn]] void leave(int status);

// Installs the handlers of the signals that end, suspend, resume or crash the game. Only a
// crash is handled inside its handler; the others are noted and handled by wait_for.
void install_signal_handlers();

// What ended a wait_for.
enum class wake {
  time_up,  // the time has passed
  redraw,   // the screen must be drawn whole again at once (after fg)
};

// Waits until `left` has passed or the screen must be drawn again, whichever comes first, and
// leaves in `left` the time still to wait. Handles the noted events meanwhile: a signal that
// ends the game ends it here (the terminal restored, then death by that signal), Ctrl-Z hands
// the terminal back and stops the game until fg (a continue in the background leaves it
// stopped and the terminal untouched), and a keyboard that hung up ends it with status 1. The
// time stopped does not count.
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
