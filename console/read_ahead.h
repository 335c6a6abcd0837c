#pragma once

// The input that the prompt read past its line, the same on every platform; private to console/.
// read_line reads standard input in blocks, so what follows the answer (keys piped right behind
// it, the next line) is kept here: for the next read_line, and then for the keyboard.

#include <string>

namespace console::read_ahead {

// The bytes read and not yet taken. The main thread's until the keyboard thread starts, then
// the keyboard thread's alone.
std::string& bytes();

// Moves what was read ahead up to the first line end onto line, which keeps at most
// longest_line + 1 bytes in all (one more than a line may have, to tell the caller); the rest of
// an overlong line goes, and cut says so. True when the line end came: it is taken too, and
// what follows it stays.
bool take_line(std::string& line, bool& cut);

}  // namespace console::read_ahead
