// The ghosts of the line-up, and how each wanders and moves.

#include <cstddef>
#include <optional>
#include <utility>

#include "console/console.h"
#include "movers/ghost.h"
#include "state/state.h"

namespace {

// One ghost for each of the line-up, in its order.
template <std::size_t... i>
std::array<ghost, ghost_line_up.size()> line_up(std::index_sequence<i...> /*each*/) {
  return {ghost(ghost_line_up[i])...};
}

}  // namespace

std::array<ghost, ghost_line_up.size()> ghosts =
    line_up(std::make_index_sequence<ghost_line_up.size()>());

namespace {

// The first other ghost than self, in the line-up's order, standing in each of two cells: the
// one self leaves and the one it enters. Each other ghost's cell is worked out once for both.
struct other_ghosts {
  const ghost* in_left = nullptr;
  const ghost* in_entered = nullptr;
};

other_ghosts other_ghosts_in(const std::optional<cell>& left,
                             const std::optional<cell>& entered,
                             const ghost& self) {
  other_ghosts found;
  for (const ghost& g : ghosts) {
    if (&g == &self) {
      continue;
    }
    const std::optional<cell> c = cell_of(g.where());
    if (!c) {
      continue;
    }
    if (found.in_left == nullptr && left && *c == *left) {
      found.in_left = &g;
    }
    if (found.in_entered == nullptr && entered && *c == *entered) {
      found.in_entered = &g;
    }
  }
  return found;
}

}  // namespace

void ghost::wander() {
  // Every reachable cell has an open neighbour, so the draws end.
  direction d = up;
  do {
    d = console::random_number() % 4;
  } while (cell_at(next_position(where(), d, 1.0)) == wall);
  dir = d;
  move();
}

void ghost::move() {
  const position here = where();
  const position to = next_position(here, dir, step());
  // Each cell worked out once, for every look at it below.
  const std::optional<cell> left_cell = cell_of(here);
  const std::optional<cell> entered_cell = cell_of(to);

  // The player walked into this ghost's cell and drew itself over the ghost.
  if (is_player_glyph(cell_at(left_cell))) {
    alive = false;
  }
  if (cell_at(entered_cell) == wall) {
    return;
  }

  // Ghosts sharing a cell share what lies beneath them: whoever leaves while another ghost
  // stays leaves that ghost drawn, and only the last one out puts the cell's character back.
  // No ghost moves before this one is placed, so the others are looked for once, in both cells.
  const other_ghosts others = other_ghosts_in(left_cell, entered_cell, *this);
  cell_at(left_cell) = others.in_left != nullptr ? others.in_left->glyph : under;
  char& entered = cell_at(entered_cell);
  const char k = entered;
  if (others.in_entered != nullptr) {
    under = others.in_entered->under;
  } else {
    under = k;
  }
  entered = glyph;
  place(to);

  if (is_player_glyph(k)) {
    alive = false;
  }
}
