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

// True once the lose screen of the game lost has been drawn: only then does a key start the next
// game, so that a key pressed in the second of the catch cannot hide the loss and its score. Set
// by the main loop under game_lock as it draws the lose screen, false again with the restart.
extern std::atomic<bool> lose_screen_shown;

// Held across every tick, every restart and every drawing of the game's screens, so a restart
// never runs inside a tick and a screen never shows half of one.
extern std::mutex game_lock;
