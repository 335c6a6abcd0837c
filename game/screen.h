#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "maze/maze.h"

// The game's screens as data: each a list of lines, top to bottom, which the console layer turns
// into bytes against what the terminal shows.

enum class screen_kind {
  answered_prompt,  // the prompt with its answer, until the first pass
  frame,            // the board and the score line
  lose_screen,      // after a catch, until a key starts the next game
  notice,           // the terminal is too small for the screen the game would show
};

struct screen {
  screen_kind kind;
  std::vector<std::string> lines;
};

// How much of the terminal a screen needs: its widest line and its number of lines.
struct screen_size {
  int columns;
  int rows;
};

inline constexpr std::string_view score_label = "Score: ";
inline constexpr std::string_view lose_title = "You lose";
inline constexpr std::string_view lose_score_label = " Score : ";
inline constexpr std::string_view lose_prompt = "Press any key to reset game...";

// The frame: the board rows and the score line below them, which is never as wide as the maze.
inline constexpr screen_size frame_size = {maze_columns, maze_rows + 1};
// The lose screen: its three lines, the key prompt the widest.
inline constexpr screen_size lose_screen_size = {static_cast<int>(lose_prompt.size()), 3};

// The size the screen of kind needs. The answered prompt and the notice fit any terminal: the
// one is what the terminal showed already, the other is fitted to the terminal.
screen_size size_needed(screen_kind kind);

// The prompt and the answer that chose the difficulty, as the terminal shows them until the
// first pass.
screen draw_answered_prompt(std::string_view prompt, std::string_view answer);

// The 21 board rows, then the unfinished score line. The caller holds game_lock.
screen draw_frame();
// The same frame drawn into `into`, whatever it held: its lines keep their buffers, so that a
// frame drawn over the one before allocates nothing. The caller holds game_lock.
void draw_frame(screen& into);

// The lose screen with the score. The caller holds game_lock.
screen draw_lose_screen();

// What is shown instead of a screen that does not fit: "Terminal too small: needs WxH, has wxh",
// wrapped at its blanks onto the terminal's rows. When the rows are too few, its first words
// go: each size stays whole on one row. Only a word wider than the terminal is cut.
screen draw_notice(screen_size needed, screen_size has);
