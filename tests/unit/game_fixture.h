#pragma once

#include <gtest/gtest.h>

#include "input/keyboard.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "state/state.h"

// A fresh game at a chosen difficulty, as start-up leaves it before the first tick: the
// difficulty as the prompt sets it, then the game's own restart.
class game_test : public ::testing::Test {
 protected:
  static void start(int d) {
    difficulty = d;
    restart_game();
  }
  void SetUp() override { start(1); }

  static char at(int row, int column) { return board[row][column]; }
  static char& at(float x, float y) { return cell_at({x, y}); }
};
