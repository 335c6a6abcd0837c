#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char wall = '=';
inline constexpr char pellet = '.';
inline constexpr char power_pellet = 'o';
inline constexpr char blank = ' ';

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

// The position at the top left corner of a cell, where movers stand when they start.
constexpr position position_of(cell c) {
  return {static_cast<float>(c.column), static_cast<float>(c.row)};
}

// The fixed template the board is restored from; never changes. Every row is as wide as the
// first; the cells named below are checked against it when the game is compiled.
inline constexpr std::array<std::string_view, 21> maze = {
    " =================== ",  //
    " =........=........= ",  //
    " =o==.===.=.===.==o= ",  //
    " =.................= ",  //
    " =.==.=.=====.=.==.= ",  //
    " =....=...=...=....= ",  //
    " ====.=== = ===.==== ",  //
    "    =.=       =.=    ",  //
    "=====.= ===== =.=====",  //
    "     .  =   =  .     ",  //
    "=====.= ===== =.=====",  //
    "    =.=       =.=    ",  //
    " ====.= ===== =.==== ",  //
    " =........=........= ",  //
    " =.==.===.=.===.==.= ",  //
    " =o.=.....v.....=.o= ",  //
    " ==.=.=.=====.=.=.== ",  //
    " =....=...=...=....= ",  //
    " =.======.=.======.= ",  //
    " =.................= ",  //
    " =================== ",  //
};

inline constexpr int maze_rows = static_cast<int>(maze.size());
inline constexpr int maze_columns = static_cast<int>(maze.front().size());

// The side passage: the one row whose ends are open, so that a mover leaving at one side comes
// back at the other.
inline constexpr int passage_row = 9;

// How far the side passage's wrap carries a mover: from x = 0 at the left edge to the last
// column's x at the right edge. Single precision, as the wrap is done.
inline constexpr float wrap_width = static_cast<float>(maze_columns - 1);

// Where the player starts; the template already shows it there.
inline constexpr cell player_start = {15, 10};

// One ghost of the line-up: the cell it starts on and the glyph it is drawn as.
struct ghost_start {
  cell home;
  char glyph;
};

// The ghosts, in the order they act each tick: each starts on a cell of its own in the ghost
// house. Their number, cells and glyphs are read from here alone.
inline constexpr int ghost_house_row = 7;
// The number of ghosts is that of the entries: no count is written apart from them.
inline constexpr std::array ghost_line_up = {
    ghost_start{{ghost_house_row, 9}, 'Q'},
    ghost_start{{ghost_house_row, 10}, 'Q'},
    ghost_start{{ghost_house_row, 11}, 'Q'},
    ghost_start{{ghost_house_row, 12}, 'Q'},
};

// Whether a board cell shows a ghost.
constexpr bool is_ghost_glyph(char c) {
  for (const ghost_start& g : ghost_line_up) {  // NOLINT(readability-use-anyofallof)
    if (g.glyph == c) {
      return true;
    }
  }
  return false;
}

namespace maze_checks {

constexpr char template_at(cell c) {
  return maze[static_cast<std::size_t>(c.row)][static_cast<std::size_t>(c.column)];
}

// Loops, not std::all_of, which is constexpr only from C++20.
constexpr bool rows_are_equally_wide() {
  for (const std::string_view row : maze) {  // NOLINT(readability-use-anyofallof)
    if (row.size() != maze.front().size()) {
      return false;
    }
  }
  return true;
}

constexpr bool ghost_starts_are_blank() {
  for (const ghost_start& g : ghost_line_up) {  // NOLINT(readability-use-anyofallof)
    if (template_at(g.home) != blank) {
      return false;
    }
  }
  return true;
}

// A ghost's glyph must tell it from every other cell.
constexpr bool ghost_glyphs_are_no_cells() {
  for (const ghost_start& g : ghost_line_up) {  // NOLINT(readability-use-anyofallof)
    if (g.glyph == wall || g.glyph == pellet || g.glyph == power_pellet || g.glyph == blank) {
      return false;
    }
  }
  return true;
}

}  // namespace maze_checks

static_assert(maze_checks::rows_are_equally_wide(), "every maze row is as wide as the first");
static_assert(maze_checks::template_at({passage_row, 0}) != wall &&
                  maze_checks::template_at({passage_row, maze_columns - 1}) != wall,
              "the side passage is open at both ends");
static_assert(maze_checks::ghost_starts_are_blank(), "the ghosts start on blank cells");
static_assert(maze_checks::ghost_glyphs_are_no_cells(), "a ghost is drawn unlike any cell");

// The one picture of the game: movers draw into it, the player eats from it, walls and catches
// are found by reading it. Empty rows until the first restore_board. Changed only under the
// game lock.
extern std::array<std::string, maze_rows> board;

// Copies every maze row into the board.
void restore_board();

namespace maze_detail {

// Truncates toward zero a coordinate in (-1, limit); the comparison is done on the float, so no
// out-of-range value ever reaches the integer conversion (NaN fails both tests too).
inline std::optional<int> index_of(float coordinate, int limit) {
  if (!(coordinate > -1.0f && coordinate < static_cast<float>(limit))) {
    return std::nullopt;
  }
  return static_cast<int>(coordinate);
}

}  // namespace maze_detail

// The cell a position lies in: row and column are y and x truncated toward zero, so anything
// in (-1, 0) is index 0. Nothing when y lies outside (-1, maze_rows) or x outside
// (-1, maze_columns). Inline, as cell_at: every mover's step asks both several times.
inline std::optional<cell> cell_of(position p) {
  const std::optional<int> row = maze_detail::index_of(p.y, maze_rows);
  const std::optional<int> column = maze_detail::index_of(p.x, maze_columns);
  if (!row || !column) {
    return std::nullopt;
  }
  return cell{*row, *column};
}

// The board character in the cell c, as cell_of gives it (see cell_at of a position below).
inline char& cell_at(const std::optional<cell>& c) {
  if (!c || static_cast<std::size_t>(c->column) >= board[static_cast<std::size_t>(c->row)].size()) {
    // Stands in for every cell off the board: it reads as a wall, so no mover steps there, and
    // what is written to it is gone by the next access.
    static char outside = wall;
    outside = wall;
    return outside;
  }
  return board[static_cast<std::size_t>(c->row)][static_cast<std::size_t>(c->column)];
}
// The board character at a position, for reading and writing. A position outside the board
// reads as a wall, and writes to it go nowhere, so no access ever leaves a row.
inline char& cell_at(position p) {
  return cell_at(cell_of(p));
}
