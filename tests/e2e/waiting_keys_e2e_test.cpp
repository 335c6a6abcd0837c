// Stops the real game in the second between a catch and its lose screen, types keys while it is
// stopped, and continues it: the lose screen comes at once, and the keys that waited for it,
// typed before it showed, must not dismiss it. Only a key typed after it starts the next game.

#include <gtest/gtest.h>
#include <csignal>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/chase.h"
#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Keys of every kind, typed while the game is stopped: a letter, a blank, an arrow (the one
// toward the ghost, so that a stop that came before the catch steers on), and a lone Escape
// last, which the game takes only once no byte has followed it for a while, so that it is still
// in the game's hands when the lose screen is drawn.
std::string waiting_keys(std::string_view arrow) {
  return "x " + std::string(arrow) + "\x1b";
}

// How long the lose screen must stand with nothing typed after it: a pass and more, so that a
// restart by a waiting key would have shown the next game's first frame.
constexpr auto kStands = 3s;

class WaitingKeysTest : public GameSessionTest {
 protected:
  // The first pass whole from `from` on; nothing when none came.
  std::optional<Pass> next_pass(std::size_t from) {
    if (!wait_for_whole_passes(session_, 1, 10s, from)) {
      return std::nullopt;
    }
    return whole_passes(session_.output(), from).front();
  }

  bool wait_until_stopped() {
    return session_.wait_for(
        [&](const std::string&) { return process_state(session_.pid()) == 'T'; }, 10s);
  }
};

TEST_F(WaitingKeysTest, KeysTypedWhileStoppedInTheSecondOfACatchLeaveItsLoseScreenUp) {
  // In a group of its own, which Ctrl-Z's default action stops, and which stays the terminal's
  // foreground group while stopped: what is typed then waits in the terminal for the game.
  session_.run_in_foreground_group();
  ASSERT_NO_FATAL_FAILURE(launch());
  // Difficulty 1: the player runs a cell a pass, and reaches a ghost within seconds.
  ASSERT_TRUE(session_.type("1\r"));
  const std::string& out = session_.output();
  std::size_t from = out.size();
  std::string_view arrow = kArrows[up];
  int stops = 0;
  const Clock::time_point deadline = Clock::now() + 100s;
  while (Clock::now() < deadline) {
    const std::optional<Pass> pass = next_pass(from);
    ASSERT_TRUE(pass) << "no pass came; output:\n" << output();
    from = pass->end;
    if (pass->lose) {
      // The loss showed before a stop came in its second: on to the next game.
      ASSERT_TRUE(session_.type("x"));
      continue;
    }
    if (const std::optional<direction> d = toward_a_ghost(*pass)) {
      arrow = kArrows[*d];
    }
    ASSERT_TRUE(session_.type(arrow));
    if (!near_a_ghost(*pass)) {
      continue;
    }
    // A catch may have come at this pass's tick: stop before the next pass, type, continue.
    ASSERT_TRUE(session_.type("\x1a"));
    ASSERT_TRUE(wait_until_stopped()) << "Ctrl-Z did not stop the game";
    ++stops;
    const std::size_t stopped_at = out.size();
    const bool lost_before_the_stop = !whole_passes(out, from).empty();
    ASSERT_TRUE(session_.type(waiting_keys(arrow)));
    ASSERT_TRUE(session_.send_signal(SIGCONT));
    const std::optional<Pass> resumed = next_pass(stopped_at);
    ASSERT_TRUE(resumed) << "nothing drawn after the continue; output:\n" << output();
    from = resumed->end;
    if (!resumed->lose || lost_before_the_stop) {
      // The game was still in play at the stop, or its loss had shown already.
      continue;
    }

    // Stopped in the second of a catch: the lose screen came at the continue, with the keys
    // typed before it waiting. It stands until a key typed after it.
    const Clock::time_point shown = session_.arrival_time(resumed->at);
    session_.pump(
        std::chrono::duration_cast<std::chrono::milliseconds>(kStands - (Clock::now() - shown)));
    const std::size_t key_at = out.size();
    for (const Pass& p : whole_passes(out, resumed->at)) {
      ASSERT_TRUE(p.lose) << "a key typed before the lose screen showed dismissed it; after "
                          << "the continue:\n"
                          << describe(*resumed) << "\nthen:\n"
                          << describe(p);
    }
    ASSERT_TRUE(session_.type("x"));
    // A pass already under way as the key came may show the lose screen once more.
    const bool next_game = session_.wait_for(
        [&](const std::string&) {
          const std::vector<Pass> after = whole_passes(out, key_at);
          return !after.empty() && !after.back().lose;
        },
        10s);
    EXPECT_TRUE(next_game) << "a key typed after the lose screen did not start the next game "
                           << "(the game's state: " << process_state(session_.pid()).value_or('-')
                           << "); output after the key:\n"
                           << printable(std::string_view(out).substr(key_at));
    return;
  }
  FAIL() << "none of " << stops << " stops near a ghost came in the second of a catch";
}

}  // namespace
}  // namespace e2e
