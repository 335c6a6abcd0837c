/*
 * Interprets terminal output byte by byte and keeps the resulting screen as a grid of characters
 * with attributes. Printable bytes are written at the cursor with the current pen, control bytes
 * move the cursor, and escape sequences are gathered until their final byte and then carried out.
 * The normal and alternate screens hold separate cells but share one cursor, pen and pending wrap,
 * so a switch between them has to save and restore those explicitly. Input that isn't understood
 * is added to a list, which lets a test assert that nothing was missed.
 */
#include "tests/e2e/screen_model.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace e2e {
namespace {

constexpr char kEscape = '\x1b';

std::ostream& colour(std::ostream& out, int c) {
  return c == kDefaultColour ? out << "default" : out << c;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Attributes& a) {
  out << "{foreground ";
  colour(out, a.foreground) << ", background ";
  colour(out, a.background) << (a.bold ? ", bold}" : "}");
  return out;
}

std::ostream& operator<<(std::ostream& out, const Screen& s) {
  return out << "\n" << s.text();
}

std::ostream& operator<<(std::ostream& out, const Position& p) {
  return out << "(row " << p.row << ", column " << p.column << ")";
}

Screen::Screen(int rows, int columns)
    : columns_(columns), cells_(rows, std::vector<Cell>(columns)) {}

std::string Screen::line(int row) const {
  std::string chars;
  for (const Cell& c : cells_.at(row)) {
    chars += c.ch;
  }
  return chars;
}

std::string Screen::trimmed_line(int row) const {
  std::string chars = line(row);
  // In an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  chars.erase(chars.find_last_not_of(' ') + 1);
  return chars;
}

// Looks only at characters, so a blank row with a coloured background still counts as blank. Blank
// rows above the last written one stay as empty lines: "abc" on row 2 reads "\n\nabc\n".
std::string Screen::text() const {
  int last = rows();
  while (last > 0 && trimmed_line(last - 1).empty()) {
    --last;
  }
  std::string all;
  for (int r = 0; r < last; ++r) {
    all += trimmed_line(r) + "\n";
  }
  return all;
}

// Only the row is bounds-checked; callers must keep 0 <= from <= to <= columns. The blank gets a
// default foreground and no bold, so it can compare unequal to a space printed with the pen.
void Screen::erase(int row, int from, int to, int background) {
  Cell blank;
  blank.attributes.background = background;
  std::fill(cells_.at(row).begin() + from, cells_.at(row).begin() + to, blank);
}

void Screen::erase_all(int background) {
  for (int r = 0; r < rows(); ++r) {
    erase(r, 0, columns_, background);
  }
}

std::string Screen::scroll_up(int background) {
  std::string top = trimmed_line(0);
  // The rotation carries the old top row to the bottom, so its text must be copied before this and
  // its cells blanked after.
  std::rotate(cells_.begin(), cells_.begin() + 1, cells_.end());
  erase(rows() - 1, 0, columns_, background);
  return top;
}

ScreenModel::ScreenModel(int rows, int columns, AlternateStart alternate_start)
    : normal_screen_(rows, columns),
      alternate_screen_(rows, columns),
      alternate_start_(alternate_start) {}

// All parsing state lives in members, which is what allows a sequence to continue in the next
// call.
void ScreenModel::feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == kEscape) {
      if (state_ != State::ground) {
        unknown_.push_back(sequence_);  // cut short by a new sequence
      }
      state_ = State::escape;
      sequence_ = ch;
    } else if (state_ == State::ground) {
      if (byte >= 0x20 && byte < 0x7f) {
        print(ch);
      } else {
        control(ch);
      }
    } else if (byte < 0x20) {
      control(ch);  // a terminal acts on a control byte inside a sequence too
    } else if (byte >= 0x7f) {
      unknown_.push_back(sequence_ + ch);
      state_ = State::ground;
    } else if (state_ == State::escape) {
      sequence_ += ch;
      // The size check accepts "[" only directly after ESC; after an intermediate byte, as in ESC
      // ( [, it is an ordinary final byte.
      if (ch == '[' && sequence_.size() == 2) {
        state_ = State::csi;
      } else if (byte >= 0x30) {
        // No escape sequence but CSI is understood; 0x20-0x2f are its intermediate bytes.
        unknown_.push_back(sequence_);
        state_ = State::ground;
      }
    } else {
      sequence_ += ch;
      if (byte >= 0x40) {
        state_ = State::ground;
        csi(sequence_);
      }
    }
  }
}

