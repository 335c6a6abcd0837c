// Races restarts against ticks as hard as two threads can: a keyboard side steers at random and
// restarts the moment a game is lost, while the main side runs passes back to back with no
// sleep. Every pass must show a state that one whole tick (or the lose screen) can leave.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "game/pass.h"
#include "game/screen.h"
#include "game_fixture.h"
#include "input/keyboard.h"
#include "movers/player.h"
#include "tests/common/board_reading.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The race runs until both counts are reached, however long a slow or busy machine takes; the
// test runner's time-out is the only bound. A sanitizer slows every pass several times over, so
// it runs the least that still crosses the tick/restart boundary thousands of times.
constexpr long min_ticks = sanitized ? 100000 : 300000;
constexpr long min_restarts = sanitized ? 300 : 1000;
// One pass in this many, the main side also ends the game itself, as a catch would, so that
// restarts come far more often than the ghosts alone bring them.
constexpr unsigned loss_odds = 256;

constexpr int count_in_maze(char what) {
  int n = 0;
  for (const std::string_view row : maze) {
    for (const char c : row) {
      n += c == what ? 1 : 0;
    }
  }
  return n;
}

// All a game can eat.
constexpr int max_pellets = count_in_maze(pellet);
constexpr int max_power_pellets = count_in_maze(power_pellet);

bool is_sum_of_pellet_points(long points) {
  for (long power = 0; power <= max_power_pellets; ++power) {
    const long rest = points - power * power_pellet_points;
    if (rest >= 0 && rest % pellet_points == 0 && rest / pellet_points <= max_pellets) {
      return true;
    }
  }
  return false;
}

testing::AssertionResult score_is_possible(std::optional<long> points) {
  if (!points) {
    return testing::AssertionFailure() << "no score";
  }
  if (!is_sum_of_pellet_points(*points)) {
    return testing::AssertionFailure() << *points << " is no sum of " << max_pellets
                                       << " pellets and " << max_power_pellets << " power pellets";
  }
  return testing::AssertionSuccess();
}

// A frame: the template's walls and no others, pellets only where the template has that
// pellet, no more ghosts than the line-up, exactly one player, and no more points than the pellets
// gone.
testing::AssertionResult frame_is_consistent(std::string_view frame) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= frame.size();) {
    const std::size_t end = std::min(frame.find('\n', at), frame.size());
    lines.emplace_back(frame.substr(at, end - at));
    at = end + 1;
  }
  for (int row = 0; row < maze_rows && row < static_cast<int>(lines.size()); ++row) {
    if (lines[static_cast<std::size_t>(row)].size() != static_cast<std::size_t>(maze_columns)) {
      return testing::AssertionFailure()
             << "row " << row << " is not " << maze_columns << " characters";
    }
  }
  const board_reading::frame_read read = board_reading::read_frame(lines);
  if (!read.fault.empty()) {
    return testing::AssertionFailure() << read.fault;
  }
  if (const std::optional<std::string> unlike = board_reading::unlike_the_maze(read.rows)) {
    return testing::AssertionFailure() << *unlike;
  }
  long points_gone = 0;
  for (int row = 0; row < maze_rows; ++row) {
    for (int column = 0; column < maze_columns; ++column) {
      const char ground = maze[row][column];
      if (read.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] != ground) {
        points_gone += board_reading::worth(ground);
      }
    }
  }
  const std::optional<long> points = read.score;
  const testing::AssertionResult possible = score_is_possible(points);
  if (!possible) {
    return possible;
  }
  if (*points > points_gone) {
    return testing::AssertionFailure()
           << "score " << *points << " but only " << points_gone << " points eaten";
  }
  return testing::AssertionSuccess();
}

const std::string lose_head = std::string(lose_title) + "\n" + std::string(lose_score_label);
const std::string lose_tail = "\n" + std::string(lose_prompt);

bool is_lose_screen(std::string_view body) {
  return body.substr(0, lose_head.size()) == lose_head;
}

