#include "tests/e2e/game_screen.h"

#include <sys/wait.h>

#include <optional>

namespace e2e {

std::string printable(std::string_view text) {
  constexpr std::size_t kKeep = 4000;
  std::string out;
  if (text.size() > kKeep) {
    out = "...";
    text.remove_prefix(text.size() - kKeep);
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\x1b') {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x" + std::to_string(byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t count(std::string_view haystack, std::string_view needle, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle, from); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::vector<PassText> split_passes(std::string_view out, std::size_t from) {
  std::vector<PassText> passes;
  std::size_t at = out.find(kClear, from);
  while (at != std::string_view::npos) {
    const std::size_t body = at + kClear.size();
    const std::size_t next = out.find(kClear, body);
    passes.push_back(
        {at, out.substr(body, (next == std::string_view::npos ? out.size() : next) - body)});
    at = next;
  }
  return passes;
}

std::size_t closed_passes(std::string_view out, std::size_t from) {
  const std::size_t clears = count(out, kClear, from);
  return clears == 0 ? 0 : clears - 1;
}

bool died_of(int status, int sig) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
         (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig);
}

bool exited_with(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

void GameSessionTest::launch() {
  using namespace std::chrono_literals;
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  ASSERT_TRUE(session_.wait_for(kPrompt, 5s)) << "no prompt; output:\n" << output();
}

void GameSessionTest::expect_end(std::chrono::milliseconds timeout,
                                 std::string_view cause,
                                 bool (*ended)(int, int),
                                 int value) {
  const std::optional<int> status = session_.wait_exit(timeout);
  ASSERT_TRUE(status) << "still running " << std::chrono::duration<double>(timeout).count()
                      << " s after " << cause << "; output:\n"
                      << output();
  EXPECT_TRUE(ended(*status, value)) << describe_wait_status(*status);
  ASSERT_NO_FATAL_FAILURE(expect_terminal_as_found());
}

void GameSessionTest::expect_terminal_as_found() {
  ASSERT_TRUE(session_.termios_after()) << "the terminal's modes could not be read";
  EXPECT_EQ(termios_difference(session_.termios_before(), *session_.termios_after()), "");
}

}  // namespace e2e