void ScreenModel::print(char ch) {
  // A wrap held over from the last column is carried out first. On 5 columns, "abcde" leaves the
  // cursor at column 4, and "f" then lands at column 0 of the next row.
  if (wrap_pending_) {
    cursor_.column = 0;
    line_feed();
  }
  screen().cell(cursor_.row, cursor_.column) = Cell{ch, pen_};
  if (cursor_.column + 1 < columns()) {
    ++cursor_.column;
  } else {
    wrap_pending_ = true;  // the cursor stays on the last column until the next character
  }
}

void ScreenModel::control(char ch) {
  switch (ch) {
    case '\r':
      move_to(cursor_.row, 0);
      break;
    case '\n':
      line_feed();
      break;
    case '\b':
      move_to(cursor_.row, cursor_.column - 1);
      break;
    case '\t':
      // From column 2 this gives 8; from column 79 of 80 it gives 80, which move_to clamps back to
      // 79.
      move_to(cursor_.row, (cursor_.column / 8 + 1) * 8);
      break;
    default:
      unknown_.emplace_back(1, ch);
  }
}

// The column is left alone, so a bare "\n" moves straight down. On the bottom row the cursor stays
// and the screen scrolls instead.
void ScreenModel::line_feed() {
  wrap_pending_ = false;
  if (cursor_.row + 1 < rows()) {
    ++cursor_.row;
    return;
  }
  std::string top = screen().scroll_up(pen_.background);
  if (!alternate_) {
    history_.push_back(std::move(top));
  }
}

// Takes targets outside the screen and stops them at the edge, so callers do no range checks of
// their own.
void ScreenModel::move_to(int row, int column) {
  wrap_pending_ = false;
  cursor_.row = std::clamp(row, 0, rows() - 1);
  cursor_.column = std::clamp(column, 0, columns() - 1);
}

void ScreenModel::csi(std::string_view sequence) {
  // ESC [ then the parameter bytes, then the final byte; "?" before the parameters marks the
  // private modes.
  std::string_view body = sequence.substr(2, sequence.size() - 3);
  const char final_byte = sequence.back();
  const bool private_mode = !body.empty() && body.front() == '?';
  if (private_mode) {
    body.remove_prefix(1);
  }
  std::vector<int> params(1, 0);  // a missing parameter reads as 0
  for (const char ch : body) {
    // The limit is tested before each digit is added, so a number can reach 999999 at most and
    // later cursor sums cannot overflow an int.
    if (ch == ';') {
      params.push_back(0);
    } else if (ch >= '0' && ch <= '9' && params.back() < 100000) {
      params.back() = params.back() * 10 + (ch - '0');
    } else {  // other parameter bytes, intermediate bytes, or a number out of all reason
      unknown_.emplace_back(sequence);
      return;
    }
  }
  // Comes before the parameter count check because one sequence may list several private modes,
  // each applied in turn.
  if (private_mode && (final_byte == 'h' || final_byte == 'l')) {
    for (const int mode : params) {
      set_mode(mode, final_byte == 'h', sequence);
    }
    return;
  }
  // SGR takes any number of parameters, a cursor position two, everything else one.
  const std::size_t most = final_byte == 'm'                        ? params.size()
                           : final_byte == 'H' || final_byte == 'f' ? 2
                                                                    : 1;
  const int first = params[0];
  const int count = std::max(first, 1);  // counts and positions read 0 as 1
  const Position at = cursor_;
  if (private_mode || params.size() > most) {
    unknown_.emplace_back(sequence);
    return;
  }
  switch (final_byte) {
    case 'H':
    case 'f':
      move_to(count - 1, params.size() == 2 ? std::max(params[1], 1) - 1 : 0);
      break;
    case 'A':
      move_to(at.row - count, at.column);
      break;
    case 'B':
      move_to(at.row + count, at.column);
      break;
    case 'C':
      move_to(at.row, at.column + count);
      break;
    case 'D':
      move_to(at.row, at.column - count);
      break;
    case 'K':
      erase_in_line(first, sequence);
      break;
    case 'J':
      if (first == 0) {
        erase_in_line(0, sequence);
        // On the bottom row this range is empty.
        erase_rows(at.row + 1, rows());
      } else if (first == 1) {
        erase_rows(0, at.row);
        erase_in_line(1, sequence);
      } else if (first == 2) {
        erase_rows(0, rows());
      } else {
        unknown_.emplace_back(sequence);
      }
      break;
    case 'm':
      select_graphic_rendition(params, sequence);
      break;
    default:
      unknown_.emplace_back(sequence);
  }
}

