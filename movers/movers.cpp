// Every mover back on its starting cell, at the speeds of the difficulty chosen.

#include "movers/movers.h"

#include <cstddef>

#include "state/state.h"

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
