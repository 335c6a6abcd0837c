#pragma once

// What every mover shares: its directions, the player's glyphs, the entity record and the one
// rule of motion, next_position (entity.cpp).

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

static_assert(maze_checks::template_at(player_start) == player_glyphs[up],
              "the template shows the player on its start cell, facing up");

constexpr bool is_player_glyph(char c) {
  for (const char g : player_glyphs) {  // NOLINT(readability-use-anyofallof)
    if (g == c) {
      return true;
    }
  }
  return false;
}

static_assert(!is_ghost_glyph(player_glyphs[up]) && !is_ghost_glyph(player_glyphs[right]) &&
                  !is_ghost_glyph(player_glyphs[down]) && !is_ghost_glyph(player_glyphs[left]),
              "the player is drawn unlike any ghost");

// Step lengths are twentieths of a cell per tick.
inline constexpr double step_scale = 0.05;

// Anything that travels through the maze.
class entity {
 public:
  entity(direction d, position p, char g, std::int8_t s)
      : dir(d), x(p.x), y(p.y), glyph(g), speed(s) {}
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

// The candidate position for a mover at from taking a step of length step in direction d,
// with the side passage's wrap applied.
position next_position(position from, direction d, double step);
