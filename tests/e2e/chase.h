#pragma once

// Steering the real game's player by what its frames show: toward the nearest ghost, for the
// tests that need a catch.

#include <array>
#include <optional>
#include <string_view>

#include "movers/movers.h"
#include "tests/e2e/game_screen.h"

namespace e2e {

// The arrows as a terminal sends them, by direction (up, right, down, left).
inline constexpr std::array<std::string_view, 4> kArrows = {"\x1b[A", "\x1b[C", "\x1b[B", "\x1b[D"};

// The direction of the first step on a shortest way from the player to the nearest ghost on
// the board, or to the ghost house while no ghost shows; nothing when no player shows.
std::optional<direction> toward_a_ghost(const Pass& pass);

// Whether a catch may come at this frame's tick or the next: a ghost within two steps of the
// player, fewer ghosts shown than there are (one is under the player), or no player shown.
bool near_a_ghost(const Pass& pass);

}  // namespace e2e
