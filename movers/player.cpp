// The player, and how it runs and eats.

#include "movers/player.h"
#include "state/state.h"

yumbler_ player;

void yumbler_::move() {
  // Read once: the keyboard thread may steer at any moment.
  const direction d = dir;
  glyph = player_glyphs[static_cast<std::size_t>(d)];
  const position here = where();
  const position to = next_position(here, d, step());
  const char k = cell_at(to);
  if (k == wall) {
    cell_at(here) = glyph;
    return;
  }
  if (k == pellet) {
    score += pellet_points;
  } else if (k == power_pellet) {
    score += power_pellet_points;
  }
  cell_at(here) = blank;
  cell_at(to) = glyph;
  place(to);
}