// Erases with the current background, as xterm does, and the cursor stays; an erase also ends
// a pending wrap.
void ScreenModel::erase_in_line(int mode, std::string_view sequence) {
  const int column = cursor_.column;
  if (mode > 2) {
    unknown_.emplace_back(sequence);
    return;
  }
  wrap_pending_ = false;
  // With the cursor at column 2 of 80, mode 0 clears [2, 80), mode 1 clears [0, 3), the cursor's
  // cell included, and mode 2 the whole row.
  screen().erase(cursor_.row, mode == 0 ? column : 0, mode == 1 ? column + 1 : columns(),
                 pen_.background);
}

void ScreenModel::erase_rows(int from, int to) {
  wrap_pending_ = false;
  for (int r = from; r < to; ++r) {
    screen().erase(r, 0, columns(), pen_.background);
  }
}

// Parameters apply from left to right, and those before an unknown one stay in force: "31;4" sets
// the foreground to 1, then records the sequence.
void ScreenModel::select_graphic_rendition(const std::vector<int>& params,
                                           std::string_view sequence) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0) {
      pen_ = Attributes{};
    } else if (p == 1) {
      pen_.bold = true;
    } else if (p == 22) {
      pen_.bold = false;
    } else if (p >= 30 && p <= 37) {
      pen_.foreground = p - 30;
    } else if (p >= 90 && p <= 97) {
      // The bright colours follow the eight normal ones: 96 becomes 14.
      pen_.foreground = p - 90 + 8;
    } else if (p == 39) {
      pen_.foreground = kDefaultColour;
    } else if (p >= 40 && p <= 47) {
      pen_.background = p - 40;
    } else if (p >= 100 && p <= 107) {
      pen_.background = p - 100 + 8;
    } else if (p == 49) {
      pen_.background = kDefaultColour;
    } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      (p == 38 ? pen_.foreground : pen_.background) = params[i + 2];
      // Steps over the 5 and the palette index, which would otherwise be read as attributes
      // themselves.
      i += 2;
    } else {
      unknown_.emplace_back(sequence);
      return;
    }
  }
}

void ScreenModel::set_mode(int mode, bool on, std::string_view sequence) {
  wrap_pending_ = false;
  if (mode == 25) {
    cursor_visible_ = on;
  } else if (mode == 1049 && on) {
    // As xterm does: save the cursor and attributes, switch, erase the alternate screen.
    saved_ = Saved{cursor_, pen_};
    alternate_ = true;
    if (alternate_start_ == AlternateStart::default_attributes) {
      pen_ = Attributes{};
    }
    // Uses the pen after the possible reset above, so the start mode also decides the erased
    // background. The cursor keeps its position.
    alternate_screen_.erase_all(pen_.background);
  } else if (mode == 1049) {
    alternate_ = false;
    // Leaving without an earlier entry puts the cursor at the top left with default attributes.
    const Saved saved = saved_.value_or(Saved{});
    cursor_ = saved.cursor;
    pen_ = saved.pen;
  } else if (mode == 47 || (mode == 1047 && on)) {
    // Only the shown screen changes: the cursor and pen carry over, and the alternate screen still
    // holds whatever was last on it.
    alternate_ = on;
  } else if (mode == 1047) {
    alternate_screen_.erase_all(pen_.background);  // 1047 erases the alternate screen on leaving
    alternate_ = false;
  } else {
    unknown_.emplace_back(sequence);
  }
}

}  // namespace e2e
