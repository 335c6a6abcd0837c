#pragma once

#include "game/screen.h"

// One game update: the ghosts wander, then the player moves. The caller holds game_lock.
void tick();

// One pass of the main loop: a tick and its frame while alive, else the lose screen. Takes
// game_lock itself.
screen run_pass();
// The same pass drawn into `into`, for a caller that holds game_lock already (the main loop's
// director, which reads the game to choose the screen in the same hold). A frame drawn over the
// frame before keeps its lines' buffers (draw_frame).
void run_pass_under_lock(screen& into);

// The game as it stands, drawn without a tick: the frame while alive, else the lose screen
// (marked shown, as a pass's). The caller holds game_lock.
screen draw_without_tick();

// Marks the lose screen shown and draws it: from now on a key starts the next game, and the
// keys typed before are dropped. The caller holds game_lock, and shows what it returns.
screen mark_and_draw_lose_screen();
