/*
 * Hands control to run_game, which never returns, so nothing follows it.
 */
#include "game/start.h"

int main() {
  run_game();
}
