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

// Another ghost than self standing in the cell c, if any.
const ghost* other_ghost_in(const std::optional<cell>& c, const ghost& self) {
  if (!c) {
    return nullptr;
  }
  for (const ghost& g : ghosts) {
    if (&g != &self && cell_of(g.where()) == c) {
      return &g;
    }
  }
  return nullptr;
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

  // The player walked into this ghost's cell and drew itself over the ghost.
  if (is_player_glyph(cell_at(here))) {
    alive = false;
  }
  if (cell_at(to) == wall) {
    return;
  }

  // Ghosts sharing a cell share what lies beneath them: whoever leaves while another ghost
  // stays leaves that ghost drawn, and only the last one out puts the cell's character back.
  const ghost* staying = other_ghost_in(cell_of(here), *this);
  cell_at(here) = staying != nullptr ? staying->glyph : under;
  char& entered = cell_at(to);
  const char k = entered;
  if (const ghost* host = other_ghost_in(cell_of(to), *this)) {
    under = host->under;
  } else {
    under = k;
  }
  entered = glyph;
  place(to);

  if (is_player_glyph(k)) {
    alive = false;
  }
}
