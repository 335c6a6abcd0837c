#include "tests/e2e/game_screen.h"

#include <sys/wait.h>

#include <algorithm>
#include <utility>

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLose = "You lose";
constexpr std::string_view kLoseScore = " Score : ";
constexpr std::string_view kPressAnyKey = "Press any key to reset game...";
constexpr std::string_view kScore = "Score: ";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a pass's text piece by piece, as the game lays a pass out. Each piece either is there,
// or the text ends inside it (the rest of the pass is still to come), or something else stands
// there, which is a fault; only the first answer of `reading` lets the parse go on.
class PassReader {
 public:
  PassReader(std::string_view text, Pass& pass) : text_(text), pass_(pass) {}

  bool reading() const { return !stopped_; }
  std::string_view rest() const { return text_.substr(at_); }

  void literal(std::string_view piece, std::string_view what) {
    if (stopped_) {
      return;
    }
    const std::string_view left = rest();
    if (left.substr(0, piece.size()) == piece) {
      at_ += piece.size();
    } else if (left.size() < piece.size() && piece.substr(0, left.size()) == left) {
      stopped_ = true;
    } else {
      fail(what);
    }
  }

  // A board row: kCols cells, then the erase to the end of the line and the line end.
  void row(std::string_view line_end) {
    if (stopped_) {
      return;
    }
    const std::string_view cells = rest().substr(0, kCols);
    const std::size_t bad = cells.find_first_not_of(kCells);
    if (bad != std::string_view::npos) {
      at_ += bad;
      fail("row " + std::to_string(pass_.rows.size()) + " holds a byte that is no cell");
      return;
    }
    pass_.rows.emplace_back(cells);
    if (cells.size() < static_cast<std::size_t>(kCols)) {
      stopped_ = true;
      return;
    }
    at_ += cells.size();
    literal(kEraseLine, "the erase to the end of the line");
    literal(line_end, "the line end");
  }

  // A decimal number without leading zeros, up to nine digits, followed by `next`.
  void number(std::string_view next, std::string_view what) {
    if (stopped_) {
      return;
    }
    const std::string_view left = rest();
    std::size_t digits = 0;
    while (digits < left.size() && is_digit(left[digits])) {
      ++digits;
    }
    if (digits == left.size()) {
      stopped_ = true;
      return;
    }
    if (digits == 0 || digits > 9 || (left[0] == '0' && digits > 1)) {
      fail("the score");
      return;
    }
    const int value = std::stoi(std::string(left.substr(0, digits)));
    at_ += digits;
    literal(next, what);
    if (!stopped_) {
      pass_.score = value;
    }
  }

 private:
  void fail(std::string_view what) {
    stopped_ = true;
    pass_.fault = "byte " + std::to_string(at_) + " of the pass should begin " + std::string(what) +
                  ": \"" + printable(rest().substr(0, 60)) + "\"";
  }

  std::string_view text_;
  Pass& pass_;
  std::size_t at_ = 0;
  bool stopped_ = false;
};

// Reads text, which follows a pass start, into pass.
void parse_pass(std::string_view text, std::string_view line_end, Pass& pass) {
  PassReader in(text, pass);
  if (text.empty()) {
    return;
  }
  if (text.front() == kLose.front()) {
    pass.lose = true;
    in.literal(kLose, "\"You lose\"");
    in.literal(kEraseLine, "the erase to the end of the line");
    in.literal(line_end, "the line end");
    in.literal(kLoseScore, "\" Score : \"");
    in.number(kEraseLine, "the erase to the end of the line");
    in.literal(line_end, "the line end");
    in.literal(kPressAnyKey, "\"Press any key to reset game...\"");
    in.literal(kPassEnd, "the pass end");
  } else {
    for (int r = 0; r < kRows && in.reading(); ++r) {
      in.row(line_end);
    }
    in.literal(kScore, "\"Score: \"");
    in.number(kPassEnd, "the pass end");
  }
  if (in.reading()) {
    pass.whole = true;
    pass.after = std::string(in.rest());
  }
}

}  // namespace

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

