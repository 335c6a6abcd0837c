// Turns the game's screens, as lines, into the bytes that bring the terminal from what it shows
// to them: the whole screen, or only the cells that changed, in one write either way.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/cell_changes.h"
#include "console/console.h"
#include "console/output.h"
#include "console/sequences.h"
#include "console/wing_output.h"

namespace console {
namespace {

// The one record of what the terminal shows: the lines the last show() wrote, and whether the
// terminal is known to hold them (invalidate_screen says it is not). Only the main thread
// touches it.
std::vector<std::string> on_screen;
bool on_screen_known = false;

// The bytes of the pass being written, kept from pass to pass so that its buffer is made once.
// Only the main thread touches it.
std::string pass_bytes;

// A stretch of this many unchanged cells or fewer between two changed ones is written again
// rather than jumped over: a cursor move costs about as much.
constexpr std::size_t longest_bridge = 4;

// A line that ends in the terminal's last column leaves the cursor on that column, where an
// erase would take the line's last character with it: such a line has its erase written before
// its last character. Without a known width every line ends as usual.
void end_line(std::string& out, const std::string& line, std::string_view erase, int columns) {
  const bool ends_in_last_column =
      columns > 0 && !line.empty() && line.size() % static_cast<std::size_t>(columns) == 0;
  if (ends_in_last_column) {
    out.append(line, 0, line.size() - 1);
    out += erase;
    out += line.back();
  } else {
    out += line;
    out += erase;
  }
}

void whole_screen(std::string& out, const std::vector<std::string>& lines) {
  const std::optional<size> has = terminal_size();
  const int columns = has ? has->columns : 0;
  out += sequences::home;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 < lines.size()) {
      end_line(out, lines[i], sequences::erase_line, columns);
      out += sequences::line_end;
    } else {
      end_line(out, lines[i], sequences::erase_below, columns);
    }
  }
}

// Where the cursor stands while the changes are written.
struct cursor {
  std::size_t row;
  std::size_t column;
};

void go(std::string& out, cursor& at, std::size_t row, std::size_t column) {
  if (at.row != row || at.column != column) {
    sequences::append_cursor_to(out, row, column);
    at = {row, column};
  }
}

bool same_cell(const std::string& was, const std::string& now, std::size_t column) {
  return column < was.size() && column < now.size() && was[column] == now[column];
}

// The changes that turn line `was` into line `now`, on screen row `row`.
void change_line(std::string& out,
                 cursor& at,
                 std::size_t row,
                 const std::string& was,
                 const std::string& now) {
  // Only the columns from the first changed cell to the last are looked at one by one: a line
  // of a frame has a cell or two that change. Every cell of now past was's end is changed.
  const std::size_t common = std::min(was.size(), now.size());
  std::size_t column = 0;
  while (column < common && was[column] == now[column]) {
    ++column;
  }
  std::size_t limit = now.size();
  if (limit <= was.size()) {
    while (limit > column && was[limit - 1] == now[limit - 1]) {
      --limit;
    }
  }
  while (column < limit) {
    if (same_cell(was, now, column)) {
      ++column;
      continue;
    }
    // A run of changed cells, taking in short stretches of unchanged ones.
    std::size_t end = column + 1;
    for (std::size_t next = end; next < limit;) {
      std::size_t unchanged = next;
      while (unchanged < limit && same_cell(was, now, unchanged)) {
        ++unchanged;
      }
      if (unchanged == next) {
        end = ++next;
      } else if (unchanged < limit && unchanged - next <= longest_bridge) {
        next = unchanged;
      } else {
        break;
      }
    }
    go(out, at, row, column);
    out.append(now, column, end - column);
    at.column = end;
    column = end;
  }
  if (was.size() > now.size()) {
    // The line got shorter: its old end goes.
    go(out, at, row, now.size());
    out += sequences::erase_line;
  }
}

// The changes that turn what the terminal shows, the lines of the same count in `shown`, into
// `now`; `shown` takes each line that changed as its changes are written, so that it holds `now`
// after. A line that shows the same is only compared: most of a frame's are.
void changed_cells(std::string& out,
                   std::vector<std::string>& shown,
                   const std::vector<std::string>& now) {
  // The last show() left the cursor after its last line's text.
  cursor at{shown.size() - 1, shown.back().size()};
  for (std::size_t row = 0; row < now.size(); ++row) {
    if (shown[row] == now[row]) {
      continue;
    }
    change_line(out, at, row, shown[row], now[row]);
    shown[row] = now[row];
  }
  // Back after the last line's text, with a cursor move even when the changes ended there or
  // nothing changed: the move is what tells a reader of the bytes that a pass came and that its
  // last line is whole, so every pass is one write however little it changed.
  sequences::append_cursor_to(out, now.size() - 1, now.back().size());
}

}  // namespace

void shared_output::invalidate_screen() {
  on_screen_known = false;
}

bool show(const std::vector<std::string>& lines) {
  if (lines.empty()) {
    return true;
  }
  // Lines of another count are another screen: the changes of one into the other would leave
  // the old lines below.
  const bool in_pieces = on_screen_known && on_screen.size() == lines.size();
  shared_output::sent how = shared_output::sent::all;
  if (const wing::cell_drawing* cells = wing::draws_cells()) {
    how = in_pieces ? cells->changed(lines, cell_changes::covering(on_screen, lines))
                    : cells->whole(lines);
    on_screen = lines;
  } else {
    pass_bytes.clear();
    if (in_pieces) {
      // on_screen takes the lines that changed as it goes.
      changed_cells(pass_bytes, on_screen, lines);
    } else {
      whole_screen(pass_bytes, lines);
      on_screen = lines;
    }
    how = wing::send(pass_bytes);
  }
  on_screen_known = true;
  if (how != shared_output::sent::all) {
    // What the terminal shows is the part that went out: not known.
    shared_output::invalidate_screen();
  }
  return how != shared_output::sent::failed;
}

}  // namespace console
