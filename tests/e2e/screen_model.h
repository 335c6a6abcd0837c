#pragma once

// A small model of a terminal's screen: the bytes a program writes go in, and what the screen
// shows comes out, so that a screen drawn whole and the same screen drawn in pieces (cursor
// addressing and the changed cells) read the same. It understands the sequences the game writes
// and a few cheap neighbours of them; it records anything else instead of ignoring it.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A colour is a palette index: 0-7 for SGR 30-37 and 40-47, 8-15 for the bright 90-97 and
// 100-107, any for 38;5;N and 48;5;N; kDefaultColour is the terminal's own.
inline constexpr int kDefaultColour = -1;

struct Attributes {
  int foreground = kDefaultColour;
  int background = kDefaultColour;
  bool bold = false;
  bool operator==(const Attributes& other) const {
    return foreground == other.foreground && background == other.background && bold == other.bold;
  }
};
std::ostream& operator<<(std::ostream& out, const Attributes& a);

struct Cell {
  char ch = ' ';
  Attributes attributes;
  bool operator==(const Cell& other) const {
    return ch == other.ch && attributes == other.attributes;
  }
};

// A cursor position, 0-based.
struct Position {
  int row = 0;
  int column = 0;
  bool operator==(const Position& other) const {
    return row == other.row && column == other.column;
  }
};
std::ostream& operator<<(std::ostream& out, const Position& p);

// One screen: rows x columns cells.
class Screen {
 public:
  Screen(int rows, int columns);
  int rows() const { return static_cast<int>(cells_.size()); }
  int columns() const { return columns_; }
  const Cell& cell(int row, int column) const { return cells_.at(row).at(column); }
  Cell& cell(int row, int column) { return cells_.at(row).at(column); }
  // The row's characters, every column of it.
  std::string line(int row) const;
  // The row's characters without the blanks at its end.
  std::string trimmed_line(int row) const;
  // Every row trimmed, each followed by "\n", without the blank rows at the bottom.
  std::string text() const;
  bool operator==(const Screen& other) const { return cells_ == other.cells_; }
  bool operator!=(const Screen& other) const { return !(*this == other); }

  // Blanks the columns [from, to) of the row with the background.
  void erase(int row, int from, int to, int background);
  void erase_all(int background);
  // Moves every row up by one and blanks the bottom one; returns the top row's trimmed text.
  std::string scroll_up(int background);

 private:
  int columns_;
  std::vector<std::vector<Cell>> cells_;
};
// Its text, for failure messages.
std::ostream& operator<<(std::ostream& out, const Screen& s);

class ScreenModel {
 public:
  // How the alternate screen begins when a program switches to it: with the attributes set
  // before the switch (xterm and most terminals), or with default ones, whatever was set before
  // (kitty).
  enum class AlternateStart { attributes_kept, default_attributes };

  explicit ScreenModel(int rows = 24,
                       int columns = 80,
                       AlternateStart alternate_start = AlternateStart::attributes_kept);

  // Takes the next bytes of the output; a sequence may be split across calls.
  void feed(std::string_view bytes);

  int rows() const { return shown().rows(); }
  int columns() const { return shown().columns(); }
  // The screen shown now, the normal one even while the alternate one is shown, and the
  // shown screen's lines and text (see Screen).
  const Screen& shown() const { return alternate_ ? alternate_screen_ : normal_screen_; }
  const Screen& normal() const { return normal_screen_; }
  std::string line(int row) const { return shown().line(row); }
  std::string trimmed_line(int row) const { return shown().trimmed_line(row); }
  std::string text() const { return shown().text(); }
  const Cell& cell(int row, int column) const { return shown().cell(row, column); }
  int foreground(int row, int column) const { return cell(row, column).attributes.foreground; }
  int background(int row, int column) const { return cell(row, column).attributes.background; }

  Position cursor() const { return cursor_; }
  // An escape sequence has begun and not yet ended.
  bool in_sequence() const { return state_ != State::ground; }
  bool cursor_visible() const { return cursor_visible_; }
  bool on_alternate_screen() const { return alternate_; }
  // The attributes the next printed character takes.
  const Attributes& attributes() const { return pen_; }
  // The rows that scrolled off the top of the normal screen, oldest first, trimmed.
  const std::vector<std::string>& history() const { return history_; }
  // Every sequence or control byte the model does not understand, as it came, in order.
  const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  enum class State { ground, escape, csi };

  Screen& screen() { return alternate_ ? alternate_screen_ : normal_screen_; }
  void print(char ch);
  void control(char ch);
  void line_feed();
  void csi(std::string_view sequence);
  void erase_in_line(int mode, std::string_view sequence);
  void erase_rows(int from, int to);
  void select_graphic_rendition(const std::vector<int>& params, std::string_view sequence);
  void set_mode(int mode, bool on, std::string_view sequence);
  void move_to(int row, int column);

  Screen normal_screen_;
  Screen alternate_screen_;
  AlternateStart alternate_start_;
  bool alternate_ = false;
  Position cursor_;
  // The last column has been written and the next printable character goes to the next line.
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  Attributes pen_;
  struct Saved {
    Position cursor;
    Attributes pen;
  };
  std::optional<Saved> saved_;
  State state_ = State::ground;
  std::string sequence_;  // the escape sequence so far
  std::vector<std::string> history_;
  std::vector<std::string> unknown_;
};

}  // namespace e2e
