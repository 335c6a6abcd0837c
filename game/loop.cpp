#include "game/loop.h"

#include <mutex>

#include "console/console.h"
#include "game/state.h"
#include "maze/maze.h"
#include "movers/movers.h"

void tick(std::string& out) {
  for (ghost& g : ghosts) {
    g.wander();
  }
  player.move();
  draw_frame(out);
}

void draw_frame(std::string& out) {
  for (const std::string& row : board) {
    out += row;
    out += '\n';
  }
  out += "Score: ";
  out += std::to_string(score);
}

void draw_lose_screen(std::string& out) {
  out += "You lose\n Score : ";
  out += std::to_string(score);
  out += "\nPress any key to reset game...";
}

std::string run_pass() {
  std::string out(console::clear_sequence());
  const std::lock_guard<std::mutex> hold(game_lock);
  const lock_watch_entry watched;
  if (alive) {
    tick(out);
  } else {
    draw_lose_screen(out);
  }
  return out;
}

void main_loop() {
  for (;;) {
    console::sleep_one_second();
    // The clear and the frame go out in one write, so the screen never shows half a frame.
    if (!console::write_all(run_pass())) {
      console::leave(1);
    }
  }
}
