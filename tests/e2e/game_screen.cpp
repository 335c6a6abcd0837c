#include "tests/e2e/game_screen.h"

#include <sys/wait.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "game/screen.h"
#include "tests/common/board_reading.h"
#include "tests/e2e/screen_model.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// What the screen shows once a pass has been drawn: a frame or the lose screen, with the cursor
// after the text of its last line, where every pass leaves it. Nothing while a pass is only
// part drawn: its last line is not yet as it will be, or the cursor is elsewhere.
std::optional<Pass> settled(const ScreenModel& screen) {
  const Position cursor = screen.cursor();
  Pass pass;
  if (cursor.row == frame_size.rows - 1) {
    const std::string score_line = screen.trimmed_line(cursor.row);
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(frame_size.rows));
    for (int r = 0; r < frame_size.rows; ++r) {
      lines.push_back(screen.line(r));
    }
    board_reading::frame_read frame = board_reading::read_frame(lines);
    if (!frame.score || cursor.column != static_cast<int>(score_line.size())) {
      return std::nullopt;
    }
    pass.rows = std::move(frame.rows);
    pass.score = frame.score;
    pass.score_rest = std::move(frame.score_rest);
    pass.fault = std::move(frame.fault);
    return pass;
  }
  if (cursor.row == lose_screen_size.rows - 1 && screen.trimmed_line(0) == lose_title &&
      screen.trimmed_line(2) == lose_prompt &&
      cursor.column == static_cast<int>(lose_prompt.size())) {
    pass.lose = true;
    const std::optional<board_reading::number_read> score =
        board_reading::number_after(screen.trimmed_line(1), lose_score_label);
    if (score && score->rest.empty()) {
      pass.score = score->value;
    } else {
      pass.fault = "the lose screen's score line is \"" + screen.trimmed_line(1) + "\"";
    }
    return pass;
  }
  return std::nullopt;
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
  // The screen as the player sees it, fed from the very start, so that a pass drawn in pieces
  // reads against all that came before it. On a pipe the game's bare line ends stand for what a
  // terminal makes of them.
  ScreenModel screen;
  const bool bare_line_ends = line_end == "\n";
  std::vector<Pass> passes;
  std::size_t begun = 0;  // where the pass being drawn began: just after the one before
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool was_in_sequence = screen.in_sequence();
    if (bare_line_ends && out[i] == '\n') {
      screen.feed("\r\n");
    } else {
      screen.feed(out.substr(i, 1));
    }
    // Every pass ends with a sequence that leaves the cursor after its last line's text: a
    // whole screen with the erase of the rest of the screen, a pass in pieces with a cursor
    // move. Text alone never ends one, since the last line may go on.
    const bool ends_a_pass =
        was_in_sequence && !screen.in_sequence() && (out[i] == 'H' || out[i] == 'J');
    if (!ends_a_pass) {
      continue;
    }
    std::optional<Pass> now = settled(screen);
    if (!now) {
      continue;
    }
    now->end = i + 1;
    // A whole screen begins at its cursor home; a pass in pieces right after the pass before.
    const std::size_t home = out.substr(0, now->end).rfind(kPassStart);
    now->at = home != std::string_view::npos && home >= begun ? home : begun;
    now->whole = true;
    if (!screen.unknown().empty() && now->fault.empty()) {
      now->fault = "the screen got a sequence it does not know: \"" +
                   printable(screen.unknown().front()) + "\"";
    }
    if (!passes.empty()) {
      passes.back().after = std::string(out.substr(passes.back().end, now->at - passes.back().end));
    }
    passes.push_back(std::move(*now));
    begun = i + 1;
  }
  // What came after the last pass: the way out, or the start of a whole screen still arriving.
  const std::size_t tail_from = passes.empty() ? 0 : passes.back().end;
  const std::size_t home = out.find(kPassStart, tail_from);
  if (!passes.empty()) {
    passes.back().after = std::string(out.substr(
        tail_from, home == std::string_view::npos ? std::string_view::npos : home - tail_from));
  }
  if (home != std::string_view::npos) {
    Pass arriving;
    arriving.at = home;
    arriving.end = out.size();
    passes.push_back(std::move(arriving));
  }
  passes.erase(passes.begin(), std::find_if(passes.begin(), passes.end(),
                                            [from](const Pass& p) { return p.at >= from; }));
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
  if (!pass.score_rest.empty()) {
    text += " followed on its line by \"" + pass.score_rest + "\"";
  }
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
    // Between two passes, only the game's colours set again may stand: so the game begins the
    // whole screen it draws after a continue that may have ended a stop from outside.
    const bool complete = pass.whole && (last || pass.after.empty() || pass.after == kColours);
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
  // A pass a tick; the rest is room for a loaded machine.
  const auto timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(kTick * static_cast<int>(passes)) + 10s;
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
