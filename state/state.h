#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The game's shared state, at the bottom of the house: the game loop, the movers and the
// keyboard all read and write it, and it includes nothing of theirs.

// Chosen once at the prompt, before the keyboard thread starts; read-only from then on.
extern std::int32_t difficulty;

// Points eaten in this game: the player's move adds to it, a restart sets it back to 0.
// Touched only under game_lock.
extern std::int32_t score;

// True while a game is in play: a ghost's catch sets it false, a restart true.
extern std::atomic<bool> alive;

// Held across every tick, every restart and every drawing of the game's screens, so a restart
// never runs inside a tick and a screen never shows half of one.
extern std::mutex game_lock;