testing::AssertionResult lose_screen_is_consistent(std::string_view body) {
  if (body.size() < lose_head.size() + lose_tail.size() ||
      body.substr(body.size() - lose_tail.size()) != lose_tail) {
    return testing::AssertionFailure() << "a broken lose screen";
  }
  body.remove_suffix(lose_tail.size());
  const std::optional<board_reading::number_read> points =
      board_reading::number_after(body, lose_head);
  return score_is_possible(points && points->rest.empty() ? std::optional<long>(points->value)
                                                          : std::nullopt);
}

// A screen's lines, each ended by "\n" but the last.
std::string plain_text(const screen& drawn) {
  std::string text;
  for (const std::string& line : drawn.lines) {
    text.append(text.empty() ? "" : "\n").append(line);
  }
  return text;
}

using stress_test = game_test;

TEST_F(stress_test, restarts_racing_ticks_leave_every_pass_whole) {
  // Ghosts at full speed and the slowest player, so that the ghosts catch it often.
  start(4);
  console::seed_random(2024);

  std::atomic<bool> stop{false};
  // Set by the main side from just before it ends a game itself until it has seen the restart,
  // so that the keyboard side tells the ghosts' catches from those losses. It counts every catch
  // it sees before it restarts, however soon the restart follows: the main side may never draw
  // the lose screen of a catch.
  std::atomic<bool> ended_here{false};
  std::atomic<long> catches{0};
  std::thread keyboard([&] {
    std::minstd_rand draw(99);
    const std::array<int, 6> codes = {console::key_up,          console::key_right,
                                      console::key_down,        console::key_left,
                                      console::extended_prefix, 'x'};
    while (!stop.load(std::memory_order_relaxed)) {
      if (!alive && !ended_here) {
        ++catches;
      }
      handle_key(codes[draw() % codes.size()]);
    }
  });

  std::minstd_rand draw(5);
  long lose_screens = 0;
  bool whole = true;
  long ticks = 0;
  // Only the keyboard side sets alive back to true: once this side has seen a game lost, finding
  // alive true again means that a restart has run since. A restart it does not see goes
  // uncounted, so the count never runs ahead of the restarts.
  long restarts = 0;
  bool lost = false;
  for (long pass = 0; whole && (ticks < min_ticks || restarts < min_restarts); ++pass) {
    if (alive) {
      ended_here = false;
    }
    if (draw() % loss_odds == 0) {
      ended_here = true;
      // Under the lock, as a catch inside a tick sets it.
      const std::lock_guard<std::mutex> hold(game_lock);
      alive = false;
      lost = true;
    }
    const std::string out = plain_text(run_pass());
    const std::string_view body = out;
    // No ASSERT while the keyboard thread runs: it must be joined before the test ends.
    if (is_lose_screen(body)) {
      ++lose_screens;
      const testing::AssertionResult ok = lose_screen_is_consistent(body);
      EXPECT_TRUE(ok) << "pass " << pass << ":\n" << out;
      whole = ok;
    } else {
      const testing::AssertionResult ok = frame_is_consistent(body);
      EXPECT_TRUE(ok) << "pass " << pass << ":\n" << out;
      whole = ok;
      ++ticks;
    }
    // A lost game: passes go on, so that the restart still races them, but give way between
    // them until the keyboard side has restarted. The lock is not fair: on few or busy cores
    // this loop would take it back every time before the keyboard side wakes.
    if (!alive) {
      lost = true;
      std::this_thread::yield();
    } else if (lost) {
      lost = false;
      ++restarts;
    }
  }
  stop = true;
  keyboard.join();

  // The loop saw to the restarts; without catches among the losses, no restart ever met the end
  // of a tick in which a ghost had just set alive to false. A broken pass says so above already.
  if (whole) {
    EXPECT_GE(catches, 1) << "the ghosts never caught the player";
  }
  // Kept in the test's XML report (--gtest_output=xml), to see how hard a run raced.
  RecordProperty("restarts_counted", std::to_string(restarts));
  RecordProperty("catches_seen", std::to_string(catches.load()));
  RecordProperty("lose_screens", std::to_string(lose_screens));
  RecordProperty("ticks", std::to_string(ticks));
}

}  // namespace
