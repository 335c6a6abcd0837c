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

// Appends the move of the cursor to row and column, both counted from 0 (the sequence counts
// them from 1). Put together in place and appended at once: a pass writes a few of them, and
// std::to_string would make a string of its own for each number.
inline void append_cursor_to(std::string& out, std::size_t row, std::size_t column) {
  // Room for ESC [, two numbers of up to 20 digits each with their own bound, ; and H.
  constexpr std::size_t digits = 20;
  char move[2 + digits + 1 + digits + 1] = {'\x1b', '['};
  char* at = std::to_chars(move + 2, move + 2 + digits, row + 1).ptr;
  *at++ = ';';
  at = std::to_chars(at, at + digits, column + 1).ptr;
  *at++ = 'H';
  out.append(move, static_cast<std::size_t>(at - move));
}

// Taking the terminal and giving it back (the wings' terminal.cpp). Arrays, so that the POSIX
// wing's signal-safe writes know their sizes.
inline constexpr char colours[] = "\x1b[96;40m";  // bright cyan on black
// The alternate screen, erased whole once so that all of it takes the game's colours, with the
// cursor at its top left corner.
inline constexpr char own_screen[] = "\x1b[?1049h\x1b[2J\x1b[H";
// The same in its parts, for a wing that sets the colours between them: some terminals start
// their alternate screen with default attributes, whatever was set before the switch.
inline constexpr char switch_to_own_screen[] = "\x1b[?1049h";
inline constexpr char erase_screen[] = "\x1b[2J\x1b[H";
// The switch back alone, without the line end of found_screen: for a screen another program
// writes on by now.
inline constexpr char leave_own_screen[] = "\x1b[?1049l";
// Back to the screen the game found, with the cursor where it stood then. The reset and line
// end first leave the last frame on a fresh line on a terminal that has no alternate screen.
inline constexpr char found_screen[] = "\x1b[0m\n\x1b[?1049l";
// Default attributes: after leaving the alternate screen (which brings back the attributes saved
// on entering it), and, with a line end, anywhere else the cursor may stand after the game's text.
inline constexpr char reset[] = "\x1b[0m";
inline constexpr char reset_line[] = "\x1b[0m\n";

}  // namespace console::sequences
