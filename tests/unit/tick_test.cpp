// A tick moves the ghosts first to last, each on the board as the ghosts before it left it, and
// then the player: seeded alike, a tick must leave exactly what those calls in that order leave.

#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "game/pass.h"
#include "game_fixture.h"

namespace {

struct ghost_state {
  float x;
  float y;
  direction dir;
  char under;
  bool operator==(const ghost_state& o) const {
    return x == o.x && y == o.y && dir == o.dir && under == o.under;
  }
};

// Everything a tick can change.
struct game_state {
  std::array<ghost_state, ghosts.size()> ghost;
  float player_x;
  float player_y;
  char player_glyph;
  std::array<std::string, maze_rows> board;
  int score;
  bool alive;
  bool operator==(const game_state& o) const {
    return ghost == o.ghost && player_x == o.player_x && player_y == o.player_y &&
           player_glyph == o.player_glyph && board == o.board && score == o.score &&
           alive == o.alive;
  }
};

game_state now() {
  game_state s{};
  for (std::size_t i = 0; i < ghosts.size(); ++i) {
    s.ghost[i] = {ghosts[i].x, ghosts[i].y, ghosts[i].dir, ghosts[i].under};
  }
  s.player_x = player.x;
  s.player_y = player.y;
  s.player_glyph = player.glyph;
  s.board = board;
  s.score = score;
  s.alive = alive;
  return s;
}

void run_tick() {
  const std::lock_guard<std::mutex> hold(game_lock);
  tick();
}

void ghosts_first_to_last_then_the_player() {
  for (ghost& g : ghosts) {
    g.wander();
  }
  player.move();
}

class tick_test : public game_test {
 protected:
  // A game of ticks ticks at difficulty d, advanced by advance, with the player steered at
  // random and a new game started after each loss, as the keyboard would. What each tick left.
  static std::vector<game_state> play(int d, std::uint32_t seed, int ticks, void (*advance)()) {
    start(d);
    console::seed_random(seed);
    std::minstd_rand steer(seed);
    std::vector<game_state> states;
    for (int t = 0; t < ticks; ++t) {
      if (!alive) {
        start(d);
      }
      if (steer() % 4 == 0) {
        player.dir = static_cast<direction>(steer() % 4);
      }
      advance();
      states.push_back(now());
    }
    return states;
  }
};

TEST_F(tick_test, moves_the_ghosts_first_to_last_then_the_player) {
  constexpr int ticks = 3000;
  for (int d = 1; d <= 4; ++d) {
    SCOPED_TRACE("difficulty " + std::to_string(d));
    const auto seed = static_cast<std::uint32_t>(500 + d);
    const std::vector<game_state> ticked = play(d, seed, ticks, run_tick);
    const std::vector<game_state> expected =
        play(d, seed, ticks, ghosts_first_to_last_then_the_player);
    ASSERT_EQ(ticked.size(), expected.size());
    int losses = 0;
    bool same_games = true;
    for (std::size_t t = 0; t < ticked.size(); ++t) {
      const game_state& got = ticked[t];
      const game_state& want = expected[t];
      if (!(got == want)) {
        // The first tick that differs tells it all.
        SCOPED_TRACE("tick " + std::to_string(t));
        for (std::size_t i = 0; i < ghosts.size(); ++i) {
          SCOPED_TRACE("ghost " + std::to_string(i));
          EXPECT_EQ(got.ghost[i].x, want.ghost[i].x);
          EXPECT_EQ(got.ghost[i].y, want.ghost[i].y);
          EXPECT_EQ(got.ghost[i].dir, want.ghost[i].dir);
          EXPECT_EQ(got.ghost[i].under, want.ghost[i].under);
        }
        EXPECT_EQ(got.player_x, want.player_x);
        EXPECT_EQ(got.player_y, want.player_y);
        EXPECT_EQ(got.player_glyph, want.player_glyph);
        EXPECT_EQ(got.board, want.board);
        EXPECT_EQ(got.score, want.score);
        EXPECT_EQ(got.alive, want.alive);
        ADD_FAILURE() << "tick " << t << " left another game than the calls in turn";
        same_games = false;
        break;
      }
      losses += want.alive ? 0 : 1;
    }
    // The games ran long enough for the ghosts to catch the player and start again.
    if (same_games) {
      EXPECT_GT(losses, 0);
    }
  }
}

}  // namespace
