#pragma once

#include "game/screen.h"

// One game update: the ghosts wander, then the player moves. The caller holds game_lock.
void tick();

// One pass of the main loop: a tick and its frame while alive, else the lose screen. Takes
// game_lock itself.
screen run_pass();

// Waits for the next tick or an event and shows the game's screens, for ever: a pass each
// second, the screen drawn whole again at once after fg, a resize or Ctrl-L, and a notice in
// place of a screen that does not fit the terminal, behind which the game holds still. A failed
// write ends the game with status 1.
[[noreturn]] void main_loop();
