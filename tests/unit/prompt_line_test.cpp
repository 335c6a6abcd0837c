// The answer to the prompt, read from standard input: one line at a time without its line end,
// at most console::longest_line + 1 bytes of it kept, and the rest of a longer line dropped so
// that the next line is read whole.

#include <gtest/gtest.h>

#ifdef _WIN32
#include "console/windows/windows_api.h"
#else
#include <unistd.h>
#endif

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"

namespace {

// Puts the read end of a new pipe in the place of standard input, and writes text into it on a
// thread of its own (the text may not fit the pipe at once), then closes it: the reader sees
// the end of input after text. False when the pipe could not be set up.
bool feed_standard_input(const std::string& text, std::thread& writer) {
#ifdef _WIN32
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0) ||
      !::SetStdHandle(STD_INPUT_HANDLE, read_end)) {
    return false;
  }
  writer = std::thread([text, write_end] {
    DWORD written = 0;
    for (std::size_t at = 0; at < text.size(); at += written) {
      if (!::WriteFile(write_end, text.data() + at, static_cast<DWORD>(text.size() - at), &written,
                       nullptr)) {
        break;
      }
    }
    ::CloseHandle(write_end);
  });
#else
  int fds[2];
  if (::pipe(fds) != 0 || ::dup2(fds[0], STDIN_FILENO) != STDIN_FILENO) {
    return false;
  }
  ::close(fds[0]);
  const int write_end = fds[1];
  writer = std::thread([text, write_end] {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(write_end, text.data() + at, text.size() - at);
      if (n <= 0) {
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    ::close(write_end);
  });
#endif
  return true;
}

TEST(prompt_line_test, lines_are_kept_up_to_one_byte_past_the_longest_and_the_rest_dropped) {
  constexpr std::size_t longest = console::longest_line;
  struct line_case {
    const char* name;
    std::string typed;  // the line as it comes, line end included
    std::string kept;
  };
  const std::vector<line_case> cases = {
      {"a short line", "1\n", "1"},
      {"an empty line", "\n", ""},
      {"the longest line", std::string(longest, 'a') + "\n", std::string(longest, 'a')},
      {"one byte too long", std::string(longest + 1, 'b') + "\n", std::string(longest + 1, 'b')},
      {"far too long", std::string(3 * longest + 7, 'c') + "\n", std::string(longest + 1, 'c')},
      {"the line after a dropped rest", "2\n", "2"},
#ifdef _WIN32
      // A console ends its lines with "\r\n".
      {"a short line with a carriage return", "3\r\n", "3"},
      {"the longest line with a carriage return", std::string(longest, 'd') + "\r\n",
       std::string(longest, 'd')},
      {"one byte too long before a carriage return", std::string(longest + 1, 'e') + "\r\n",
       std::string(longest + 1, 'e')},
#endif
      {"a last line without a line end", "tail", "tail"},
  };
  std::string typed;
  for (const line_case& c : cases) {
    typed += c.typed;
  }
  std::thread writer;
  ASSERT_TRUE(feed_standard_input(typed, writer));

  std::string line;
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    line = "left over";
    ASSERT_TRUE(console::read_line(line));
    EXPECT_EQ(line.size(), c.kept.size());
    // A long line in full would bury the report.
    EXPECT_TRUE(line == c.kept) << "it begins \"" << line.substr(0, 40) << "\"";
  }
  EXPECT_FALSE(console::read_line(line)) << "a line after the end of input: " << line.size();
  writer.join();
}

}  // namespace
