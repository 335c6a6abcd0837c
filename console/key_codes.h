#pragma once

// The key codes a Windows console hands out, which the game is written against: an arrow or
// other extended key arrives as a prefix code followed by a second code; a character key
// arrives as its character code.
namespace console {

inline constexpr int extended_prefix = 224;  // arrows, Home, End, PgUp, PgDn, Insert, Delete...
inline constexpr int function_prefix = 0;    // F1 to F10 and Alt with an arrow

inline constexpr int key_up = 72;
inline constexpr int key_down = 80;
inline constexpr int key_left = 75;
inline constexpr int key_right = 77;

inline constexpr int key_backspace = 8;
inline constexpr int key_escape = 27;
// Ctrl-L: draw the screen again, as the terminal programs' repair key.
inline constexpr int key_redraw = 12;

}  // namespace console
