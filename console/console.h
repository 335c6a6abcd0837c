#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The only door to the terminal and the platform. Everything here is a free function; nothing
// in this header names a platform type.
namespace console {

// Turns the whole screen to light aqua text on black, from here on. Call once at start-up.
void set_colours();

// The bytes that clear the screen and put the cursor at its top left corner. Main-loop passes
// start their buffer with them, so the clear and the frame reach the terminal in one write.
std::string_view clear_sequence();

// Writes all of text to standard output, retrying short writes and interrupted calls.
// False when standard output failed (closed, broken pipe, full disk).
bool write_all(std::string_view text);

// Writes a prompt that is written again when the game comes back from a suspension while
// read_line waits for its answer. False when standard output failed.
bool show_prompt(std::string_view text);

// Reads one line from standard input, without its line end, into line. The terminal is used as
// the game found it (echo and line editing on). False at the end of input with nothing read.
bool read_line(std::string& line);

// Puts the keyboard into raw mode when standard input is a terminal: keys arrive one by one,
// unechoed, while Ctrl-C and Ctrl-Z keep working.
void enter_raw_mode();

// Waits for the next key and returns its code (key_codes.h); an arrow key gives two codes in
// turn. Blocks without spinning. Returns end_of_input once the keyboard is gone for good.
inline constexpr int end_of_input = -1;
int take_key();

// Puts the terminal back as the game found it: modes, attributes, cursor on a fresh line.
// Safe to call more than once and from a signal handler; only the first call does anything.
void restore();

// Restores the terminal and ends the process at once with status.
[[noreturn]] void leave(int status);

// Installs the handlers that restore the terminal when a signal ends the game.
void install_signal_handlers();

// Sleeps one second, sleeping again on what is left when a signal cuts it short.
void sleep_one_second();

// The calendar time in seconds.
std::int64_t clock_seconds();

// The game's pseudo-random numbers: seed once, then draw non-negative integers.
void seed_random(std::uint32_t seed);
int random_number();

}  // namespace console
