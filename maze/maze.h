#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int maze_rows = 21;
inline constexpr int maze_columns = 21;

inline constexpr char wall = '=';
inline constexpr char pellet = '.';
inline constexpr char power_pellet = 'o';
inline constexpr char blank = ' ';
inline constexpr char ghost_glyph = 'Q';

// Where a mover stands on the board: x is the column coordinate, y the row coordinate.
struct position {
  float x;
  float y;
};

// A board cell by its indices.
struct cell {
  int row;
  int column;
  bool operator==(const cell& other) const { return row == other.row && column == other.column; }
};

// The fixed template the board is restored from; never changes.
extern const std::array<std::string_view, maze_rows> maze;

// The one picture of the game: movers draw into it, the player eats from it, walls and catches
// are found by reading it. Empty rows until the first restore_board. Changed only under the
// game lock.
extern std::array<std::string, maze_rows> board;

// Copies every maze row into the board.
void restore_board();

// The cell a position lies in: row and column are y and x truncated toward zero, so anything
// in (-1, 0) is index 0. Nothing when either coordinate lies outside (-1, 21).
std::optional<cell> cell_of(position p);

// The board character at a position, for reading and writing. A position outside the board
// reads as a wall, and writes to it go nowhere, so no access ever leaves a row.
char& cell_at(position p);
