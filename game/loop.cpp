#include "game/loop.h"

#include <chrono>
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
    out += console::line_end;
  }
  out += "Score: ";
  out += std::to_string(score);
}

void draw_lose_screen(std::string& out) {
  out += "You lose";
  out += console::line_end;
  out += " Score : ";
  out += std::to_string(score);
  out += console::line_end;
  out += "Press any key to reset game...";
}

std::string run_pass() {
  std::string out(console::pass_start);
  {
    const std::lock_guard<std::mutex> hold(game_lock);
    const lock_watch_entry watched;
    if (alive) {
      tick(out);
    } else {
      draw_lose_screen(out);
    }
  }
  out += console::pass_end;
  return out;
}

bool write_pass() {
  // The whole pass in one write, so the screen never shows half a frame.
  return console::write_all(run_pass());
}

namespace {

// Waits a whole second. A wake to draw the screen again only waits on for the rest of it: the
// pass that follows draws the whole screen anyway.
void wait_one_second() {
  std::chrono::nanoseconds to_wait = std::chrono::seconds(1);
  while (console::wait_for(to_wait) != console::wake::time_up) {
  }
}

}  // namespace

void main_loop() {
  wait_one_second();
  console::take_screen();
  for (;;) {
    if (!write_pass()) {
      console::leave(1);
    }
    wait_one_second();
  }
}
