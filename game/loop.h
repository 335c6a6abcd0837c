#pragma once

#include "game/screen.h"

// Waits for the next tick or an event and shows the game's screens, for ever: a pass each
// second, the screen drawn whole again at once after fg, a resize or Ctrl-L, and a notice in
// place of a screen that does not fit the terminal, behind which the game holds still. Until
// the first pass, the screen drawn again is before_first_pass (the answered prompt). A failed
// write ends the game with status 1.
[[noreturn]] void main_loop(screen before_first_pass);
