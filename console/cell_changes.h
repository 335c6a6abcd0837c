#pragma once

// Which cells of a screen changed from one list of lines to the next, and the one or two
// rectangles that cover them with the fewest cells, for a console that is written rectangles of
// cells rather than bytes; the same on every platform, private to console/.

#include <cstddef>
#include <string>
#include <vector>

namespace console::cell_changes {

// Rows top to bottom and columns left to right, counted from 0; a rectangle holds the rows from
// top to bottom and the columns from left to right, all four included.
struct rectangle {
  std::size_t top;
  std::size_t left;
  std::size_t bottom;
  std::size_t right;

  std::size_t cells() const { return (bottom - top + 1) * (right - left + 1); }
};

// At most two rectangles, top one first, that cover every cell that differs between `was` and
// `now` (of the same count of lines), where a cell past a line's end counts as a blank. Of all
// the ways to cover them with one rectangle, or with two split between two rows, the one with
// the fewest cells; one where two save nothing. Empty when no cell differs.
std::vector<rectangle> covering(const std::vector<std::string>& was,
                                const std::vector<std::string>& now);

}  // namespace console::cell_changes
