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

namespace {

// The pass on screen now, sent again whole when the screen must be drawn again without a tick.
// Only the main loop's thread touches it.
std::string shown;

constexpr std::chrono::nanoseconds pause_between_passes = std::chrono::seconds(1);

// Waits out the pause after a pass: the time left is waited on whatever happens meanwhile, and
// the screen is drawn again at once when the game comes back from Ctrl-Z.
void pause() {
  std::chrono::nanoseconds to_wait = pause_between_passes;
  while (console::wait_for(to_wait) == console::wake::redraw) {
    if (!shown.empty() && !console::write_all(shown)) {
      console::leave(1);
    }
  }
}

}  // namespace

bool write_pass() {
  // The whole pass in one write, so the screen never shows half a frame.
  shown = run_pass();
  return console::write_all(shown);
}

void main_loop() {
  pause();
  console::take_screen();
  for (;;) {
    if (!write_pass()) {
      console::leave(1);
    }
    pause();
  }
}
