#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "console/console.h"
#include "game_fixture.h"

using ghost_test = game_test;

namespace {

// The glyph the first ghost of the line-up, which most tests move, is drawn as.
constexpr char first_glyph = ghost_line_up[0].glyph;

// A board row as the tests draw it, with A standing for the first ghost's glyph.
std::string picture(std::string row) {
  std::replace(row.begin(), row.end(), 'A', first_glyph);
  return row;
}

// The tests below draw their own corridor into this row, so that they hold whatever the
// template shows there. The other ghosts stay on their start cells, out of the way.
constexpr int corridor_row = 13;
static_assert(corridor_row != ghost_house_row, "the corridor keeps clear of the ghost house");
constexpr std::string_view corridor = " =........=........= ";

constexpr float corridor_y = static_cast<float>(corridor_row);

void draw_corridor() {
  board[corridor_row] = corridor;
}

void put(ghost& g, float x, float y, char under) {
  g.place({x, y});
  g.under = under;
  cell_at({x, y}) = g.glyph;
}

}  // namespace

TEST_F(ghost_test, covers_and_restores_what_it_passes_over) {
  start(4);
  draw_corridor();
  put(ghosts[0], 3.0f, corridor_y, pellet);
  ghosts[0].dir = right;
  ghosts[0].move();
  ghosts[0].move();
  EXPECT_EQ(board[corridor_row], picture(" =...A....=........= "));
  EXPECT_EQ(ghosts[0].under, pellet);
  EXPECT_EQ(score, 0);
  EXPECT_TRUE(alive);
}

TEST_F(ghost_test, inside_its_cell_it_redraws_its_glyph) {
  draw_corridor();
  put(ghosts[0], 3.0f, corridor_y, pellet);
  board[corridor_row][3] = '<';  // whatever another mover drew there
  ghosts[0].dir = right;
  ghosts[0].move();
  EXPECT_EQ(ghosts[0].x, 3.25f);
  EXPECT_EQ(at(corridor_row, 3), first_glyph);
  EXPECT_EQ(ghosts[0].under, pellet);
}

TEST_F(ghost_test, catches_a_player_in_its_own_cell_even_when_blocked) {
  draw_corridor();
  put(ghosts[0], 2.0f, corridor_y, pellet);
  board[corridor_row][2] = '>';  // the player walked in over the ghost
  ghosts[0].dir = left;          // into the wall
  ghosts[0].move();
  EXPECT_FALSE(alive);
  EXPECT_EQ(at(corridor_row, 2), '>');
  EXPECT_EQ(ghosts[0].x, 2.0f);

  alive = true;
  start(4);
  draw_corridor();
  put(ghosts[0], 2.0f, corridor_y, pellet);
  board[corridor_row][2] = '>';
  ghosts[0].dir = right;
  ghosts[0].move();
  EXPECT_FALSE(alive);
  EXPECT_EQ(at(corridor_row, 2), pellet);  // put back over the player's glyph
  EXPECT_EQ(at(corridor_row, 3), first_glyph);
}

TEST_F(ghost_test, catches_a_player_in_the_cell_it_enters) {
  start(4);
  draw_corridor();
  board[corridor_row][5] = '<';
  player.place({5.0f, corridor_y});
  put(ghosts[0], 3.0f, corridor_y, pellet);
  ghosts[0].dir = right;
  ghosts[0].move();
  EXPECT_TRUE(alive);
  ghosts[0].move();  // onto the player's cell
  EXPECT_FALSE(alive);
  EXPECT_EQ(at(corridor_row, 5), first_glyph);
  EXPECT_EQ(score, 0);
}

TEST_F(ghost_test, ghosts_sharing_a_cell_lose_and_create_no_pellet) {
  start(4);
  draw_corridor();
  ghost& a = ghosts[0];
  ghost& b = ghosts[1];
  // Drawn unlike each other, so that the board tells which ghost a shared cell shows.
  a.glyph = 'A';
  b.glyph = 'B';
  put(a, 3.0f, corridor_y, pellet);
  put(b, 4.0f, corridor_y, pellet);
  a.dir = right;
  b.dir = right;

  a.move();  // into b's cell
  EXPECT_EQ(board[corridor_row], " =..A.....=........= ");
  b.move();  // b leaves while a stays: the cell shows a again
  EXPECT_EQ(board[corridor_row], " =..AB....=........= ");
  a.move();  // a leaves cell 4 last and joins b in cell 5
  EXPECT_EQ(board[corridor_row], " =...A....=........= ");
  b.move();
  EXPECT_EQ(board[corridor_row], " =...AB...=........= ");
  a.move();
  EXPECT_EQ(board[corridor_row], " =....A...=........= ");
  EXPECT_EQ(a.under, pellet);
  EXPECT_EQ(b.under, pellet);
}

