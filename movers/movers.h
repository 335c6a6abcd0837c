#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "maze/maze.h"

// 0 up (row index falls), 1 right, 2 down, 3 left.
using direction = std::int32_t;
inline constexpr direction up = 0;
inline constexpr direction right = 1;
inline constexpr direction down = 2;
inline constexpr direction left = 3;

// The player's glyph by direction: a mouth that opens toward where it runs.
inline constexpr std::array<char, 4> player_glyphs = {'v', '<', '^', '>'};

inline bool is_player_glyph(char c) {
  return c == 'v' || c == '<' || c == '^' || c == '>';
}

// Step lengths are twentieths of a cell per tick.
inline constexpr double step_scale = 0.05;

// Anything that travels through the maze.
class entity {
 public:
  entity(direction d, float x0, float y0, char g, std::int8_t s)
      : dir(d), x(x0), y(y0), glyph(g), speed(s) {}
  entity(const entity&) = delete;
  entity& operator=(const entity&) = delete;

  virtual void move() = 0;

  position where() const { return {x, y}; }
  void place(position p) {
    x = p.x;
    y = p.y;
  }
  // One move's step: speed twentieths of a cell.
  double step() const { return static_cast<double>(speed) * step_scale; }

  // Atomic: the keyboard thread steers the player while a tick may be reading it.
  std::atomic<direction> dir;
  float x;
  float y;
  char glyph;
  std::int8_t speed;

 protected:
  ~entity() = default;
};

// A ghost wanders at random and remembers what its glyph covers.
class ghost final : public entity {
 public:
  explicit ghost(float x0) : entity(up, x0, 7.0f, ghost_glyph, 10) {}

  // Draws a direction not blocked by a wall one cell away, then moves.
  void wander();
  void move() override;

  // What this ghost's cell shows beneath the ghosts standing in it.
  char under = blank;
};

// The player's mover: runs on in its direction, stops at walls, eats pellets.
class yumbler_ final : public entity {
 public:
  yumbler_() : entity(up, 10.0f, 15.0f, player_glyphs[up], 20) {}
  void move() override;
};

// The four ghosts in the order they act each tick, and the player. Changed only under the game
// lock, except the player's dir.
extern std::array<ghost, 4> ghosts;
extern yumbler_ player;

// The candidate position for a mover at from taking a step of length step in direction d,
// with the side wrap of row 9 applied.
position next_position(position from, direction d, double step);

// Puts all five movers on their starting cells with the speeds of the current difficulty.
void reset_movers();
