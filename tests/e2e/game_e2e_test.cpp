// Plays the real game binary in a pseudo-terminal and checks what a person at the terminal sees.

#include <gtest/gtest.h>
#include <termios.h>
#include <csignal>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The board as the first pass shows it: the maze. The ghosts wait in the blank house and show
// only once they move.
constexpr const std::array<std::string_view, kRows>& kStartBoard = maze;

// What lies under a cell when nothing stands on it; the player's start cell holds no pellet.
char ground(int row, int col) {
  const char c = kStartBoard[row][col];
  return kPlayerGlyphs.find(c) == std::string_view::npos ? c : ' ';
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
std::optional<Player> find_player(const Pass& pass) {
  std::optional<Player> found;
  for (int r = 0; r < static_cast<int>(pass.rows.size()); ++r) {
    const std::string& row = pass.rows[r];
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
testing::AssertionResult board_matches_start(const Pass& pass,
                                             const std::vector<std::pair<int, int>>& eaten = {}) {
  if (!pass.whole || pass.lose || pass.rows.size() != kRows) {
    return testing::AssertionFailure() << "not a whole board: " << describe(pass);
  }
  int players = 0;
  int ghosts = 0;
  for (int r = 0; r < kRows; ++r) {
    const std::string& row = pass.rows[r];
    for (int c = 0; c < kCols; ++c) {
      const char got = row[c];
      bool is_eaten = false;
      for (const auto& cell : eaten) {
        is_eaten = is_eaten || (cell.first == r && cell.second == c);
      }
      const char want = is_eaten ? ' ' : ground(r, c);
      if (want == wall || got == wall) {
        if (want == got) {
          continue;
        }
      } else if (kPlayerGlyphs.find(got) != std::string_view::npos) {
        ++players;
        continue;
      } else if (is_ghost_glyph(got) || got == want) {
        ghosts += is_ghost_glyph(got) ? 1 : 0;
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

class GameTest : public GameSessionTest {
 protected:
  // Starts the game, answers its prompt and waits until `passes` passes are whole.
  void start_playing(std::string_view answer, std::size_t passes) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(session_.type(answer));
    ASSERT_NO_FATAL_FAILURE(wait_for_passes(passes));
  }
};

TEST_F(GameTest, PromptReturnsForEachBadAnswerAndTheGameStartsOnAGoodOne) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::string& out = session_.output();
  // The colours come with the game's own screen, and the prompt is on it.
  EXPECT_EQ(out.find(std::string(kTakeScreen) + std::string(kPrompt)), 0u) << output();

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

  const std::size_t answered_at = out.size();
  const Clock::time_point typed = Clock::now();
  ASSERT_TRUE(session_.type("2\r"));
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(1, answered_at));

  // The game reads the answer only after it was typed, then sleeps a second before its first
  // pass, so every prompt it writes is out before that pass, and nothing of a pass before it.
  const std::vector<Pass> passes = whole_passes(out, answered_at);
  ASSERT_FALSE(passes.empty());
  EXPECT_EQ(out.find(kPassStart, out.find(kPrompt)), passes[0].at)
      << "a pass was drawn before a good answer";
  EXPECT_EQ(count(out, kPrompt), prompts) << "one prompt per bad line, none after the good one; "
                                          << "output:\n"
                                          << output();
  EXPECT_GE(session_.arrival_time(passes[0].at) - typed, kFirstTickAtLeast)
      << "the first pass should come a tick after the answer";
  EXPECT_TRUE(board_matches_start(passes[0])) << describe(passes[0]);
  EXPECT_EQ(passes[0].score, 0);
}

TEST_F(GameTest, TheGameTakesItsOwnScreenAtStartUpAndThenWritesOnlyWhatChanged) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::string& out = session_.output();
  const std::size_t answered_at = out.size();
  ASSERT_TRUE(session_.type("1\r"));
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(4, answered_at));

  // The screen is taken, erased whole once, before the prompt, which is on it with its answer.
  // The first pass after the answer draws the whole screen; the ones after it write only what
  // changed, which at difficulty 1 is a ghost or the score now and then.
  EXPECT_EQ(out.find(kTakeScreen), 0u) << output();
  const std::vector<Pass> passes = whole_passes(out, answered_at);
  ASSERT_GE(passes.size(), 4u);
  EXPECT_EQ(out.substr(passes[0].at, kPassStart.size()), kPassStart) << output();
  for (std::size_t i = 1; i < passes.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    const std::string_view bytes =
        std::string_view(out).substr(passes[i].at, passes[i].end - passes[i].at);
    EXPECT_EQ(bytes.find(kPassStart), std::string_view::npos) << printable(bytes);
    EXPECT_LE(bytes.size(), 200u) << printable(bytes);
  }
  EXPECT_EQ(count(out, kScreenSwitch), 1u) << output();
  EXPECT_EQ(count(out, kEraseScreen), 1u) << "a pass erased the whole screen; output:\n"
                                          << output();
  EXPECT_TRUE(passes_are_well_formed(out));
}

TEST_F(GameTest, FirstPassIsTheStartingBoardAndAScoreWithoutLineEnd) {
  ASSERT_NO_FATAL_FAILURE(start_playing("4\r", 2));

  const std::vector<Pass> passes = whole_passes(session_.output());
  ASSERT_GE(passes.size(), 2u);
  EXPECT_TRUE(passes_are_well_formed(session_.output()));
  // The player faces a wall at the start, so it stands still until steered.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    const Pass& pass = passes[i];
    ASSERT_TRUE(board_matches_start(pass)) << describe(pass);
    const std::optional<Player> player = find_player(pass);
    ASSERT_TRUE(player);
    EXPECT_EQ(*player, (Player{kStartRow, kStartCol, 'v'}));
    EXPECT_EQ(pass.score, 0);
    EXPECT_EQ(pass.score_rest, "") << "the score line holds more than the score";
  }
}

// Left arrow as terminals send it in normal and in application cursor mode.
class SteeringTest : public GameTest, public testing::WithParamInterface<std::string> {};

TEST_P(SteeringTest, LeftArrowEatsAlongTheRowUntilTheWall) {
  ASSERT_NO_FATAL_FAILURE(start_playing("1\r", 1));
  const std::size_t pressed_at = session_.output().size();
  // These passes were drawn before the key was typed.
  const std::size_t before_key = whole_passes(session_.output()).size();
  ASSERT_TRUE(session_.type(GetParam()));

  // The last cell before the wall left of the start: pellets all the way there.
  constexpr int kWallCol =
      static_cast<int>(maze[kStartRow].rfind(wall, static_cast<std::size_t>(kStartCol))) + 1;
  auto stopped_twice = [](const std::vector<Pass>& passes) {
    int at_wall = 0;
    for (const Pass& pass : passes) {
      const std::optional<Player> p = find_player(pass);
      at_wall += p && p->row == kStartRow && p->col == kWallCol ? 1 : 0;
    }
    return at_wall >= 2;
  };
  // No verdict from the wait itself: the passes seen by then show what went wrong, if anything.
  session_.wait_for(
      [&](const std::string& out) {
        const std::vector<Pass> passes = whole_passes(out);
        return passes.size() >= before_key + 10 || stopped_twice(passes);
      },
      20s);

  const std::vector<Pass> passes = whole_passes(session_.output());
  ASSERT_GE(passes.size(), 2u) << output();
  EXPECT_TRUE(passes_are_well_formed(session_.output()));
  std::vector<Player> players;
  std::vector<int> scores;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const std::optional<Player> p = find_player(passes[i]);
    ASSERT_TRUE(p && passes[i].score) << "pass " << i << ":\n" << describe(passes[i]);
    players.push_back(*p);
    scores.push_back(*passes[i].score);
    std::vector<std::pair<int, int>> eaten;
    if (p->row == kStartRow) {
      for (int c = p->col + 1; c < kStartCol; ++c) {
        eaten.emplace_back(kStartRow, c);
      }
    }
    EXPECT_TRUE(board_matches_start(passes[i], eaten)) << "pass " << i << ":\n"
                                                       << describe(passes[i]);
  }

  // The passes drawn before the key show the start; so may one more, if its tick had begun by
  // the time the key came.
  std::size_t i = 0;
  while (i < players.size() && players[i] == Player{kStartRow, kStartCol, 'v'} && scores[i] == 0) {
    ++i;
  }
  EXPECT_GE(i, before_key) << "the player moved before the key";
  for (int step = 1; step <= kStartCol - kWallCol; ++step, ++i) {
    ASSERT_LT(i, players.size()) << "the game ended or stalled before the wall; output:\n"
                                 << output();
    EXPECT_EQ(players[i], (Player{kStartRow, kStartCol - step, '>'})) << "pass " << i;
    EXPECT_EQ(scores[i], 10 * step) << "pass " << i;
  }
  ASSERT_LT(i, players.size()) << "no pass after reaching the wall";
  for (; i < players.size(); ++i) {
    EXPECT_EQ(players[i], (Player{kStartRow, kWallCol, '>'})) << "pass " << i;
    EXPECT_EQ(scores[i], 10 * (kStartCol - kWallCol)) << "pass " << i;
  }

  // A tick's sleep between passes: they cannot come faster, however the machine is loaded
  // (a late pass can only make them look slower). Measured over the whole run, so that a pass
  // read late does not decide.
  const auto span =
      session_.arrival_time(passes.back().at) - session_.arrival_time(passes.front().at);
  EXPECT_GE(span / static_cast<int>(passes.size() - 1), kTickAtLeast);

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

// A key typed in the same write as the answer, before the game reads its keyboard raw.
struct TypedAhead {
  const char* name;
  std::string_view typed;
};

std::ostream& operator<<(std::ostream& out, const TypedAhead& param) {
  return out << param.name;
}

class TypedAheadTest : public GameTest, public testing::WithParamInterface<TypedAhead> {};

TEST_P(TypedAheadTest, AKeyTypedWithTheAnswerSteersTheFirstTick) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::size_t answered_at = session_.output().size();
  ASSERT_TRUE(session_.type(GetParam().typed));
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(1, answered_at));

  // At difficulty 1 the player steps a whole cell a tick: the first pass shows it one cell to
  // the left of its start, facing left, having eaten the pellet there.
  const Pass first = whole_passes(session_.output(), answered_at).front();
  EXPECT_TRUE(board_matches_start(first)) << describe(first);
  EXPECT_EQ(find_player(first), (Player{kStartRow, kStartCol - 1, '>'})) << describe(first);
  EXPECT_EQ(first.score, 10) << describe(first);
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         TypedAheadTest,
                         testing::Values(TypedAhead{"LeftArrow", "1\r\x1b[D"},
                                         // K is code 75, the left arrow's second code.
                                         TypedAhead{"LetterK", "1\rK"}),
                         testing::PrintToStringParamName());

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

  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));

  // The last pass is whole, and only the way out from the game's screen follows it.
  const std::string& out = session_.output();
  EXPECT_TRUE(passes_are_well_formed(out, 0, true));
  const std::vector<Pass> passes = split_passes(out);
  ASSERT_FALSE(passes.empty());
  const Pass& last = passes.back();
  EXPECT_TRUE(board_matches_start(last)) << describe(last);
  EXPECT_EQ(printable(last.after), printable(kLeaveScreen));
}

