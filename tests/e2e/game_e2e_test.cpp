// Plays the real game binary in a pseudo-terminal and checks what a person at the terminal sees.

#include <gtest/gtest.h>
#include <termios.h>
#include <csignal>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kGhosts = 4;

// The board as the first pass shows it. The ghosts wait in the blank house on row 7 and show
// only once they move.
constexpr std::array<std::string_view, kRows> kStartBoard = {
    " =================== ",  //
    " =........=........= ",  //
    " =o==.===.=.===.==o= ",  //
    " =.................= ",  //
    " =.==.=.=====.=.==.= ",  //
    " =....=...=...=....= ",  //
    " ====.=== = ===.==== ",  //
    "    =.=       =.=    ",  //
    "=====.= ===== =.=====",  //
    "     .  =   =  .     ",  //
    "=====.= ===== =.=====",  //
    "    =.=       =.=    ",  //
    " ====.= ===== =.==== ",  //
    " =........=........= ",  //
    " =.==.===.=.===.==.= ",  //
    " =o.=.....v.....=.o= ",  //
    " ==.=.=.=====.=.=.== ",  //
    " =....=...=...=....= ",  //
    " =.======.=.======.= ",  //
    " =.................= ",  //
    " =================== ",  //
};

// What lies under a cell when nothing stands on it; the player's start cell holds no pellet.
char ground(int row, int col) {
  const char c = kStartBoard[row][col];
  return kPlayerGlyphs.find(c) == std::string_view::npos ? c : ' ';
}

// One pass of the main loop, from its clear sequence up to the next one.
struct Frame {
  std::size_t offset = 0;
  Clock::time_point arrived;
  // The lines ended by a line end, at most kRows of them.
  std::vector<std::string> rows;
  // Everything after the kRows-th line end (or after the last one, if fewer came).
  std::string rest;
};

Frame parse_frame(std::string_view pass, std::size_t offset, Clock::time_point arrived) {
  Frame frame;
  frame.offset = offset;
  frame.arrived = arrived;
  while (frame.rows.size() < kRows) {
    const std::size_t end = pass.find(kLineEnd);
    if (end == std::string_view::npos) {
      break;
    }
    frame.rows.emplace_back(pass.substr(0, end));
    pass.remove_prefix(end + kLineEnd.size());
  }
  frame.rest = std::string(pass);
  return frame;
}

// The passes in the output. A pass counts once the next clear has closed it; with finished set
// (the game has ended) the last pass counts too.
std::vector<Frame> frames_of(const PtySession& session, bool finished = false) {
  std::vector<PassText> passes = split_passes(session.output());
  if (!finished && !passes.empty()) {
    passes.pop_back();
  }
  std::vector<Frame> frames;
  frames.reserve(passes.size());
  for (const PassText& pass : passes) {
    frames.push_back(parse_frame(pass.body, pass.clear_at, session.arrival_time(pass.clear_at)));
  }
  return frames;
}

// The number in a pass's status line, which must be exactly "Score: N".
std::optional<int> score_of(const std::string& rest) {
  static const std::regex pattern("Score: (0|[1-9][0-9]{0,8})");
  std::smatch match;
  if (!std::regex_match(rest, match, pattern)) {
    return std::nullopt;
  }
  return std::stoi(match[1].str());
}

struct Player {
  int row = -1;
  int col = -1;
  char glyph = '?';
  bool operator==(const Player& other) const {
    return row == other.row && col == other.col && glyph == other.glyph;
  }
};

std::ostream& operator<<(std::ostream& out, const Player& p) {
  return out << "'" << p.glyph << "' at row " << p.row << " col " << p.col;
}

// The player's cell, when exactly one cell shows a player glyph.
std::optional<Player> find_player(const Frame& frame) {
  std::optional<Player> found;
  for (int r = 0; r < static_cast<int>(frame.rows.size()); ++r) {
    const std::string& row = frame.rows[r];
    for (int c = 0; c < static_cast<int>(row.size()); ++c) {
      if (kPlayerGlyphs.find(row[c]) != std::string_view::npos) {
        if (found) {
          return std::nullopt;
        }
        found = Player{r, c, row[c]};
      }
    }
  }
  return found;
}

