#pragma once

// Reading the game's board off a screen, for the end-to-end tests on every platform: the way to
// steer the player into a ghost, and whether a frame is a game's first.

#include <optional>
#include <string>
#include <vector>

#include "movers/movers.h"

namespace board_reading {

// The direction of the first step on a shortest way from the player to the nearest ghost on
// the board rows, or to the ghost house while no ghost shows; nothing when no player shows.
std::optional<direction> toward_a_ghost(const std::vector<std::string>& rows);

// Why the board rows and score are not a game's first frame, or nothing when they are: one
// tick from the start, the player has eaten one pellet at most, and the score is what it ate.
std::optional<std::string> not_a_fresh_game(const std::vector<std::string>& rows, int score);

}  // namespace board_reading
