// The Windows wing's public face: the writes of the game's text, through virtual-terminal
// sequences or, on consoles that do not carry them out, the console API, and its prompt, the size
// of the console's window, the keyboard thread, and the way out.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/cell_changes.h"
#include "console/console.h"
#include "console/output.h"
#include "console/windows/backend.h"
#include "console/wing_output.h"

namespace console {

using namespace windows;

namespace {

std::atomic<unsigned long> tallied_calls{0};
std::atomic<unsigned long> tallied_cells{0};

// Where the game's screen stands on a console drawn through its API: the top left corner and
// the size of the window when the whole screen was drawn last, which the changed cells that
// follow are drawn against, and where the cursor was put last. The main thread's alone.
struct drawn_screen {
  COORD corner{0, 0};
  COORD size{0, 0};
  std::optional<COORD> cursor;
};
drawn_screen drawn;

CHAR_INFO cell_of(char c) {
  CHAR_INFO cell{};
  cell.Char.UnicodeChar = static_cast<wchar_t>(static_cast<unsigned char>(c));
  cell.Attributes = light_aqua_on_black;
  return cell;
}

// The cells of lines in the rectangle, row by row, a cell past a line's end blank.
std::vector<CHAR_INFO> cells_of(const std::vector<std::string>& lines,
                                const cell_changes::rectangle& r) {
  std::vector<CHAR_INFO> cells;
  cells.reserve(r.cells());
  for (std::size_t row = r.top; row <= r.bottom; ++row) {
    const std::string* line = row < lines.size() ? &lines[row] : nullptr;
    for (std::size_t column = r.left; column <= r.right; ++column) {
      cells.push_back(cell_of(line != nullptr && column < line->size() ? (*line)[column] : ' '));
    }
  }
  return cells;
}

// The cursor after the last line's text, as a terminal leaves it, kept on the screen; moved only
// when it is not there already, unless `always`.
void place_cursor(HANDLE handle, const std::vector<std::string>& lines, bool always) {
  const auto last_column = static_cast<std::size_t>(std::max(drawn.size.X - 1, 0));
  const auto last_row = static_cast<std::size_t>(std::max(drawn.size.Y - 1, 0));
  const auto column = static_cast<SHORT>(std::min(lines.back().size(), last_column));
  const auto row = static_cast<SHORT>(std::min(lines.size() - 1, last_row));
  const COORD at = {static_cast<SHORT>(drawn.corner.X + column),
                    static_cast<SHORT>(drawn.corner.Y + row)};
  if (!always && drawn.cursor && drawn.cursor->X == at.X && drawn.cursor->Y == at.Y) {
    return;
  }
  drawn.cursor = ::SetConsoleCursorPosition(handle, at) ? std::optional<COORD>(at) : std::nullopt;
}

// The whole window at once, in place: the lines from its top left corner, every other cell
// blank, all in the game's colours. Never a blank window between two screens.
shared_output::sent draw_whole(const std::vector<std::string>& lines) {
  const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
  const HANDLE handle = output().handle;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(handle, &info)) {
    return shared_output::sent::failed;
  }
  drawn.corner = {info.srWindow.Left, info.srWindow.Top};
  drawn.size = {static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
                static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
  const cell_changes::rectangle window = {0, 0, static_cast<std::size_t>(drawn.size.Y - 1),
                                          static_cast<std::size_t>(drawn.size.X - 1)};
  const std::vector<CHAR_INFO> cells = cells_of(lines, window);
  // The cursor first: whoever looks at the console sees the new screen with its cursor.
  place_cursor(handle, lines, true);
  if (!write_cells(handle, cells.data(), drawn.size.X, drawn.size.Y, drawn.corner)) {
    return shared_output::sent::failed;
  }
  return shared_output::sent::all;
}

// Only the cells in the rectangles, each in one call. A call that fails leaves the screen not
// known, so the next one is drawn whole.
shared_output::sent draw_changed(const std::vector<std::string>& lines,
                                 const std::vector<cell_changes::rectangle>& where) {
  const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
  const HANDLE handle = output().handle;
  place_cursor(handle, lines, false);
  bool written = true;
  for (cell_changes::rectangle r : where) {
    // What lies past the window as it was drawn last is not shown.
    if (r.top >= static_cast<std::size_t>(drawn.size.Y) ||
        r.left >= static_cast<std::size_t>(drawn.size.X)) {
      continue;
    }
    r.bottom = std::min(r.bottom, static_cast<std::size_t>(drawn.size.Y - 1));
    r.right = std::min(r.right, static_cast<std::size_t>(drawn.size.X - 1));
    const std::vector<CHAR_INFO> cells = cells_of(lines, r);
    written = write_cells(handle, cells.data(), static_cast<SHORT>(r.right - r.left + 1),
                          static_cast<SHORT>(r.bottom - r.top + 1),
                          COORD{static_cast<SHORT>(drawn.corner.X + r.left),
                                static_cast<SHORT>(drawn.corner.Y + r.top)}) &&
              written;
  }
  return written ? shared_output::sent::all : shared_output::sent::cut_short;
}

constexpr wing::cell_drawing console_api_drawing = {draw_whole, draw_changed};

}  // namespace

namespace windows {

void tally(unsigned long cells) {
  tallied_calls.fetch_add(1);
  tallied_cells.fetch_add(cells);
}

cell_tally take_cell_tally() {
  return {tallied_calls.exchange(0), tallied_cells.exchange(0)};
}

}  // namespace windows

std::ptrdiff_t wing::write_to_platform(const char* bytes, std::size_t size) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  DWORD written = 0;
  if (output().kind != output_kind::stream) {
    tally(chunk);
  }
  if (!::WriteFile(output().handle, bytes, chunk, &written, nullptr)) {
    // As the writer seam has it, the error goes in errno: a write that the thread that noted
    // an event cut short (CancelSynchronousIo) is an interrupted one.
    errno = ::GetLastError() == ERROR_OPERATION_ABORTED ? EINTR : EIO;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(written);
}

const wing::cell_drawing* wing::draws_cells() {
  return output().kind == output_kind::console_api ? &console_api_drawing : nullptr;
}

// write_to_platform gives EINTR for a write an event cut short; only an event that ends the game
// drops the rest.
bool wing::must_cut_short() {
  return shared.control_noted.load();
}

// Windows' own writes never find the output full: they wait for the console or the pipe.
wing::room wing::wait_for_room() {
  return room::never;
}

shared_output::sent wing::send(std::string_view text) {
  const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
  return shared_output::write_bytes(text);
}

bool show_prompt(std::string_view text) {
  return write_all(text);
}

std::optional<size> terminal_size() {
  return shared.last_size;
}

void start_detached_thread(void (*fn)()) {
  std::thread(fn).detach();
}

void restore() {
  undo(shared.changes.exchange(0));
}

void leave(int status) {
  // An event noted meanwhile is told by its own status, as if it had been handled first.
  end_process(shared.control_noted.load() ? control_exit_status : static_cast<UINT>(status));
}

}  // namespace console