// Compares a pass's board with the starting one: same shape, the same walls and no new ones,
// exactly one player, at most four ghosts (anywhere off the walls), every cell in `eaten` now
// empty, and every other cell as it started.
testing::AssertionResult board_matches_start(const Frame& frame,
                                             const std::vector<std::pair<int, int>>& eaten = {}) {
  if (frame.rows.size() != kRows) {
    return testing::AssertionFailure()
           << "the pass has " << frame.rows.size() << " rows; rest: " << printable(frame.rest);
  }
  int players = 0;
  int ghosts = 0;
  for (int r = 0; r < kRows; ++r) {
    const std::string& row = frame.rows[r];
    if (row.size() != kCols) {
      return testing::AssertionFailure()
             << "row " << r << " has " << row.size() << " chars: \"" << printable(row) << "\"";
    }
    for (int c = 0; c < kCols; ++c) {
      const char got = row[c];
      bool is_eaten = false;
      for (const auto& cell : eaten) {
        is_eaten = is_eaten || (cell.first == r && cell.second == c);
      }
      const char want = is_eaten ? ' ' : ground(r, c);
      if (want == '=' || got == '=') {
        if (want == got) {
          continue;
        }
      } else if (kPlayerGlyphs.find(got) != std::string_view::npos) {
        ++players;
        continue;
      } else if (got == 'Q' || got == want) {
        ghosts += got == 'Q' ? 1 : 0;
        continue;
      }
      return testing::AssertionFailure()
             << "row " << r << " col " << c << " shows '" << got << "' where '" << want
             << "' belongs; row: \"" << row << "\"";
    }
  }
  if (players != 1) {
    return testing::AssertionFailure() << players << " cells show the player";
  }
  if (ghosts > kGhosts) {
    return testing::AssertionFailure() << ghosts << " cells show a ghost";
  }
  return testing::AssertionSuccess();
}

std::string describe(const Frame& frame) {
  std::string text;
  for (const std::string& row : frame.rows) {
    text += row + "\n";
  }
  return text + printable(frame.rest);
}

class GameTest : public GameSessionTest {
 protected:
  // Waits until `frames` passes are complete.
  void wait_for_frames(std::size_t frames, std::chrono::milliseconds timeout) {
    ASSERT_TRUE(session_.wait_for(
        [&](const std::string& out) { return closed_passes(out) >= frames; }, timeout))
        << "fewer than " << frames << " whole passes; output:\n"
        << output();
  }

  // Starts the game, answers its prompt and waits until `frames` passes are complete.
  void start_playing(std::string_view answer, std::size_t frames) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(session_.type(answer));
    ASSERT_NO_FATAL_FAILURE(wait_for_frames(frames, 8s));
  }
};

TEST_F(GameTest, PromptReturnsForEachBadAnswerAndTheGameStartsOnAGoodOne) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::string& out = session_.output();
  const std::size_t colours = out.find(kColours);
  ASSERT_NE(colours, std::string::npos) << output();
  EXPECT_LT(colours, out.find(kPrompt)) << "the colours must be set before the prompt";

  // At the prompt the terminal is still as the game found it: line editing and echo.
  const std::optional<termios> at_prompt = session_.termios_now();
  ASSERT_TRUE(at_prompt);
  EXPECT_EQ(termios_difference(session_.termios_before(), *at_prompt), "");

  const std::vector<std::string> bad = {"0", "abc", "5", "-1", "99999999999999999999"};
  std::size_t prompts = 1;
  for (const std::string& answer : bad) {
    ASSERT_TRUE(session_.type(answer + "\r"));
    ASSERT_TRUE(
        session_.wait_for([&](const std::string& o) { return count(o, kPrompt) > prompts; }, 5s))
        << "no new prompt after \"" << answer << "\"; output:\n"
        << output();
    ++prompts;
    EXPECT_NE(out.find(answer + "\r\n" + std::string(kPrompt)), std::string::npos)
        << "\"" << answer << "\" should be echoed and followed by the prompt; output:\n"
        << output();
  }
  session_.pump(300ms);
  EXPECT_EQ(count(out, kPrompt), prompts) << "one prompt per bad line; output:\n" << output();
  EXPECT_EQ(out.find(kClear), std::string::npos) << "a pass was drawn before a good answer";

  const std::size_t answered_at = out.size();
  ASSERT_TRUE(session_.type("2\r"));
  const Clock::time_point answered = Clock::now();
  ASSERT_NO_FATAL_FAILURE(wait_for_frames(1, 8s));

  const std::size_t first_clear = out.find(kClear, answered_at);
  ASSERT_NE(first_clear, std::string::npos);
  const auto delay = session_.arrival_time(first_clear) - answered;
  EXPECT_GE(delay, 700ms) << "the first pass should come a second after the answer";
  EXPECT_LE(delay, 3000ms) << "the first pass should come a second after the answer";

  const std::vector<Frame> frames = frames_of(session_);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(board_matches_start(frames[0])) << describe(frames[0]);
  EXPECT_EQ(frames[0].rest, "Score: 0");
  EXPECT_EQ(count(out, kPrompt), prompts) << "the good answer brought another prompt";
}

