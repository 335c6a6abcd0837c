#pragma once

// The escape sequences both console backends write; private to console/.
namespace console::sequences {

inline constexpr char colours[] = "\x1b[96;40m";  // bright cyan on black
inline constexpr char clear[] = "\x1b[H\x1b[2J";  // cursor home, erase the screen
inline constexpr char reset[] = "\x1b[0m\n";      // default attributes, then a fresh line

}  // namespace console::sequences
