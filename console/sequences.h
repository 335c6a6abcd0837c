#pragma once

// Every escape sequence the console wings write, named, and the one that is composed: the
// cursor sent to a row and column. Private to console/.

#include <charconv>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace console::sequences {

// The layout of a screen (show.cpp).
inline constexpr std::string_view home = "\x1b[H";         // the cursor to the top left corner
inline constexpr std::string_view erase_line = "\x1b[K";   // the rest of the line
inline constexpr std::string_view erase_below = "\x1b[J";  // the rest of the screen
inline constexpr char line_end = '\n';

// Appends n in decimal, into out itself: std::to_string would make a string of its own for each
// number, and a pass writes a few of them.
inline void append_decimal(std::string& out, std::size_t n) {
  char digits[20];
  const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), n);
  out.append(digits, static_cast<std::size_t>(end.ptr - digits));
}

// Appends the move of the cursor to row and column, both counted from 0 (the sequence counts
// them from 1).
inline void append_cursor_to(std::string& out, std::size_t row, std::size_t column) {
  out += "\x1b[";
  append_decimal(out, row + 1);
  out += ';';
  append_decimal(out, column + 1);
  out += 'H';
}

// Taking the terminal and giving it back (the wings' terminal.cpp). Arrays, so that the POSIX
// wing's signal-safe writes know their sizes.
inline constexpr char colours[] = "\x1b[96;40m";  // bright cyan on black
// The alternate screen, erased whole once so that all of it takes the game's colours, with the
// cursor at its top left corner.
inline constexpr char own_screen[] = "\x1b[?1049h\x1b[2J\x1b[H";
// Back to the screen the game found, with the cursor where it stood then. The reset and line
// end first leave the last frame on a fresh line on a terminal that has no alternate screen.
inline constexpr char found_screen[] = "\x1b[0m\n\x1b[?1049l";
// Default attributes: after leaving the alternate screen (which brings back the attributes saved
// on entering it), and, with a line end, anywhere else the cursor may stand after the game's text.
inline constexpr char reset[] = "\x1b[0m";
inline constexpr char reset_line[] = "\x1b[0m\n";

}  // namespace console::sequences
