#include "game/screen.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "state/state.h"

namespace {

std::string size_text(screen_size size) {
  return std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

// The words laid out on rows of at most width columns, a blank between two words on a row; a
// word wider than a row is cut to it. At least one row, if empty.
std::vector<std::string> wrap(const std::vector<std::string>& words, std::size_t width) {
  std::vector<std::string> rows;
  for (const std::string& whole : words) {
    const std::string word = whole.substr(0, width);
    if (word.empty()) {
      continue;
    }
    if (!rows.empty() && rows.back().size() + 1 + word.size() <= width) {
      rows.back() += ' ';
      rows.back() += word;
    } else {
      rows.push_back(word);
    }
  }
  if (rows.empty()) {
    rows.emplace_back();
  }
  return rows;
}

}  // namespace

screen_size size_needed(screen_kind kind) {
  switch (kind) {
    case screen_kind::frame:
      return frame_size;
    case screen_kind::lose_screen:
      return lose_screen_size;
    case screen_kind::answered_prompt:
    case screen_kind::notice:
      break;
  }
  return {1, 1};
}

screen draw_answered_prompt(std::string_view prompt, std::string_view answer) {
  std::string line(prompt);
  line += answer;
  return {screen_kind::answered_prompt, {line}};
}

screen draw_frame() {
  screen s{screen_kind::frame, {}};
  draw_frame(s);
  return s;
}

void draw_frame(screen& into) {
  into.kind = screen_kind::frame;
  into.lines.resize(board.size() + 1);
  for (std::size_t row = 0; row < board.size(); ++row) {
    std::string& line = into.lines[row];
    const std::string& shown = board[row];
    if (line.size() == shown.size()) {
      // The row over the same row of the frame before: its cells copied in place.
      std::char_traits<char>::copy(line.data(), shown.data(), shown.size());
    } else {
      line = shown;
    }
  }
  std::string& score_line = into.lines.back();
  score_line.clear();
  score_line.append(score_label.data(), score_label.size());
  // Into the line itself: std::to_string would make a string of its own.
  char digits[12];
  const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), score);
  score_line.append(digits, static_cast<std::size_t>(end.ptr - digits));
}

screen draw_lose_screen() {
  return {screen_kind::lose_screen,
          {std::string(lose_title), std::string(lose_score_label) + std::to_string(score),
           std::string(lose_prompt)}};
}

screen draw_notice(screen_size needed, screen_size has) {
  const std::vector<std::string> words = {
      "Terminal", "too", "small:", "needs", size_text(needed) + ",", "has", size_text(has)};
  const auto width = static_cast<std::size_t>(std::max(has.columns, 0));
  const auto rows = static_cast<std::size_t>(std::max(has.rows, 1));
  // The sizes come last: the words before them go first when the rows are too few.
  auto first = words.begin();
  std::vector<std::string> lines = wrap(words, width);
  while (lines.size() > rows && first + 1 != words.end()) {
    ++first;
    lines = wrap({first, words.end()}, width);
  }
  lines.resize(std::min(lines.size(), rows));
  return {screen_kind::notice, lines};
}
