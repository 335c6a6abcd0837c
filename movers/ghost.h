#pragma once

// The ghosts: what a ghost is, and the four of the line-up (ghost.cpp).

#include <array>

#include "maze/maze.h"
#include "movers/entity.h"

// A ghost wanders at random and remembers what its glyph covers.
class ghost final : public entity {
 public:
  explicit ghost(const ghost_start& start) : entity(up, position_of(start.home), start.glyph, 10) {}

  // Draws a direction not blocked by a wall one cell away, then moves.
  void wander();
  void move() override;

  // What this ghost's cell shows beneath the ghosts standing in it.
  char under = blank;
};

// The ghosts, one per start cell, in the order they act each tick. Changed only under the game
// lock.
extern std::array<ghost, ghost_line_up.size()> ghosts;
