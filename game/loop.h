#pragma once

#include <string>

// One game update: the ghosts wander, the player moves, and the frame is appended to out.
// The caller holds game_lock.
void tick(std::string& out);

// Appends the 21 board rows and the unfinished score line to out.
void draw_frame(std::string& out);

// Appends the lose screen to out.
void draw_lose_screen(std::string& out);

// One pass of the main loop after its sleep: a tick or the lose screen, chosen by alive, laid
// out to overwrite the pass before it. Takes game_lock itself.
std::string run_pass();

// Runs a pass and sends it to the screen in one write. False when the write failed.
bool write_pass();

// Waits a second and writes a pass, for ever; a failed write ends the game with status 1. After
// fg the pass on screen is drawn again at once, and the second goes on for what was left.
[[noreturn]] void main_loop();
