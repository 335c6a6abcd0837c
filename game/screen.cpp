#include "game/screen.h"

#include <algorithm>
#include <cstddef>

#include "state/state.h"

namespace {

std::string size_text(screen_size size) {
  return std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

}  // namespace

screen_size size_needed(screen_kind kind) {
  switch (kind) {
    case screen_kind::frame:
      return frame_size;
    case screen_kind::lose_screen:
      return lose_screen_size;
    case screen_kind::notice:
      break;
  }
  return {1, 1};
}

screen draw_frame() {
  screen s{screen_kind::frame, {}};
  s.lines.reserve(board.size() + 1);
  s.lines.assign(board.begin(), board.end());
  s.lines.push_back(std::string(score_label) + std::to_string(score));
  return s;
}

screen draw_lose_screen() {
  return {screen_kind::lose_screen,
          {std::string(lose_title), std::string(lose_score_label) + std::to_string(score),
           std::string(lose_prompt)}};
}

screen draw_notice(screen_size needed, screen_size has) {
  std::string line = "Terminal too small: needs " + size_text(needed) + ", has " + size_text(has);
  line.resize(std::min(line.size(), static_cast<std::size_t>(std::max(has.columns, 0))));
  return {screen_kind::notice, {line}};
}
