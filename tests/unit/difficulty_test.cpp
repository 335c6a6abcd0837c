/*
 * Checks how a typed line becomes a difficulty from 1 to 4, and how the prompt repeats until a
 * line gives one or the input ends. The parser is tested directly on single lines. The prompt loop
 * runs on callbacks over a queue of lines, so no terminal is needed.
 */
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

#include "console/console.h"
#include "game/difficulty.h"

TEST(difficulty_from_line, accepts_one_to_four_and_nothing_else) {
  struct line_case {
    const char* line;
    std::optional<int> expected;
  };
  const line_case cases[] = {
      {"1", 1},
      {"4", 4},
      {"  3  ", 3},
      {"2\r", 2},
      {"+2", 2},
      {"0003", 3},
      {"0", std::nullopt},
      {"5", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"4294967297", std::nullopt},  // 2^32 + 1 wraps to 1 in a 32-bit read
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"3abc", std::nullopt},
      {"2 3", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"\x1b[A", std::nullopt},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(difficulty_from_line(c.line), c.expected);
  }
}

TEST(difficulty_from_line, a_line_longer_than_a_terminal_line_is_wrong_whatever_it_holds) {
  // The reader keeps one byte past the longest line to tell that the line went on.
  const std::string longest = "2" + std::string(console::longest_line - 1, ' ');
  // The digit and its blanks fill exactly longest_line bytes. Blanks after a digit are otherwise
  // accepted, so the extra one below is refused for length alone.
  EXPECT_EQ(difficulty_from_line(longest), 2);
  EXPECT_EQ(difficulty_from_line(longest + " "), std::nullopt);
}

namespace {

// Each read takes a line off the front, so what stays in the queue was never asked for. An empty
// queue returns false, which stands for the end of input.
struct scripted_prompt {
  std::deque<std::string> lines;
  int prompts = 0;
  std::optional<int> run() {
    return ask_difficulty([this] { ++prompts; },
                          [this](std::string& line) {
                            if (lines.empty()) {
                              return false;
                            }
                            line = lines.front();
                            lines.pop_front();
                            return true;
                          });
  }
};

}  // namespace

TEST(ask_difficulty, prompts_again_once_per_rejected_line) {
  scripted_prompt p{{"abc", "0", "99999999999999999999", "", "3", "2"}};
  EXPECT_EQ(p.run(), 3);
  // Four rejected lines, the empty one included, and then "3" make five prompts.
  EXPECT_EQ(p.prompts, 5);
  EXPECT_EQ(p.lines.size(), 1u);  // nothing read past the accepted line
}

TEST(ask_difficulty, ends_with_the_input) {
  scripted_prompt none;
  EXPECT_EQ(none.run(), std::nullopt);
  EXPECT_EQ(none.prompts, 1);

  scripted_prompt junk_then_end{{"x", "7"}};
  EXPECT_EQ(junk_then_end.run(), std::nullopt);
  // "x" and "7" are each rejected, and the third prompt meets the end of input.
  EXPECT_EQ(junk_then_end.prompts, 3);
}
