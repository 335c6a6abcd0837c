// The screen model on its own, without the game: each sequence the game writes, a screen drawn
// whole against one drawn in pieces, the edges of the screen, and the normal screen kept behind
// the alternate one.

#include "tests/e2e/screen_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "game/screen.h"
#include "maze/maze.h"
#include "movers/movers.h"
#include "tests/e2e/game_screen.h"

namespace e2e {
namespace {

// The bytes as the game's output arrives from a pseudo-terminal (its "\n" as "\r\n") are those
// of game_screen.h. Entering the game's own screen and erasing it, without the cursor's way home
// that the game sends next:
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[2J";

// What a shell and the game's prompt leave on the normal screen before the game takes its own.
constexpr std::string_view kShell = "$ ./yumble\r\n";
constexpr std::string_view kAnswer = "2\r\n";  // the terminal's echo of the typed answer

// SGR 96 is bright colour 6 of the palette, SGR 40 colour 0.
constexpr int kBrightCyan = 14;
constexpr int kBlack = 0;
constexpr Attributes kGameColours{kBrightCyan, kBlack};
constexpr Attributes kErasedBlack{kDefaultColour, kBlack};
constexpr Attributes kPlain{};

using Board = std::vector<std::string>;

// The board of a new game: the maze itself, which shows the player at its start.
const Board& start_board() {
  static const Board board(maze.begin(), maze.end());
  return board;
}

// Where the first ghost of the line-up starts, and the cell to the right of the player's start.
constexpr cell kGhostHome = ghost_line_up.front().home;
constexpr cell kRightOfStart = {player_start.row, player_start.column + 1};

// The start board a second later: the first ghost stands on its cell of the house and the player
// has eaten the pellet to its right.
Board moved_board() {
  Board board = start_board();
  board[kGhostHome.row][kGhostHome.column] = ghost_line_up.front().glyph;
  board[player_start.row][player_start.column] = blank;
  board[kRightOfStart.row][kRightOfStart.column] = player_glyphs[right];
  return board;
}

// The cursor sent to a cell of the screen, row and column from 0.
std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// The changes from the start board with score 0 to the moved board with score 10, each cell by
// its cursor move: the ghost, the cell the player left, the player, and the score's digits.
struct MovedChanges {
  std::string ghost = cursor_to(kGhostHome.row, kGhostHome.column) + ghost_line_up.front().glyph;
  std::string eaten = cursor_to(player_start.row, player_start.column) + blank;
  std::string player = cursor_to(kRightOfStart.row, kRightOfStart.column) + player_glyphs[right];
  std::string score = cursor_to(maze_rows, static_cast<int>(score_label.size())) + "10";
  std::string all() const { return ghost + eaten + player + score; }
};

// A pass of the main loop as the game draws it whole.
std::string frame(const Board& board, int score) {
  std::string out(kPassStart);
  for (const std::string& row : board) {
    out += row;
    out += kEraseLine;
    out += kLineEnd;
  }
  return out + std::string(score_label) + std::to_string(score) + std::string(kPassEnd);
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// What the screen reads (Screen::text) when a frame is shown.
std::string frame_text(const Board& board, int score) {
  std::string text;
  for (const std::string& row : board) {
    text += trimmed(row) + "\n";
  }
  return text + std::string(score_label) + std::to_string(score) + "\n";
}

std::string lose_screen(int score) {
  return std::string(kPassStart) + std::string(lose_title) + std::string(kEraseLine) +
         std::string(kLineEnd) + std::string(lose_score_label) + std::to_string(score) +
         std::string(kEraseLine) + std::string(kLineEnd) + std::string(lose_prompt) +
         std::string(kPassEnd);
}

// What the screen reads when the lose screen is shown.
std::string lose_text(int score) {
  return std::string(lose_title) + "\n" + std::string(lose_score_label) + std::to_string(score) +
         "\n" + std::string(lose_prompt) + "\n";
}

// Everything up to the game's own screen, erased and empty, with the cursor on row 2.
std::string game_started() {
  return std::string(kShell) + std::string(kColours) + std::string(kPrompt) + std::string(kAnswer) +
         std::string(kEnterScreen);
}

struct SequenceCase {
  const char* name;
  std::string setup;  // fed first: the screen the bytes meet
  std::string bytes;  // the bytes under test
  std::string text;   // what the shown screen reads afterwards
  Position cursor;
  bool alternate;
  Attributes pen;  // the attributes the next character would take
  Position probe;  // a cell whose attributes are checked
  Attributes probe_attributes;
};

void expect_case(const ScreenModel& model, const SequenceCase& c) {
  EXPECT_EQ(model.text(), c.text);
  EXPECT_EQ(model.cursor(), c.cursor);
  EXPECT_EQ(model.on_alternate_screen(), c.alternate);
  EXPECT_EQ(model.attributes(), c.pen);
  EXPECT_EQ(model.cell(c.probe.row, c.probe.column).attributes, c.probe_attributes)
      << "at " << c.probe;
  EXPECT_EQ(model.unknown(), std::vector<std::string>{});
}

TEST(ScreenModel, EverySequenceTheGameWritesShowsOnTheScreen) {
  const std::string started = game_started();
  const std::string before_game = "$ ./yumble\nEnter difficulty(1-4): 2\n";
  const std::string a_frame = frame(start_board(), 0);
  const std::string wide_rows =
      "\x1b[H0123456789012345678901234567890123456789\r\n"
      "0123456789012345678901234567890123456789\r\n"
      "0123456789012345678901234567890123456789\r\n"
      "0123456789012345678901234567890123456789";
  const std::string moved_text = frame_text(moved_board(), 10);
  // Each row: name, setup, bytes, text, cursor, alternate screen, pen, probe cell, its attributes.
  const std::vector<SequenceCase> cases = {
      {"the colours set the pen and paint nothing yet",
       std::string(kShell),
       std::string(kColours),
       "$ ./yumble\n",
       {1, 0},
       false,
       kGameColours,
       {1, 0},
       kPlain},
      {"characters take the colours",
       std::string(kShell) + std::string(kColours),
       std::string(kPrompt),
       "$ ./yumble\nEnter difficulty(1-4):\n",
       {1, 23},
       false,
       kGameColours,
       {1, 0},
       kGameColours},
      {"taking the screen switches to the alternate one and erases it black",
       std::string(kShell) + std::string(kColours) + std::string(kPrompt) + std::string(kAnswer),
       std::string(kEnterScreen),
       "",
       {2, 0},
       true,
       kGameColours,
       {23, 79},
       kErasedBlack},
      {"the cursor goes home and the screen stays",
       started + "abc",
       std::string(kPassStart),
       "\n\nabc\n",
       {0, 0},
       true,
       kGameColours,
       {2, 0},
       kGameColours},
      {"a board row with its erase and line end replaces a longer row",
       started + "\x1b[H" + std::string(29, '#') + "\x1b[H",
       " =o==.===.=.===.==o= " + std::string(kEraseLine) + std::string(kLineEnd),
       " =o==.===.=.===.==o=\n",
       {1, 0},
       true,
       kGameColours,
       {0, 21},
       kErasedBlack},
      {"a whole frame draws the board and the score",
       started,
       a_frame,
       frame_text(start_board(), 0),
       {maze_rows, static_cast<int>(score_label.size()) + 1},
       true,
       kGameColours,
       {maze_rows, static_cast<int>(score_label.size()) + 1},
       kErasedBlack},
      {"the erase after the last line clears the rest of it and every row below",
       started + wide_rows + "\x1b[H" + std::string(lose_title) + "\x1b[K\r\n" +
           std::string(lose_score_label) + "30\x1b[K\r\n" + std::string(lose_prompt),
       std::string(kPassEnd),
       lose_text(30),
       {2, static_cast<int>(lose_prompt.size())},
       true,
       kGameColours,
       {3, 0},
       kErasedBlack},
      {"cursor addressing puts the changed characters in place",
       started + a_frame,
       MovedChanges().all(),
       moved_text,
       {maze_rows, static_cast<int>(score_label.size()) + 2},
       true,
       kGameColours,
       {kRightOfStart.row, kRightOfStart.column},
       kGameColours},
      {"the erase of the whole screen leaves the cursor where it stands",
       std::string(kShell) + std::string(kColours) + "abc",
       "\x1b[2J",
       "",
       {1, 3},
       false,
       kGameColours,
       {0, 0},
       kErasedBlack},
      {"the way out from the game's screen shows the shell's screen as it was",
       started + a_frame,
       std::string(kLeaveScreen),
       before_game,
       {2, 0},
       false,
       kPlain,
       {1, 0},
       kGameColours},
      {"leaving the screen brings back the colours saved on entering it",
       started + a_frame,
       "\x1b[0m\r\n\x1b[?1049l",
       before_game,
       {2, 0},
       false,
       kGameColours,
       {2, 0},
       kPlain},
      {"the way out at the prompt resets the colours on a fresh line",
       std::string(kShell) + std::string(kColours) + std::string(kPrompt),
       std::string(kResetLine),
       "$ ./yumble\nEnter difficulty(1-4):\n",
       {2, 0},
       false,
       kPlain,
       {1, 22},
       kGameColours},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes in one piece, split in two at every byte, and a byte at a time.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      SCOPED_TRACE("split after byte " + std::to_string(split));
      ScreenModel model;
      model.feed(c.setup);
      model.feed(std::string_view(c.bytes).substr(0, split));
      model.feed(std::string_view(c.bytes).substr(split));
      expect_case(model, c);
    }
    SCOPED_TRACE("a byte at a time");
    ScreenModel model;
    model.feed(c.setup);
    for (const char byte : c.bytes) {
      model.feed(std::string_view(&byte, 1));
    }
    expect_case(model, c);
  }
}

TEST(ScreenModel, AScreenDrawnInPiecesReadsAsTheSameScreenDrawnWhole) {
  const std::string before = game_started() + frame(start_board(), 0);
  const MovedChanges moved;
  const std::string changes = moved.all();

  ScreenModel whole;
  whole.feed(before + frame(moved_board(), 10));
  ScreenModel pieces;
  pieces.feed(before + changes);
  EXPECT_EQ(pieces.text(), whole.text());
  EXPECT_EQ(pieces.shown(), whole.shown());  // characters and attributes alike
  EXPECT_EQ(pieces.cursor(), whole.cursor());
  EXPECT_EQ(pieces.normal(), whole.normal());

  // The comparison sees a change left out.
  ScreenModel missing;
  missing.feed(before + moved.ghost + moved.player + moved.score);
  EXPECT_NE(missing.text(), whole.text());
  EXPECT_NE(missing.shown(), whole.shown());

  // A lose screen drawn over the changed board reads as one drawn over the whole board.
  whole.feed(lose_screen(10));
  pieces.feed(lose_screen(10));
  EXPECT_EQ(pieces.shown(), whole.shown());
  EXPECT_EQ(pieces.text(), lose_text(10));
}

TEST(ScreenModel, WrapsOnlyWhenACharacterFollowsTheLastColumn) {
  ScreenModel model(3, 5);
  model.feed("abcde");
  EXPECT_EQ(model.text(), "abcde\n");
  EXPECT_EQ(model.cursor(), (Position{0, 4}));  // on the last column, not yet on the next line
  model.feed("f");
  EXPECT_EQ(model.text(), "abcde\nf\n");
  EXPECT_EQ(model.cursor(), (Position{1, 1}));

  // A line end after a full line starts the next line at once, with no blank line between.
  ScreenModel line_end(3, 5);
  line_end.feed("abcde\r\nx");
  EXPECT_EQ(line_end.text(), "abcde\nx\n");

  // Cursor addressing ends the pending wrap: the character lands where the cursor was sent.
  ScreenModel addressed(3, 5);
  addressed.feed("abcde\x1b[1;5Hz");
  EXPECT_EQ(addressed.text(), "abcdz\n");
  EXPECT_EQ(addressed.cursor(), (Position{0, 4}));

  // A wrap on the bottom row scrolls the screen.
  ScreenModel bottom(2, 5);
  bottom.feed("12345abcdeX");
  EXPECT_EQ(bottom.text(), "abcde\nX\n");
  EXPECT_EQ(bottom.history(), std::vector<std::string>{"12345"});
  EXPECT_EQ(bottom.cursor(), (Position{1, 1}));
}

TEST(ScreenModel, ScrollingKeepsTheLostRowsOfTheNormalScreenInItsHistory) {
  ScreenModel model(3, 5);
  model.feed("1\r\n2\r\n3");
  EXPECT_EQ(model.text(), "1\n2\n3\n");
  EXPECT_EQ(model.history(), std::vector<std::string>{});
  model.feed("\r\n4\r\n5");
  EXPECT_EQ(model.text(), "3\n4\n5\n");
  EXPECT_EQ(model.history(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(model.cursor(), (Position{2, 1}));

  // The row that comes in at the bottom takes the current background.
  model.feed("\x1b[44m\r\n");
  EXPECT_EQ(model.background(2, 0), 4);
  EXPECT_EQ(model.background(2, 4), 4);
  EXPECT_EQ(model.background(1, 1), kDefaultColour);

  // Rows scrolled off the alternate screen are gone, not kept.
  model.feed("\x1b[?1049ha\r\nb\r\nc\r\nd");
  EXPECT_EQ(model.text(), "b\nc\nd\n");
  EXPECT_EQ(model.history(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(ScreenModel, TheNormalScreenStaysIntactBehindTheAlternateScreen) {
  ScreenModel model;
  // A shell's screen with colours of its own and history, then the game's prompt.
  for (int i = 0; i < 30; ++i) {
    model.feed("$ ls\r\n\x1b[34mdir" + std::to_string(i) + "\x1b[0m file\r\n");
  }
  model.feed(std::string(kColours) + std::string(kPrompt) + std::string(kAnswer));
  const Screen shell = model.normal();
  const Position cursor = model.cursor();
  const std::vector<std::string> history = model.history();
  ASSERT_FALSE(history.empty());

  model.feed(kEnterScreen);
  model.feed(frame(start_board(), 0));
  model.feed(frame(moved_board(), 10));
  model.feed(lose_screen(10));
  model.feed("\x1b[2J\x1b[24;1H\r\n\r\n\r\n\x1b[1J");  // scrolls the alternate screen and erases
  EXPECT_TRUE(model.on_alternate_screen());
  EXPECT_EQ(model.normal(), shell);
  EXPECT_EQ(model.history(), history);

  model.feed(kLeaveScreen);
  EXPECT_FALSE(model.on_alternate_screen());
  EXPECT_EQ(model.shown(), shell);
  EXPECT_EQ(model.cursor(), cursor);
  EXPECT_EQ(model.history(), history);
  EXPECT_EQ(model.foreground(cursor.row - 2, 0), 4);  // "dir29" in the shell's blue
  EXPECT_EQ(model.unknown(), std::vector<std::string>{});
}

struct ExtraCase {
  const char* name;
  std::string bytes;
  std::string text;
  Position cursor;
};

// Sequences the game does not write today, which the model understands all the same.
TEST(ScreenModel, UnderstandsTheNeighboursOfTheGamesSequences) {
  const std::string rows = "abcdef\r\nghijkl\r\nmnopqr\x1b[2;3H";  // the cursor on 'i'
  const std::vector<ExtraCase> cases = {
      {"cursor position with f", "\x1b[3;2fX", "abcdef\nghijkl\nmXopqr\n", {2, 2}},
      {"a zero or missing position is 1", "\x1b[0;HX", "Xbcdef\nghijkl\nmnopqr\n", {0, 1}},
      {"a position past the edge stops at it", "\x1b[99;99H", "abcdef\nghijkl\nmnopqr\n", {23, 79}},
      {"cursor up, down, forward, back",
       "\x1b[A\x1b[2C\x1b[B\x1b[3DX",
       "abcdef\ngXijkl\nmnopqr\n",
       {1, 2}},
      {"the cursor stops at the top", "\x1b[9AX", "abXdef\nghijkl\nmnopqr\n", {0, 3}},
      {"erase to the start of the line", "\x1b[1K", "abcdef\n   jkl\nmnopqr\n", {1, 2}},
      {"erase the whole line", "\x1b[2K", "abcdef\n\nmnopqr\n", {1, 2}},
      {"explicit erase to the end of the line", "\x1b[0K", "abcdef\ngh\nmnopqr\n", {1, 2}},
      {"erase to the start of the screen", "\x1b[1J", "\n   jkl\nmnopqr\n", {1, 2}},
      {"explicit erase to the end of the screen", "\x1b[0J", "abcdef\ngh\n", {1, 2}},
      {"backspace", "\bX", "abcdef\ngXijkl\nmnopqr\n", {1, 2}},
      {"a tab goes to the next multiple of 8", "\tX", "abcdef\nghijkl  X\nmnopqr\n", {1, 9}},
      {"cursor visibility changes nothing on the screen",
       "\x1b[?25l\x1b[?25h",
       "abcdef\nghijkl\nmnopqr\n",
       {1, 2}},
      {"the alternate screen of mode 47 is not erased on entering",
       "\x1b[?1049hold\x1b[?1049l\x1b[?47h",
       "\n  old\n",
       {1, 2}},
      {"mode 1049 erases the alternate screen on entering it again",
       "\x1b[?1049hold\x1b[?1049l\x1b[?1049h",
       "",
       {1, 2}},
      {"mode 1047 erases the alternate screen on leaving",
       "\x1b[?1047hold\x1b[?1047l\x1b[?47h",
       "",
       {1, 5}},
  };
  for (const ExtraCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.feed(rows);
    model.feed(c.bytes);
    EXPECT_EQ(model.text(), c.text);
    EXPECT_EQ(model.cursor(), c.cursor);
    EXPECT_EQ(model.unknown(), std::vector<std::string>{});
  }

  ScreenModel cursor;
  cursor.feed("\x1b[?25l");
  EXPECT_FALSE(cursor.cursor_visible());
  cursor.feed("\x1b[?25h");
  EXPECT_TRUE(cursor.cursor_visible());

  ScreenModel colours;
  colours.feed("\x1b[1;31;42mA\x1b[22;39mB\x1b[49;38;5;200;48;5;17mC\x1b[mD\x1b[0;104mE");
  EXPECT_EQ(colours.cell(0, 0).attributes, (Attributes{1, 2, true}));
  EXPECT_EQ(colours.cell(0, 1).attributes, (Attributes{kDefaultColour, 2}));
  EXPECT_EQ(colours.cell(0, 2).attributes, (Attributes{200, 17}));
  EXPECT_EQ(colours.cell(0, 3).attributes, kPlain);
  EXPECT_EQ(colours.cell(0, 4).attributes, (Attributes{kDefaultColour, 12}));
  EXPECT_EQ(colours.unknown(), std::vector<std::string>{});
}

struct UnknownCase {
  const char* name;
  std::string bytes;  // fed between "a" and "b"
  std::vector<std::string> unknown;
  std::string text;
};

TEST(ScreenModel, RecordsWhatItDoesNotUnderstand) {
  const std::vector<UnknownCase> cases = {
      {"a query of the cursor position", "\x1b[6n", {"\x1b[6n"}, "ab\n"},
      {"a bell", "\a", {"\a"}, "ab\n"},
      {"an escape sequence other than CSI",
       "\x1b"
       "c",
       {"\x1b"
        "c"},
       "ab\n"},
      {"a character set designation", "\x1b(B", {"\x1b(B"}, "ab\n"},
      {"a mode that is not private", "\x1b[4h", {"\x1b[4h"}, "ab\n"},
      {"a private mode not modelled", "\x1b[?2004h", {"\x1b[?2004h"}, "ab\n"},
      {"an attribute not modelled", "\x1b[4m", {"\x1b[4m"}, "ab\n"},
      {"a colour given as red, green and blue", "\x1b[38;2;1;2;3m", {"\x1b[38;2;1;2;3m"}, "ab\n"},
      {"an erase mode not modelled", "\x1b[3J", {"\x1b[3J"}, "ab\n"},
      {"a sequence with two parameters where one is due", "\x1b[1;2K", {"\x1b[1;2K"}, "ab\n"},
      {"bytes beyond ASCII", "\xc3\xa9", {"\xc3", "\xa9"}, "ab\n"},
      {"a sequence cut short by another", "\x1b[1\x1b[H", {"\x1b[1"}, "b\n"},
  };
  for (const UnknownCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel model;
    model.feed("a" + c.bytes + "b");
    EXPECT_EQ(model.unknown(), c.unknown);
    EXPECT_EQ(model.text(), c.text);
  }
}

}  // namespace
}  // namespace e2e
