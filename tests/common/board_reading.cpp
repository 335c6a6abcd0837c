// Reading the game's screens: a frame's lines, the numbers after labels, the chase toward a
// ghost and a fresh game's first frame.

#include "tests/common/board_reading.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>

#include "game/screen.h"
#include "maze/maze.h"
#include "movers/player.h"

namespace board_reading {

namespace {

// Both tables are indexed by direction, so their order must stay up, right, down, left: direction
// 1 adds 0 to the row and 1 to the column.
constexpr std::array<int, 4> kRowStep = {-1, 0, 1, 0};
constexpr std::array<int, 4> kColStep = {0, 1, 0, -1};

// The cell one step from (row, col) in direction d, as the game moves a whole cell: the side
// passage carries a mover off one edge onto the far side (x 0 and the last column's x being one
// place); nothing off the board or into a wall.
std::optional<cell> step_from(int row, int col, direction d) {
  // The caller passes d from up to left; any other value would index past the step tables.
  const int r = row + kRowStep[d];
  int c = col + kColStep[d];
  if (r == passage_row && c < 0) {
    // Since column 0 and the last column are one place, a step left from column 0 lands one cell
    // further in, not on the last column; the step right below mirrors it with column 1.
    c = maze_columns - 2;
  } else if (r == passage_row && c >= maze_columns) {
    c = 1;
  }
  // Runs after the wrap, so a step through the passage is already back in range. The bounds come
  // before the look into maze, which would otherwise be read outside its rows or columns.
  if (r < 0 || r >= maze_rows || c < 0 || c >= maze_columns || maze[r][c] == wall) {
    return std::nullopt;
  }
  return cell{r, c};
}

// A column past the end of a short line reads as blank, because screen lines may come without
// their trailing blanks. The row is not checked: callers make sure first that there are maze_rows
// of them.
char at(const std::vector<std::string>& rows, int row, int col) {
  const std::string& line = rows[static_cast<std::size_t>(row)];
  return static_cast<std::size_t>(col) < line.size() ? line[static_cast<std::size_t>(col)] : blank;
}

bool is_cell(char c) {
  return c == blank || c == wall || c == pellet || c == power_pellet || is_ghost_glyph(c) ||
         is_player_glyph(c);
}

std::string trimmed(std::string_view line) {
  // A line of nothing but blanks gives npos, which becomes an empty string below.
  const std::size_t end = line.find_last_not_of(blank);
  return std::string(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace

int worth(char cell) {
  return cell == pellet ? pellet_points : cell == power_pellet ? power_pellet_points : 0;
}

std::optional<number_read> number_after(std::string_view line, std::string_view label) {
  if (line.substr(0, label.size()) != label) {
    return std::nullopt;
  }
  const std::string_view after = line.substr(label.size());
  // With digits to the very end the search gives npos, which min turns into the length.
  const std::size_t digits = std::min(after.find_first_not_of("0123456789"), after.size());
  // Nine digits at most keep the value within int, so stoi cannot overflow. A lone "0" passes
  // while "07" is refused, and after[0] is read only once a digit is known to be there.
  if (digits == 0 || digits > 9 || (after[0] == '0' && digits > 1)) {
    return std::nullopt;
  }
  // rest is a view into the caller's line and is good only as long as that text lives.
  return number_read{std::stoi(std::string(after.substr(0, digits))), after.substr(digits)};
}

frame_read read_frame(const std::vector<std::string>& lines) {
  frame_read frame;
  if (lines.size() < static_cast<std::size_t>(frame_size.rows)) {
    frame.fault = "fewer lines than a frame";
    return frame;
  }
  for (int r = 0; r < maze_rows; ++r) {
    const std::string& line = lines[static_cast<std::size_t>(r)];
    // A line shorter than the maze stays short here.
    frame.rows.push_back(line.substr(0, maze_columns));
    // The first fault is the one kept, but the remaining rows are still collected, and the score
    // is still read, so a failing frame can be shown whole.
    if (!frame.fault.empty()) {
      continue;
    }
    const std::string& row = frame.rows.back();
    const auto bad = std::find_if(row.begin(), row.end(), [](char c) { return !is_cell(c); });
    if (bad != row.end()) {
      frame.fault = "row " + std::to_string(r) + " column " + std::to_string(bad - row.begin()) +
                    " shows a byte that is no cell";
    } else if (trimmed(line).size() > static_cast<std::size_t>(maze_columns)) {
      // Measured without trailing blanks, so padding beyond the maze is no fault. Only the cut row
      // was searched for odd bytes, so a stray byte past the last column is reported here.
      frame.fault = "row " + std::to_string(r) + " is wider than the maze";
    }
  }
  // The score line stands directly below the board.
  const std::string score_line = trimmed(lines[static_cast<std::size_t>(maze_rows)]);
  if (const std::optional<number_read> score = number_after(score_line, score_label)) {
    frame.score = score->value;
    // Copied, because the view points into score_line, which ends with this function.
    frame.score_rest = std::string(score->rest);
  }
  return frame;
}

std::optional<std::string> unlike_the_maze(const std::vector<std::string>& rows) {
  if (rows.size() < static_cast<std::size_t>(maze_rows)) {
    return "fewer rows than the board";
  }
  int ghosts = 0;
  int players = 0;
  for (int r = 0; r < maze_rows; ++r) {
    for (int c = 0; c < maze_columns; ++c) {
      const char got = at(rows, r, c);
      const char ground = maze[r][c];
      const bool is_player = is_player_glyph(got);
      ghosts += is_ghost_glyph(got) ? 1 : 0;
      players += is_player ? 1 : 0;
      // A wall must match exactly. Elsewhere the maze's own character, a blank left by eating, or
      // a mover on top will do, so a pellet on ground that has none fails.
      const bool fits = ground == wall
                            ? got == wall
                            : got == ground || got == blank || is_ghost_glyph(got) || is_player;
      if (!fits) {
        return "row " + std::to_string(r) + ", column " + std::to_string(c) + " shows '" + got +
               "' where the maze has '" + ground + "'";
      }
    }
  }
  // Fewer ghosts than the line-up is allowed, since ghosts sharing a cell show one glyph and the
  // player can be drawn over one.
  if (ghosts > static_cast<int>(ghost_line_up.size()) || players != 1) {
    return std::to_string(ghosts) + " ghosts and " + std::to_string(players) +
           " players on the board";
  }
  return std::nullopt;
}

std::optional<direction> toward_a_ghost(const std::vector<std::string>& rows) {
  if (rows.size() < static_cast<std::size_t>(maze_rows)) {
    return std::nullopt;
  }
  std::optional<cell> player_at;
  bool ghost_shown = false;
  for (int r = 0; r < maze_rows; ++r) {
    for (int c = 0; c < maze_columns; ++c) {
      const char got = at(rows, r, c);
      ghost_shown = ghost_shown || is_ghost_glyph(got);
      if (is_player_glyph(got)) {
        player_at = cell{r, c};
      }
    }
  }
  if (!player_at) {
    return std::nullopt;
  }
  // Once any ghost shows, only ghost glyphs count as targets; the start cells serve only while
  // none does.
  auto is_target = [&](cell there) {
    if (ghost_shown) {
      return is_ghost_glyph(at(rows, there.row, there.column));
    }
    return std::any_of(ghost_line_up.begin(), ghost_line_up.end(),
                       [&](const ghost_start& start) { return start.home == there; });
  };
  // Breadth first, each cell remembering the first step of the way that reached it.
  std::array<std::array<std::optional<direction>, maze_columns>, maze_rows> first{};
  std::deque<cell> queue;
  // Each open neighbour of the player starts the search, marked with the direction that leads to
  // it.
  for (direction d = up; d <= left; ++d) {
    const std::optional<cell> next = step_from(player_at->row, player_at->column, d);
    if (next && !first[next->row][next->column]) {
      first[next->row][next->column] = d;
      queue.push_back(*next);
    }
  }
  while (!queue.empty()) {
    const cell here = queue.front();
    queue.pop_front();
    // Cells leave the queue in order of distance, so the first target met is a nearest one.
    if (is_target(here)) {
      return first[here.row][here.column];
    }
    for (direction d = up; d <= left; ++d) {
      const std::optional<cell> next = step_from(here.row, here.column, d);
      // A marked cell counts as visited, so each is queued once and the search ends. The player's
      // own cell has no mark and must be excluded by name, or the way would lead back through it.
      if (next && !(*next == *player_at) && !first[next->row][next->column]) {
        // The first step is handed on unchanged: if the way starts to the right, every cell
        // reached through that neighbour carries right.
        first[next->row][next->column] = first[here.row][here.column];
        queue.push_back(*next);
      }
    }
  }
  // No target can be reached from the player's cell.
  return std::nullopt;
}

std::optional<std::string> not_a_fresh_game(const std::vector<std::string>& rows, int score) {
  if (rows.size() < static_cast<std::size_t>(maze_rows)) {
    return "fewer rows than the board";
  }
  // A ghost hides the pellet under it, so such a cell is not counted as eaten.
  int eaten = 0;
  int worth_eaten = 0;
  for (int r = 0; r < maze_rows; ++r) {
    for (int c = 0; c < maze_columns; ++c) {
      const char got = at(rows, r, c);
      // A pellet shows eaten when nothing or the player stands on its cell.
      if (worth(maze[r][c]) > 0 && (got == blank || is_player_glyph(got))) {
        ++eaten;
        worth_eaten += worth(maze[r][c]);
      }
    }
  }
  // With one pellet gone the score must be 10, with one power pellet 50, and with nothing gone 0;
  // two cells gone fail whatever the score.
  if (eaten > 1 || score != worth_eaten) {
    return std::to_string(eaten) + " pellets eaten, worth " + std::to_string(worth_eaten) +
           ", with the score " + std::to_string(score);
  }
  return std::nullopt;
}

}  // namespace board_reading
