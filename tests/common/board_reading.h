#pragma once

// Reading the game's screens, for the tests on every platform: a frame's board rows and score
// line, the numbers after the screens' labels, the way to steer the player into a ghost, and
// whether a frame is a game's first. Labels, sizes and points come from the game's own headers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "movers/movers.h"

namespace board_reading {

// The points the player scores for eating what the maze holds at a cell: a pellet, a power
// pellet, or nothing.
int worth(char cell);

// A number read after a label, and what the line shows after it.
struct number_read {
  int value;
  std::string_view rest;
};

// The number that stands right after label at the start of line: decimal digits, at most nine,
// without a leading zero. Nothing when line does not begin so.
std::optional<number_read> number_after(std::string_view line, std::string_view label);

// A frame as a screen's lines show it.
struct frame_read {
  std::vector<std::string> rows;  // the board rows, each cut to the maze's width
  // The number after the score label on the score line; nothing when that line does not begin
  // with the label and a number.
  std::optional<int> score;
  std::string score_rest;  // what the score line shows after the number, trailing blanks cut
  // The first board row that shows a byte that is no cell of the board, or that is wider than
  // the maze; empty when none does.
  std::string fault;
};

// Reads a frame from lines, the screen's lines from its top without their line ends, trailing
// blanks or not; at least frame_size.rows of them, or the score is nothing and the fault says so.
// Lines below the frame are not looked at.
frame_read read_frame(const std::vector<std::string>& lines);

// Why the board rows are not the maze as a game can leave it, or nothing when they are: walls
// exactly where the maze has them, a pellet only where the maze has that pellet, no more ghosts
// than the line-up, and exactly one player.
std::optional<std::string> unlike_the_maze(const std::vector<std::string>& rows);

// The direction of the first step on a shortest way from the player to the nearest ghost on
// the board rows, or to the ghost house while no ghost shows; nothing when no player shows.
std::optional<direction> toward_a_ghost(const std::vector<std::string>& rows);

// Why the board rows and score are not a game's first frame, or nothing when they are: one
// tick from the start, the player has eaten one pellet at most, and the score is what it ate.
std::optional<std::string> not_a_fresh_game(const std::vector<std::string>& rows, int score);

}  // namespace board_reading
