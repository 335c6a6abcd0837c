#include "movers/movers.h"

#include <cstddef>
#include <utility>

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
yumbler_ player;

namespace {

// True when x addresses no column of a row (see cell_of).
bool off_the_row(float x) {
  return !(x > -1.0f && x < static_cast<float>(maze_columns));
}

}  // namespace

position next_position(position from, direction d, double step) {
  position to = from;
  switch (d) {
    case up:
      to.y = static_cast<float>(static_cast<double>(from.y) - step);
      break;
    case right:
      to.x = static_cast<float>(static_cast<double>(from.x) + step);
      break;
    case down:
      to.y = static_cast<float>(static_cast<double>(from.y) + step);
      break;
    case left:
      to.x = static_cast<float>(static_cast<double>(from.x) - step);
      break;
    default:
      break;
  }
  // The side passage wraps on where the mover stands, whatever the direction. A full step back
  // inward from exactly an edge would wrap off the far side of the row; the mover then simply
  // steps inward.
  float wrapped = to.x;
  if (from.x >= wrap_width) {
    wrapped = to.x - wrap_width;
  } else if (from.x <= 0.0f) {
    wrapped = to.x + wrap_width;
  }
  if (!off_the_row(wrapped)) {
    to.x = wrapped;
  }
  return to;
}

void reset_movers() {
  const int d = difficulty;
  const position player_home = position_of(player_start);
  player.y = player_home.y;
  player.dir = up;
  player.x = player_home.x;
  player.glyph = player_glyphs[up];
  player.speed = static_cast<std::int8_t>(20 / d);
  for (std::size_t i = 0; i < ghosts.size(); ++i) {
    ghost& g = ghosts[i];
    const position home = position_of(ghost_line_up[i].home);
    g.dir = up;
    g.y = home.y;
    g.glyph = ghost_line_up[i].glyph;
    g.speed = static_cast<std::int8_t>(5 * d);
    g.under = blank;
    g.x = home.x;
  }
}
