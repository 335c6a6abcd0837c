#pragma once

// The escape sequences both console wings write; private to console/.
namespace console::sequences {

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
