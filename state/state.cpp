/*
 * Gives the state that the threads share its storage and starting values.
 */
#include "state/state.h"

// Zero until chosen; reset_movers divides by it.
std::int32_t difficulty = 0;
std::int32_t score = 0;
std::atomic<bool> alive{true};
std::atomic<bool> lose_screen_shown{false};
std::mutex game_lock;
