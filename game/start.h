#pragma once

// Prepares the terminal and the game, asks for the difficulty, starts the keyboard thread and
// runs the main loop for ever. Ends the process with status 1 when the input ends at the prompt.
[[noreturn]] void run_game();
