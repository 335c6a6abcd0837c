#pragma once

#include <gtest/gtest.h>

#include "maze/maze.h"
#include "movers/movers.h"
#include "state/state.h"

// A fresh game at a chosen difficulty, as start-up leaves it before the first tick.
class game_test : public ::testing::Test {
 protected:
  static void start(int d) {
    difficulty = d;
    score = 0;
    alive = true;
    lose_screen_shown = false;
    restore_board();
    reset_movers();
  }
  void SetUp() override { start(1); }

  static char at(int row, int column) { return board[row][column]; }
  static char& at(float x, float y) { return cell_at({x, y}); }
};
