// Where a step takes a mover: the one rule of motion that the ghosts and the player share.

#include "movers/entity.h"

namespace {

// True when x addresses no column of a row (see cell_of).
bool off_the_row(float x) {
  return !(x > -1.0f && x < static_cast<float>(maze_columns));
}

}  // namespace

position next_position(position from, direction d, double step) {
  position to = from;
  switch (d) {
    case up:
      to.y = static_cast<float>(static_cast<double>(from.y) - step);
      break;
    case right:
      to.x = static_cast<float>(static_cast<double>(from.x) + step);
      break;
    case down:
      to.y = static_cast<float>(static_cast<double>(from.y) + step);
      break;
    case left:
      to.x = static_cast<float>(static_cast<double>(from.x) - step);
      break;
    default:
      break;
  }
  // The side passage wraps on where the mover stands, whatever the direction. A full step back
  // inward from exactly an edge would wrap off the far side of the row; the mover then simply
  // steps inward.
  float wrapped = to.x;
  if (from.x >= wrap_width) {
    wrapped = to.x - wrap_width;
  } else if (from.x <= 0.0f) {
    wrapped = to.x + wrap_width;
  }
  if (!off_the_row(wrapped)) {
    to.x = wrapped;
  }
  return to;
}
