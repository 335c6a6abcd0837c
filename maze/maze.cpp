#include "maze/maze.h"

#include <cstddef>

std::array<std::string, maze_rows> board;

void restore_board() {
  for (std::size_t row = 0; row < board.size(); ++row) {
    board[row] = maze[row];
  }
}

namespace {

// Truncates toward zero a coordinate in (-1, limit); the comparison is done on the float, so no
// out-of-range value ever reaches the integer conversion (NaN fails both tests too).
std::optional<int> index_of(float coordinate, int limit) {
  if (!(coordinate > -1.0f && coordinate < static_cast<float>(limit))) {
    return std::nullopt;
  }
  return static_cast<int>(coordinate);
}

}  // namespace

std::optional<cell> cell_of(position p) {
  const std::optional<int> row = index_of(p.y, maze_rows);
  const std::optional<int> column = index_of(p.x, maze_columns);
  if (!row || !column) {
    return std::nullopt;
  }
  return cell{*row, *column};
}

char& cell_at(position p) {
  const std::optional<cell> c = cell_of(p);
  if (!c || static_cast<std::size_t>(c->column) >= board[c->row].size()) {
    // Stands in for every cell off the board: it reads as a wall, so no mover steps there, and
    // what is written to it is gone by the next access.
    static char outside = wall;
    outside = wall;
    return outside;
  }
  return board[c->row][c->column];
}
