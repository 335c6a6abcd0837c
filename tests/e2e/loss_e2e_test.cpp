// Steers the real game's player into the ghosts, game after game, with keys arriving all the
// while (all through the second between a catch and its lose screen too), and checks that every
// loss is shown: the lose screen with the final score, alone on the screen, before the next game.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/screen.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "tests/common/board_reading.h"
#include "tests/e2e/chase.h"
#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/screen_model.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Losses to see; each takes the player's run to a ghost plus the two seconds of the catch.
constexpr int kLosses = 3;

// Why the frame is not a game's first, or nothing when it is.
std::optional<std::string> not_a_fresh_game(const Pass& frame) {
  return board_reading::not_a_fresh_game(frame.rows, frame.score.value_or(-1));
}

// Why `now` begins a game other than the one `before` shows, or nothing: within a game the
// score never falls and an eaten pellet never comes back.
std::optional<std::string> began_anew(const Pass& before, const Pass& now) {
  if (now.score < before.score) {
    return "the score fell";
  }
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      if (before.rows[r][c] == blank && board_reading::worth(now.rows[r][c]) > 0) {
        return "the pellet at row " + std::to_string(r) + " col " + std::to_string(c) +
               " came back";
      }
    }
  }
  return std::nullopt;
}

// What the passes tell of the losses.
struct Losses {
  int shown = 0;        // lose screens followed by a game's first frame
  int games_begun = 0;  // games after the first, however they began
  // Where each loss's first lose screen stands among the passes.
  std::vector<std::size_t> lose_screens;
  std::string fault;  // the first pass that breaks the rules, and why
};

Losses read_losses(const std::vector<Pass>& passes) {
  Losses got;
  const Pass* frame = nullptr;  // the last frame so far
  bool lost = false;            // a lose screen has come since that frame
  auto fail = [&](std::size_t i, const std::string& why) {
    if (got.fault.empty()) {
      got.fault = "pass " + std::to_string(i) + ": " + why + "\nthe pass before:\n" +
                  (i > 0 ? describe(passes[i - 1]) : "none") + "\nthis pass:\n" +
                  describe(passes[i]);
    }
  };
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const Pass& pass = passes[i];
    if (pass.lose) {
      if (!frame) {
        fail(i, "a lose screen before any frame");
      } else if (pass.score != frame->score) {
        fail(i, "the lose screen's score is not the last frame's");
      }
      if (!lost) {
        got.lose_screens.push_back(i);
      }
      lost = true;
      continue;
    }
    if (frame && lost) {
      ++got.games_begun;
      if (const std::optional<std::string> why = not_a_fresh_game(pass)) {
        fail(i, "the frame after a lose screen is not a new game's first: " + *why);
      } else {
        ++got.shown;
      }
    } else if (frame) {
      if (const std::optional<std::string> why = began_anew(*frame, pass)) {
        ++got.games_begun;
        fail(i, "a new game began without the lose screen (" + *why + ")");
      }
    }
    frame = &pass;
    lost = false;
  }
  return got;
}

// Every lose screen in the output from `from` on, as the screen shows it just before the next
// pass begins: its three lines, with the score of the last frame before it, and every row below
// them blank (a lose screen sent without its erase to the end of the screen leaves the frame's
// rows under it). Counts the lose screens read into `read`.
testing::AssertionResult lose_screens_stand_alone(std::string_view out,
                                                  std::size_t from,
                                                  const std::vector<Pass>& passes,
                                                  int& read) {
  ScreenModel screen;
  std::size_t fed = 0;
  read = 0;
  for (std::size_t at = out.find(lose_prompt, from); at != std::string_view::npos;
       at = out.find(lose_prompt, at + lose_prompt.size())) {
    const std::size_t next = out.find(kPassStart, at);
    if (next == std::string_view::npos) {
      break;
    }
    screen.feed(out.substr(fed, next - fed));
    fed = next;
    std::optional<int> score;
    for (const Pass& pass : passes) {
      if (!pass.lose && pass.end <= at) {
        score = pass.score;
      }
    }
    const std::array<std::string, 3> want = {
        std::string(lose_title),
        std::string(lose_score_label) + (score ? std::to_string(*score) : "?"),
        std::string(lose_prompt)};
    bool as_drawn = true;
    for (int r = 0; r < screen.rows(); ++r) {
      as_drawn = as_drawn && screen.trimmed_line(r) == (r < 3 ? want[r] : std::string());
    }
    if (!as_drawn) {
      return testing::AssertionFailure()
             << "lose screen " << read << " (its prompt at byte " << at << ") shows, after the "
             << "frame with score " << (score ? std::to_string(*score) : "none") << ":\n"
             << screen.text();
    }
    ++read;
  }
  return testing::AssertionSuccess();
}

// The game alone in its terminal, played by the test.
class LossTest : public GameSessionTest {};

TEST_F(LossTest, EveryLossShowsTheLoseScreenWithItsScoreWhateverKeysComeDuringTheCatch) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const std::string& out = session_.output();
  const std::size_t answered_at = out.size();
  // Difficulty 1: the player runs a cell a pass and the ghosts a quarter of one, so the player
  // goes where the test steers it and reaches a ghost within seconds.
  ASSERT_TRUE(session_.type("1\r"));

  // An arrow toward the nearest ghost every 120 ms, as a player holding the keys would send
  // them: on through each catch, its second and its lose screen, until the last one shown. The
  // arrow stays the last one chosen while no player shows.
  std::string_view arrow = kArrows[up];
  std::vector<Clock::time_point> typed;
  std::vector<Pass> passes;
  Losses losses;
  const Clock::time_point deadline = Clock::now() + 90s;
  while (Clock::now() < deadline && losses.games_begun < kLosses) {
    session_.pump(120ms);
    passes = whole_passes(out, answered_at);
    if (!passes.empty()) {
      if (const std::optional<direction> d = toward_a_ghost(passes.back())) {
        arrow = kArrows[*d];
      }
    }
    ASSERT_TRUE(session_.type(arrow));
    typed.push_back(Clock::now());
    losses = read_losses(passes);
  }
  const double played = std::chrono::duration<double>(Clock::now() - session_.start_time()).count();

  EXPECT_TRUE(losses.fault.empty()) << losses.fault;
  EXPECT_GE(losses.shown, kLosses)
      << losses.games_begun << " games begun after the first in " << played << " s; output:\n"
      << output();
  EXPECT_TRUE(passes_are_well_formed(out, answered_at));
  // Keys came all through each catch's second: from the frame of the catch to its lose screen.
  for (const std::size_t i : losses.lose_screens) {
    if (i == 0) {
      continue;  // already a fault: a lose screen before any frame
    }
    const Clock::time_point caught = session_.arrival_time(passes[i - 1].end - 1);
    const Clock::time_point shown = session_.arrival_time(passes[i].at);
    int keys = 0;
    for (const Clock::time_point t : typed) {
      keys += t > caught && t < shown ? 1 : 0;
    }
    EXPECT_GE(keys, 3) << "keys typed between the catch and lose screen at pass " << i;
  }
  int read = 0;
  EXPECT_TRUE(lose_screens_stand_alone(out, answered_at, passes, read));
  EXPECT_GE(read, kLosses) << "lose screens followed by a pass";
}

}  // namespace
}  // namespace e2e
