/*
 * Holds the shared board and refills it from the fixed maze.
 */
#include "maze/maze.h"

#include <cstddef>

std::array<std::string, maze_rows> board;

void restore_board() {
  for (std::size_t row = 0; row < board.size(); ++row) {
    board[row] = maze[row];
  }
}
