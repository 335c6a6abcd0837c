#pragma once

// Starts a new game at the difficulty chosen at start-up: score 0, the full maze, the movers on
// their starting cells, and alive again. Waits for a running tick to end.
void restart_game();

// What one key code does: an arrow code steers the player, Ctrl-L in play has the screen drawn
// again; any code after a loss restarts, if it was typed after the lose screen was drawn (a
// code typed before is dropped).
void handle_key(int code);

// The keyboard thread's body: takes key codes until the keyboard is gone.
void keyboard_loop();
