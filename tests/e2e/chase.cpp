/*
 * Both functions judge a single pass and first turn away one that is marked lose or has not
 * exactly kRows rows. Steering is left to the board search shared with other tests, while nearness
 * is measured here.
 */
#include "tests/e2e/chase.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <vector>

#include "maze/maze.h"
#include "movers/movers.h"
#include "tests/common/board_reading.h"

namespace e2e {

std::optional<direction> toward_a_ghost(const Pass& pass) {
  if (pass.lose || pass.rows.size() != static_cast<std::size_t>(kRows)) {
    return std::nullopt;
  }
  return board_reading::toward_a_ghost(pass.rows);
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
  // Two ghosts in one cell also show as one, so this can answer true with no ghost near.
  if (!player_at || ghosts_at.size() < static_cast<std::size_t>(kGhosts)) {
    return true;
  }
  return std::any_of(ghosts_at.begin(), ghosts_at.end(), [&](const cell& g) {
    // Row and column steps are added and walls ignored: one row and one column apart makes 2,
    // which counts as near.
    return std::abs(g.row - player_at->row) + std::abs(g.column - player_at->column) <= 2;
  });
}

}  // namespace e2e
