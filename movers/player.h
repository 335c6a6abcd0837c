#pragma once

// The player: its mover, the one yumbler_ (player.cpp).

#include "maze/maze.h"
#include "movers/entity.h"

// What the player scores for eating a pellet and a power pellet.
inline constexpr int pellet_points = 10;
inline constexpr int power_pellet_points = 50;

// The player's mover: runs on in its direction, stops at walls, eats pellets.
class yumbler_ final : public entity {
 public:
  yumbler_() : entity(up, position_of(player_start), player_glyphs[up], 20) {}
  void move() override;
};

// The player. Changed only under the game lock, except its dir, which the keyboard thread sets.
extern yumbler_ player;
