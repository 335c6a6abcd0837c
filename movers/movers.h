#pragma once

// The movers, all of them: the entity record and its rule of motion, the ghosts, the player,
// and their reset to the starting cells (movers.cpp).

#include "movers/entity.h"
#include "movers/ghost.h"
#include "movers/player.h"

// Puts the player and every ghost on their starting cells with the speeds of the current
// difficulty.
void reset_movers();
