#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view difficulty_prompt = "Enter difficulty(1-4): ";

// The difficulty a line typed at the prompt chooses: a decimal integer from 1 to 4, with blanks
// around it and an optional sign allowed. Nothing for any other line, numbers too large for any
// integer type included, and lines longer than console::longest_line.
std::optional<int> difficulty_from_line(std::string_view line);

// Shows the prompt and reads lines until one chooses a difficulty; the prompt is shown again
// once for every line that does not. Nothing when the input ends first.
std::optional<int> ask_difficulty(const std::function<void()>& show_prompt,
                                  const std::function<bool(std::string&)>& read_line);