TEST_F(ghost_test, the_look_ahead_spans_a_whole_cell_whatever_the_step) {
  // A ghost less than a cell from a wall: its own step stays short of the wall, but the cell
  // one whole cell away is the wall, so that way is never drawn. The corridor is closed above
  // and open below only at column 2.
  struct near_wall_case {
    const char* name;
    int difficulty;
    position from;
    std::set<direction> open;
  };
  const near_wall_case cases[] = {
      {"half a cell right of a wall, quarter steps", 1, {2.5f, corridor_y}, {right, down}},
      {"half a cell right of a wall, half steps", 2, {2.5f, corridor_y}, {right, down}},
      {"a quarter right of a wall, three-quarter steps", 3, {2.75f, corridor_y}, {right, down}},
      {"half a cell above a wall, quarter steps", 1, {5.0f, corridor_y + 0.5f}, {left, right}},
  };
  for (const near_wall_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<direction> taken;
    bool only_open_ways = true;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
      start(c.difficulty);
      board[corridor_row - 1] = " =================== ";
      draw_corridor();
      board[corridor_row + 1] = " =.================= ";
      put(ghosts[0], c.from.x, c.from.y, pellet);
      console::seed_random(seed);
      ghosts[0].wander();
      const direction chosen = ghosts[0].dir;
      if (c.open.count(chosen) == 0) {
        ADD_FAILURE() << "seed " << seed << " chose direction " << chosen << " toward a wall";
        only_open_ways = false;
        break;
      }
      taken.insert(chosen);
    }
    // The draws differ from seed to seed: every open way was taken at least once.
    if (only_open_ways) {
      EXPECT_EQ(taken, c.open);
    }
  }
}

TEST_F(ghost_test, wandering_keeps_the_board_and_the_ghosts_consistent) {
  // Ghosts alone, at every difficulty, until they have reached both ends of the side passage:
  // every cell without a ghost shows the template, every ghost's cell shows one of the ghosts
  // standing in it, and each ghost remembers the template's character beneath it. The ghosts
  // wander at random, so the ticks allowed grow with the maze: a hundred for each cell.
  constexpr int most_ticks = 100 * maze_rows * maze_columns;
  for (int d = 1; d <= 4; ++d) {
    SCOPED_TRACE("difficulty " + std::to_string(d));
    start(d);
    console::seed_random(static_cast<std::uint32_t>(1234 + d));
    bool reached_left_edge = false;
    bool reached_right_edge = false;
    for (int t = 0; t < most_ticks && !(reached_left_edge && reached_right_edge); ++t) {
      for (ghost& g : ghosts) {
        g.wander();
      }
      for (int row = 0; row < maze_rows; ++row) {
        for (int column = 0; column < maze_columns; ++column) {
          std::string glyphs_here;
          for (const ghost& g : ghosts) {
            if (cell_of(g.where()) == cell{row, column}) {
              glyphs_here += g.glyph;
            }
          }
          const char got = at(row, column);
          if (glyphs_here.empty()) {
            ASSERT_EQ(got, maze[row][column])
                << "tick " << t << " row " << row << " col " << column;
          } else {
            ASSERT_NE(glyphs_here.find(got), std::string::npos)
                << "tick " << t << " row " << row << " col " << column << " shows '" << got
                << "' among ghosts drawn \"" << glyphs_here << "\"";
          }
        }
      }
      for (const ghost& g : ghosts) {
        const std::optional<cell> c = cell_of(g.where());
        ASSERT_TRUE(c.has_value());
        ASSERT_EQ(g.under, maze[c->row][c->column]);
        reached_left_edge = reached_left_edge || g.x == 0.0f;
        reached_right_edge = reached_right_edge || g.x == wrap_width;
      }
    }
    EXPECT_EQ(score, 0);
    EXPECT_TRUE(reached_left_edge);
    EXPECT_TRUE(reached_right_edge);
  }
}
