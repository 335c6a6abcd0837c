#pragma once

// How both wings' wait_for ends, once it has handled what was noted; private to console/.

#include <algorithm>
#include <chrono>
#include <optional>

#include "console/console.h"

namespace console {

// Ends a wait_for when the screen must be drawn again, with the time still to wait in left, or
// when its deadline has passed, with none left; nothing while the wait goes on.
inline std::optional<wake> wait_ends(bool redraw,
                                     std::chrono::steady_clock::time_point now,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::chrono::nanoseconds& left) {
  if (redraw) {
    left = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds::zero(), deadline - now);
    return wake::redraw;
  }
  if (now >= deadline) {
    left = std::chrono::nanoseconds::zero();
    return wake::time_up;
  }
  return std::nullopt;
}

}  // namespace console
