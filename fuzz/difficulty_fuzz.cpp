// Feeds any bytes to the difficulty prompt as the lines a person could type: the input is split
// at '\n', and it may end anywhere, also inside a line. The prompt must end with the first line
// that chooses a difficulty, or with the input, after one prompt per line read and one more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/difficulty.h"

namespace {

// The lines the input holds: a last line without its '\n' still counts, as read_line returns it.
std::vector<std::string_view> lines_of(std::string_view input) {
  std::vector<std::string_view> lines;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(input);
      break;
    }
    lines.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  return lines;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The line's form, checked apart from the parser: blanks, an optional '+', zeros, one digit from
// 1 to 4, blanks. Returns the digit's value.
std::optional<int> plain_choice(std::string_view line) {
  while (!line.empty() && is_blank(line.front())) {
    line.remove_prefix(1);
  }
  while (!line.empty() && is_blank(line.back())) {
    line.remove_suffix(1);
  }
  if (!line.empty() && line.front() == '+') {
    line.remove_prefix(1);
  }
  while (line.size() > 1 && line.front() == '0') {
    line.remove_prefix(1);
  }
  if (line.size() != 1 || line[0] < '1' || line[0] > '4') {
    return std::nullopt;
  }
  return line[0] - '0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = lines_of(input);

  std::size_t prompts = 0;
  std::size_t read = 0;
  bool ended = false;
  const std::optional<int> chosen = ask_difficulty(
      [&] {
        // One prompt for each line read and one before the first: any more and it loops.
        if (++prompts > lines.size() + 1) {
          std::abort();
        }
      },
      [&](std::string& line) {
        if (ended) {
          std::abort();  // asked again after the input ended
        }
        if (read == lines.size()) {
          ended = true;
          return false;
        }
        line.assign(lines[read]);
        ++read;
        return true;
      });

  if (chosen) {
    // It stopped at the line just read, the first one to choose, and read nothing past it.
    if (read == 0) {
      std::abort();
    }
    const std::string_view last = lines[read - 1];
    if (*chosen < 1 || *chosen > 4 || difficulty_from_line(last) != chosen ||
        plain_choice(last) != chosen || prompts != read) {
      std::abort();
    }
  } else if (!ended || prompts != lines.size() + 1) {
    std::abort();
  }
  // Every line it passed over chose nothing.
  const std::size_t rejected = chosen ? read - 1 : read;
  for (std::size_t i = 0; i < rejected; ++i) {
    if (difficulty_from_line(lines[i]) || plain_choice(lines[i])) {
      std::abort();
    }
  }
  return 0;
}