TEST_F(GameTest, EndOfInputAtThePromptExitsWithStatusOne) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(session_.type("7\r"));
  ASSERT_TRUE(
      session_.wait_for([](const std::string& out) { return count(out, kPrompt) >= 2; }, 5s))
      << output();
  ASSERT_TRUE(session_.type("\x04"));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "end of input", exited_with, 1));
  const std::string& out = session_.output();
  EXPECT_EQ(count(out, kPrompt), 2u) << output();
  EXPECT_EQ(out.find(kPassStart, kTakeScreen.size()), std::string::npos) << output();
  // The prompt is on the game's screen, which the way out leaves.
  EXPECT_EQ(printable(out.substr(out.rfind(kPrompt) + kPrompt.size())), printable(kLeaveScreen));
}

TEST_F(GameTest, PassesStayASecondApartWhileSignalsCutTheSleep) {
  ASSERT_NO_FATAL_FAILURE(start_playing("4\r", 1));
  const std::string& out = session_.output();

  // SIGCONT to a game that is not stopped is caught, and cuts the sleep between passes short;
  // the game sleeps on for what is left. It cannot tell such a continue from the end of a stop
  // from outside, so it draws its screen whole again, but it does not tick.
  const std::size_t from = out.size();
  const Clock::time_point begun = Clock::now();
  int sent = 0;
  while (Clock::now() - begun < 4s) {
    ASSERT_TRUE(session_.send_signal(SIGCONT)) << session_.error();
    ++sent;
    session_.pump(50ms);
  }
  const auto window = Clock::now() - begun;
  // A tick each kTick fits at most one more than the window's whole ticks; one more again
  // for a pass of before the window that was read in it. At difficulty 4 every ghost moves a
  // whole cell a tick, so a tick shows as a board or a score other than the pass before; a
  // redraw shows the same.
  std::size_t ticks = 0;
  const std::vector<Pass> seen = whole_passes(out, from);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].rows != seen[i - 1].rows || seen[i].score != seen[i - 1].score) {
      ++ticks;
    }
  }
  const auto whole_ticks = window / kTick;
  EXPECT_LE(ticks, static_cast<std::size_t>(whole_ticks + 2))
      << ticks << " ticks in " << std::chrono::duration<double>(window).count() << " s while "
      << sent << " signals came";

  ASSERT_TRUE(session_.running()) << "SIGCONT ended the game; output:\n" << output();
  ASSERT_NO_FATAL_FAILURE(wait_for_passes(1, from));
  EXPECT_TRUE(passes_are_well_formed(out));
  ASSERT_TRUE(session_.send_signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "SIGTERM", died_of, SIGTERM));
}

}  // namespace
}  // namespace e2e
