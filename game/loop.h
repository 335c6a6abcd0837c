#pragma once

#include "game/screen.h"

// One game update: the ghosts wander, then the player moves. The caller holds game_lock.
void tick();

// One pass of the main loop: a tick and its frame while alive, else the lose screen. Takes
// game_lock itself.
screen run_pass();
// The same pass, for a caller that holds game_lock already (the director, which reads the game
// to choose the screen in the same hold).
screen run_pass_under_lock();

// The lose screen as the main loop shows it: from now on a key starts the next game. The caller
// holds game_lock.
screen show_lose_screen();

// Waits for the next tick or an event and shows the game's screens, for ever: a pass each
// second, the screen drawn whole again at once after fg, a resize or Ctrl-L, and a notice in
// place of a screen that does not fit the terminal, behind which the game holds still. Until
// the first pass, the screen drawn again is before_first_pass (the answered prompt). A failed
// write ends the game with status 1.
[[noreturn]] void main_loop(screen before_first_pass);