TEST_F(GameTest, FirstPassIsTheStartingBoardAndAScoreWithoutLineEnd) {
  ASSERT_NO_FATAL_FAILURE(start_playing("4\r", 2));

  const std::vector<Frame> frames = frames_of(session_);
  ASSERT_GE(frames.size(), 2u);
  // The player faces a wall at the start, so it stands still until steered.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    const Frame& frame = frames[i];
    ASSERT_TRUE(board_matches_start(frame)) << describe(frame);
    for (int r = 0; r < kRows; ++r) {
      EXPECT_EQ(frame.rows[r].find('\x1b'), std::string::npos) << "row " << r;
    }
    const std::optional<Player> player = find_player(frame);
    ASSERT_TRUE(player);
    EXPECT_EQ(*player, (Player{kStartRow, kStartCol, 'v'}));
    EXPECT_EQ(frame.rest, "Score: 0") << "the score line ends the pass, with no line end";
  }
}

// Left arrow as terminals send it in normal and in application cursor mode.
class SteeringTest : public GameTest, public testing::WithParamInterface<std::string> {};

TEST_P(SteeringTest, LeftArrowEatsAlongTheRowUntilTheWall) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(session_.type("1\r"));
  ASSERT_TRUE(session_.wait_for(kClear, 6s)) << output();
  // The first pass is already out, so it shows the player before the key.
  session_.pump(100ms);
  const std::size_t pressed_at = session_.output().size();
  ASSERT_TRUE(session_.type(GetParam()));

  constexpr int kWallCol = 5;  // the last pellet before the wall at column 4
  auto stopped_twice = [](const std::vector<Frame>& frames) {
    int at_wall = 0;
    for (const Frame& frame : frames) {
      const std::optional<Player> p = find_player(frame);
      at_wall += p && p->row == kStartRow && p->col == kWallCol ? 1 : 0;
    }
    return at_wall >= 2;
  };
  // No verdict from the wait itself: the passes seen by then show what went wrong, if anything.
  session_.wait_for(
      [&](const std::string& out) {
        return closed_passes(out) >= 11 || stopped_twice(frames_of(session_));
      },
      13s);

  const std::vector<Frame> frames = frames_of(session_);
  ASSERT_GE(frames.size(), 2u) << output();
  std::vector<Player> players;
  std::vector<int> scores;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::optional<Player> p = find_player(frames[i]);
    const std::optional<int> s = score_of(frames[i].rest);
    ASSERT_TRUE(p && s) << "pass " << i << ":\n" << describe(frames[i]);
    players.push_back(*p);
    scores.push_back(*s);
    std::vector<std::pair<int, int>> eaten;
    if (p->row == kStartRow) {
      for (int c = p->col + 1; c < kStartCol; ++c) {
        eaten.emplace_back(kStartRow, c);
      }
    }
    EXPECT_TRUE(board_matches_start(frames[i], eaten)) << "pass " << i << ":\n"
                                                       << describe(frames[i]);
  }

  // The key may come just before or just after a tick, so up to two passes show the start.
  std::size_t i = 0;
  while (i < players.size() && players[i] == Player{kStartRow, kStartCol, 'v'} && scores[i] == 0) {
    ++i;
  }
  EXPECT_GE(i, 1u) << "the first pass was drawn before the key";
  EXPECT_LE(i, 2u) << "the player waited too long to move";
  for (int step = 1; step <= kStartCol - kWallCol; ++step, ++i) {
    ASSERT_LT(i, players.size()) << "the game ended or stalled before the wall; output:\n"
                                 << output();
    EXPECT_EQ(players[i], (Player{kStartRow, kStartCol - step, '>'})) << "pass " << i;
    EXPECT_EQ(scores[i], 10 * step) << "pass " << i;
  }
  ASSERT_LT(i, players.size()) << "no pass after reaching the wall";
  for (; i < players.size(); ++i) {
    EXPECT_EQ(players[i], (Player{kStartRow, kWallCol, '>'})) << "pass " << i;
    EXPECT_EQ(scores[i], 50) << "pass " << i;
  }

  // One pass a second, measured over the whole run so that one late pass does not decide.
  const auto span = frames.back().arrived - frames.front().arrived;
  const auto per_pass = span / static_cast<int>(frames.size() - 1);
  EXPECT_GE(per_pass, 800ms);
  EXPECT_LE(per_pass, 1500ms);

  // Keys are not echoed in play.
  const std::string after_key = session_.output().substr(pressed_at);
  EXPECT_EQ(after_key.find("^["), std::string::npos) << printable(after_key);
  EXPECT_EQ(after_key.find(GetParam()), std::string::npos) << printable(after_key);
}

