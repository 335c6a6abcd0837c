#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The game's shared state. Movers and the keyboard include only this header of game/.

// Chosen once at the prompt, before the keyboard thread starts; read-only from then on.
extern std::int32_t difficulty;

// Points eaten in this game: the player's move adds to it, a restart sets it back to 0.
// Touched only under game_lock.
extern std::int32_t score;

// True while a game is in play: a ghost's catch sets it false, a restart true.
extern std::atomic<bool> alive;

// Held across every tick, every restart and the lose screen's read of the score, so a restart
// never runs inside a tick.
extern std::mutex game_lock;

// Checks that game_lock keeps passes and restarts apart: run_pass and restart_game each hold a
// lock_watch_entry while they hold the lock. An entry that finds another one still open counts
// an overlap, so overlaps stays 0 while the lock does its job; the stress test reads it.
struct lock_watch {
  std::atomic<int> open{0};
  std::atomic<int> overlaps{0};
};
extern lock_watch game_lock_watch;

class lock_watch_entry {
 public:
  lock_watch_entry() {
    if (game_lock_watch.open.fetch_add(1) != 0) {
      game_lock_watch.overlaps.fetch_add(1);
    }
  }
  ~lock_watch_entry() { game_lock_watch.open.fetch_sub(1); }
  lock_watch_entry(const lock_watch_entry&) = delete;
  lock_watch_entry& operator=(const lock_watch_entry&) = delete;
};