std::vector<Pass> split_passes(std::string_view out, std::size_t from, std::string_view line_end) {
  std::vector<Pass> passes;
  for (std::size_t at = out.find(kPassStart, from); at != std::string_view::npos;) {
    const std::size_t body = at + kPassStart.size();
    const std::size_t next = out.find(kPassStart, body);
    Pass pass;
    pass.at = at;
    pass.end = next == std::string_view::npos ? out.size() : next;
    parse_pass(out.substr(body, pass.end - body), line_end, pass);
    passes.push_back(std::move(pass));
    at = next;
  }
  return passes;
}

std::vector<Pass> whole_passes(std::string_view out, std::size_t from, std::string_view line_end) {
  std::vector<Pass> passes = split_passes(out, from, line_end);
  passes.erase(std::remove_if(passes.begin(), passes.end(), [](const Pass& p) { return !p.whole; }),
               passes.end());
  return passes;
}

std::string describe(const Pass& pass) {
  std::string text;
  for (const std::string& row : pass.rows) {
    text += row + "\n";
  }
  if (pass.lose) {
    text += "(the lose screen)\n";
  }
  text += pass.score ? "score " + std::to_string(*pass.score) : std::string("no score");
  text += pass.whole ? "" : " (not whole)";
  if (!pass.fault.empty()) {
    text += "; " + pass.fault;
  }
  if (!pass.after.empty()) {
    text += "; followed by \"" + printable(pass.after) + "\"";
  }
  return text;
}

testing::AssertionResult passes_are_well_formed(std::string_view out,
                                                std::size_t from,
                                                bool ended,
                                                std::string_view line_end) {
  const std::vector<Pass> passes = split_passes(out, from, line_end);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const Pass& pass = passes[i];
    const bool last = i + 1 == passes.size();
    const bool complete = pass.whole && (last || pass.after.empty());
    if (!pass.fault.empty() || (!complete && (!last || ended))) {
      return testing::AssertionFailure()
             << "pass " << i << " (at byte " << pass.at << ") is not a pass as the game lays one "
             << "out" << (last ? "" : ", alone") << ": " << describe(pass) << "\nits text:\n"
             << printable(out.substr(pass.at, pass.end - pass.at));
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult wait_for_whole_passes(PtySession& session,
                                               std::size_t passes,
                                               std::chrono::milliseconds timeout,
                                               std::size_t from) {
  // A pass laid out wrongly stays so: the wait ends there and says what is wrong.
  bool laid_out_wrongly = false;
  session.wait_for(
      [&](const std::string& out) {
        std::size_t whole = 0;
        for (const Pass& pass : split_passes(out, from)) {
          laid_out_wrongly = laid_out_wrongly || !pass.fault.empty();
          whole += pass.whole ? 1 : 0;
        }
        return laid_out_wrongly || whole >= passes;
      },
      timeout);
  const std::string& out = session.output();
  if (laid_out_wrongly) {
    return passes_are_well_formed(out, from);
  }
  const std::size_t whole = whole_passes(out, from).size();
  if (whole < passes) {
    return testing::AssertionFailure()
           << whole << " whole passes, not " << passes << ", came within "
           << std::chrono::duration<double>(timeout).count() << " s; output:\n"
           << printable(out);
  }
  return testing::AssertionSuccess();
}

bool is_raw(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON | IEXTEN)) == 0 && (t.c_iflag & (ICRNL | IXON)) == 0 &&
         (t.c_lflag & ISIG) != 0 && (t.c_oflag & OPOST) != 0;
}

bool died_of(int status, int sig) {
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

bool exited_with(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

void GameSessionTest::launch() {
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  ASSERT_TRUE(session_.wait_for(kPrompt, 5s)) << "no prompt; output:\n" << output();
}

void GameSessionTest::wait_for_passes(std::size_t passes, std::size_t from) {
  // A pass a second; the rest is room for a loaded machine.
  const auto timeout = std::chrono::seconds(passes) + 10s;
  ASSERT_TRUE(wait_for_whole_passes(session_, passes, timeout, from));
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
