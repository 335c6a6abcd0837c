#include "game/difficulty.h"

#include "console/console.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<int> difficulty_from_line(std::string_view line) {
  // A line longer than a terminal takes is cut by the reader: whatever it held, it is wrong.
  if (line.size() > console::longest_line) {
    return std::nullopt;
  }
  std::string_view s = trimmed(line);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  // Anything above 4 is as wrong as 5, so the value is capped instead of overflowing.
  constexpr int cap = 10;
  int value = 0;
  for (const char c : s) {
    if (!is_digit(c)) {
      return std::nullopt;
    }
    if (value < cap) {
      value = value * 10 + (c - '0');
    }
  }
  if (negative || value < 1 || value > 4) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> ask_difficulty(const std::function<void()>& show_prompt,
                                  const std::function<bool(std::string&)>& read_line) {
  std::string line;
  for (;;) {
    show_prompt();
    if (!read_line(line)) {
      return std::nullopt;
    }
    if (const std::optional<int> chosen = difficulty_from_line(line)) {
      return chosen;
    }
  }
}