INSTANTIATE_TEST_SUITE_P(ArrowEncodings,
                         SteeringTest,
                         testing::Values("\x1b[D", "\x1bOD"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param[1] == '[' ? std::string("Csi") : std::string("Ss3");
                         });

TEST_F(GameTest, CtrlCInPlayRestoresTheTerminalAndDiesOfSigint) {
  ASSERT_NO_FATAL_FAILURE(start_playing("3\r", 1));

  // In play, keys come one by one and unechoed, but Ctrl-C still raises a signal; rows still
  // end in "\r\n" because output processing stays on.
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(playing->c_iflag & (ICRNL | IXON), 0u);
  EXPECT_NE(playing->c_lflag & ISIG, 0u);
  EXPECT_NE(playing->c_oflag & OPOST, 0u);

  session_.pump(200ms);
  const std::size_t clears_before = count(session_.output(), kClear);
  ASSERT_TRUE(session_.type("\x03"));
  const Clock::time_point pressed = Clock::now();
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));
  EXPECT_LT(Clock::now() - pressed, 2s);

  // The last pass is whole, and only the reset and a move to a fresh line follow its score.
  const std::string& out = session_.output();
  EXPECT_LE(count(out, kClear), clears_before + 1) << "passes went on after Ctrl-C";
  const std::vector<Frame> frames = frames_of(session_, true);
  ASSERT_FALSE(frames.empty());
  const Frame& last = frames.back();
  EXPECT_TRUE(board_matches_start(last)) << describe(last);
  static const std::regex ending("Score: [0-9]+((?:\x1b\\[[0-9;?]*[A-Za-z]|[\r\n])*)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(last.rest, match, ending))
      << "after the last score: " << printable(last.rest);
  const std::string tail = match[1].str();
  EXPECT_NE(tail.find(kReset), std::string::npos) << printable(tail);
  EXPECT_NE(tail.find('\n'), std::string::npos) << "no fresh line: " << printable(tail);
}

TEST_F(GameTest, EndOfInputAtThePromptExitsWithStatusOne) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(session_.type("7\r"));
  ASSERT_TRUE(
      session_.wait_for([](const std::string& out) { return count(out, kPrompt) >= 2; }, 5s))
      << output();
  ASSERT_TRUE(session_.type("\x04"));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "end of input", exited_with, 1));
  EXPECT_EQ(count(session_.output(), kPrompt), 2u) << output();
  EXPECT_EQ(session_.output().find(kClear), std::string::npos) << output();
}

}  // namespace
}  // namespace e2e
