#include "tests/e2e/chase.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "maze/maze.h"
#include "movers/movers.h"

namespace e2e {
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
    c = kCols - 2;
  } else if (r == passage_row && c >= kCols) {
    c = 1;
  }
  if (r < 0 || r >= kRows || c < 0 || c >= kCols || maze[r][c] == wall) {
    return std::nullopt;
  }
  return cell{r, c};
}

}  // namespace

std::optional<direction> toward_a_ghost(const Pass& pass) {
  if (pass.lose || pass.rows.size() != static_cast<std::size_t>(kRows)) {
    return std::nullopt;
  }
  std::optional<cell> player_at;
  bool ghost_shown = false;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const char got = pass.rows[r][c];
      ghost_shown = ghost_shown || is_ghost_glyph(got);
      if (is_player_glyph(got)) {
        player_at = cell{r, c};
      }
    }
  }
  if (!player_at) {
    return std::nullopt;
  }
  auto is_target = [&](cell at) {
    if (ghost_shown) {
      return is_ghost_glyph(pass.rows[at.row][at.column]);
    }
    return std::any_of(ghost_line_up.begin(), ghost_line_up.end(),
                       [&](const ghost_start& start) { return start.home == at; });
  };
  // Breadth first, each cell remembering the first step of the way that reached it.
  std::array<std::array<std::optional<direction>, kCols>, kRows> first{};
  std::deque<cell> queue;
  for (direction d = up; d <= left; ++d) {
    const std::optional<cell> next = step_from(player_at->row, player_at->column, d);
    if (next && !first[next->row][next->column]) {
      first[next->row][next->column] = d;
      queue.push_back(*next);
    }
  }
  while (!queue.empty()) {
    const cell at = queue.front();
    queue.pop_front();
    if (is_target(at)) {
      return first[at.row][at.column];
    }
    for (direction d = up; d <= left; ++d) {
      const std::optional<cell> next = step_from(at.row, at.column, d);
      if (next && !(*next == *player_at) && !first[next->row][next->column]) {
        first[next->row][next->column] = first[at.row][at.column];
        queue.push_back(*next);
      }
    }
  }
  return std::nullopt;
}

bool near_a_ghost(const Pass& pass) {
  if (pass.lose || pass.rows.size() != static_cast<std::size_t>(kRows)) {
    return false;
  }
  std::optional<cell> player_at;
  std::vector<cell> ghosts_at;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const char got = pass.rows[r][c];
      if (is_player_glyph(got)) {
        player_at = cell{r, c};
      } else if (is_ghost_glyph(got)) {
        ghosts_at.push_back(cell{r, c});
      }
    }
  }
  if (!player_at || ghosts_at.size() < static_cast<std::size_t>(kGhosts)) {
    return true;
  }
  return std::any_of(ghosts_at.begin(), ghosts_at.end(), [&](const cell& g) {
    return std::abs(g.row - player_at->row) + std::abs(g.column - player_at->column) <= 2;
  });
}

}  // namespace e2e
