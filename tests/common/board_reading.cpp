// Reading the game's board off a screen: the chase toward a ghost and a fresh game's first frame.

#include "tests/common/board_reading.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>

#include "maze/maze.h"

namespace board_reading {

namespace {

constexpr std::array<int, 4> kRowStep = {-1, 0, 1, 0};
constexpr std::array<int, 4> kColStep = {0, 1, 0, -1};

// The cell one step from (row, col) in direction d, as the game moves a whole cell: the side
// passage carries a mover off one edge onto the far side (x 0 and the last column's x being one
// place); nothing off the board or into a wall.
std::optional<cell> step_from(int row, int col, direction d) {
  const int r = row + kRowStep[d];
  int c = col + kColStep[d];
  if (r == passage_row && c < 0) {
    c = maze_columns - 2;
  } else if (r == passage_row && c >= maze_columns) {
    c = 1;
  }
  if (r < 0 || r >= maze_rows || c < 0 || c >= maze_columns || maze[r][c] == wall) {
    return std::nullopt;
  }
  return cell{r, c};
}

char at(const std::vector<std::string>& rows, int row, int col) {
  const std::string& line = rows[static_cast<std::size_t>(row)];
  return static_cast<std::size_t>(col) < line.size() ? line[static_cast<std::size_t>(col)] : blank;
}

int worth(char c) {
  return c == pellet ? 10 : c == power_pellet ? 50 : 0;
}

}  // namespace

std::optional<direction> toward_a_ghost(const std::vector<std::string>& rows) {
  if (rows.size() < static_cast<std::size_t>(maze_rows)) {
    return std::nullopt;
  }
  std::optional<cell> player_at;
  bool ghost_shown = false;
  for (int r = 0; r < maze_rows; ++r) {
    for (int c = 0; c < maze_columns; ++c) {
      const char got = at(rows, r, c);
      ghost_shown = ghost_shown || is_ghost_glyph(got);
      if (is_player_glyph(got)) {
        player_at = cell{r, c};
      }
    }
  }
  if (!player_at) {
    return std::nullopt;
  }
  auto is_target = [&](cell there) {
    if (ghost_shown) {
      return is_ghost_glyph(at(rows, there.row, there.column));
    }
    return std::any_of(ghost_line_up.begin(), ghost_line_up.end(),
                       [&](const ghost_start& start) { return start.home == there; });
  };
  // Breadth first, each cell remembering the first step of the way that reached it.
  std::array<std::array<std::optional<direction>, maze_columns>, maze_rows> first{};
  std::deque<cell> queue;
  for (direction d = up; d <= left; ++d) {
    const std::optional<cell> next = step_from(player_at->row, player_at->column, d);
    if (next && !first[next->row][next->column]) {
      first[next->row][next->column] = d;
      queue.push_back(*next);
    }
  }
  while (!queue.empty()) {
    const cell here = queue.front();
    queue.pop_front();
    if (is_target(here)) {
      return first[here.row][here.column];
    }
    for (direction d = up; d <= left; ++d) {
      const std::optional<cell> next = step_from(here.row, here.column, d);
      if (next && !(*next == *player_at) && !first[next->row][next->column]) {
        first[next->row][next->column] = first[here.row][here.column];
        queue.push_back(*next);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> not_a_fresh_game(const std::vector<std::string>& rows, int score) {
  if (rows.size() < static_cast<std::size_t>(maze_rows)) {
    return "fewer rows than the board";
  }
  int eaten = 0;
  int worth_eaten = 0;
  for (int r = 0; r < maze_rows; ++r) {
    for (int c = 0; c < maze_columns; ++c) {
      const char got = at(rows, r, c);
      // A pellet shows eaten when nothing or the player stands on its cell.
      if (worth(maze[r][c]) > 0 && (got == blank || is_player_glyph(got))) {
        ++eaten;
        worth_eaten += worth(maze[r][c]);
      }
    }
  }
  if (eaten > 1 || score != worth_eaten) {
    return std::to_string(eaten) + " pellets eaten, worth " + std::to_string(worth_eaten) +
           ", with the score " + std::to_string(score);
  }
  return std::nullopt;
}

}  // namespace board_reading
