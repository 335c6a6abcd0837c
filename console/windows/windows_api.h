#pragma once

// The Windows API, without the macros that clash with the standard library's names (min, max)
// and without the parts the game and its tests never use: the one way every file that needs the
// API takes it. Also what the tests see of the console wing's calls, and the one answer they may
// give it instead of the console.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>

namespace console::windows {

// What the wing has asked of the console's cells since the tally was last taken: the calls that
// write or fill cells, text written to a console among them, and the cells they covered (a byte
// of text for a cell). Every such call the wing makes on the player's console is counted, so
// that a test sees what a pass costs by counting, not by timing.
struct cell_tally {
  unsigned long calls = 0;
  unsigned long cells = 0;
};
cell_tally take_cell_tally();

// Test seam: looks at standard output and input again, as start-up does, once whatever the game
// changed in the console is put back. With an answer, the look for whether the console carries
// out escape sequences is not made: the answer stands for the console's.
void look_at_console_again(std::optional<bool> carries_out_sequences);

}  // namespace console::windows
