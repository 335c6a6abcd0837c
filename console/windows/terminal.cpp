// The Windows wing's console: its output's kind and modes and its input's modes as found, what
// the game has changed in it and how it puts that back, and the size of its window.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/output.h"
#include "console/sequences.h"
#include "console/windows/backend.h"

namespace console::windows {

shared_state shared;

namespace {

// The most cells one call reads or writes: older consoles refuse a buffer of 64 KiB or more.
constexpr int most_cells_a_call = 8000;

// The answer that stands for the console's in the look for sequences (look_at_console_again).
std::optional<bool> probe_answer;

// Whether a console that accepts the sequence mode also carries the sequences out. Some take the
// mode and then print the sequences as text (Wine's consoles, for one), so the mode's being
// accepted says nothing. The look is made on a screen buffer of the game's own that is never
// shown, so nothing of it reaches the console's window or a terminal behind it: a harmless
// sequence written there (the default attributes) leaves the cursor where it was on a console
// that carries it out, while one that prints it moves the cursor by its four cells and holds its
// ESC in the first. A buffer that cannot be made or looked at tells nothing: the console API
// draws right on every console, so that is the path taken then.
bool carries_out_sequences(DWORD modes) {
  if (probe_answer) {
    return *probe_answer;
  }
  const HANDLE probe =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    return false;
  }
  constexpr std::string_view harmless = sequences::reset;
  constexpr auto harmless_size = static_cast<DWORD>(harmless.size());
  CONSOLE_SCREEN_BUFFER_INFO before;
  CONSOLE_SCREEN_BUFFER_INFO after;
  DWORD written = 0;
  char first = '\0';
  DWORD read = 0;
  const bool looked =
      ::SetConsoleMode(probe, modes) && ::GetConsoleScreenBufferInfo(probe, &before) &&
      ::WriteConsoleA(probe, harmless.data(), harmless_size, &written, nullptr) &&
      written == harmless_size && ::GetConsoleScreenBufferInfo(probe, &after) &&
      ::ReadConsoleOutputCharacterA(probe, &first, 1, before.dwCursorPosition, &read) && read == 1;
  ::CloseHandle(probe);
  return looked && after.dwCursorPosition.X == before.dwCursorPosition.X &&
         after.dwCursorPosition.Y == before.dwCursorPosition.Y && first != harmless[0];
}

// Looks at standard output and, on a console, sets the game's output modes. This is the one
// change that apply() does not make: whether the console carries out sequences is what tells
// its kind, so finding that out is the first look, before any sequence is written.
output_state open_output() {
  output_state out;
  out.handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!::GetConsoleMode(out.handle, &out.found_modes)) {
    return out;
  }
  // Line ends must go back to the first column, as a terminal's output processing does.
  const DWORD base =
      (out.found_modes | ENABLE_PROCESSED_OUTPUT) & ~DWORD{DISABLE_NEWLINE_AUTO_RETURN};
  const DWORD with_sequences = base | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  shared.changes.fetch_or(output_modes_set);
  if (::SetConsoleMode(out.handle, with_sequences)) {
    if (carries_out_sequences(with_sequences)) {
      out.kind = output_kind::terminal;
      return out;
    }
    // Accepted but not carried out: the sequence mode goes again, the modes as found.
    ::SetConsoleMode(out.handle, out.found_modes);
  }
  out.kind = output_kind::console_api;
  if (!::SetConsoleMode(out.handle, base)) {
    ::SetConsoleMode(out.handle, out.found_modes | ENABLE_PROCESSED_OUTPUT);
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(out.handle, &info)) {
    out.found_attributes = info.wAttributes;
  }
  return out;
}

// Looks at standard input and, on a console, reads the modes found and makes the game's own
// from them; changes nothing.
input_state open_input() {
  input_state in;
  in.handle = ::GetStdHandle(STD_INPUT_HANDLE);
  in.is_console = ::GetConsoleMode(in.handle, &in.found_modes) != 0;
  in.line_modes = in.found_modes | ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  // _getch reads keys one by one and unechoed by itself; between its calls, typed keys must not
  // be held back for a line or echoed.
  in.play_modes =
      (in.found_modes & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT}) | ENABLE_WINDOW_INPUT;
  return in;
}

// The console window's size, looked at now; nothing for a stream.
std::optional<size> console_window_size() {
  const output_state& out = output();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out.kind == output_kind::stream || !::GetConsoleScreenBufferInfo(out.handle, &info)) {
    return std::nullopt;
  }
  return size{info.srWindow.Right - info.srWindow.Left + 1,
              info.srWindow.Bottom - info.srWindow.Top + 1};
}

bool same_size(const std::optional<size>& a, const std::optional<size>& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return a->columns == b->columns && a->rows == b->rows;
}

output_state& output_slot() {
  static output_state state = open_output();
  return state;
}

input_state& input_slot() {
  static input_state state = open_input();
  return state;
}

// The console's buffer as the game found it, on the console-API path: saved by take_window
// before the game writes on it, written back by give_window_back. Written by the main thread
// before screen_taken is set, and read only by the undo that takes that bit back.
struct found_buffer {
  COORD size{0, 0};
  COORD cursor{0, 0};
  SMALL_RECT window{0, 0, 0, 0};
  std::vector<CHAR_INFO> cells;  // size.X by size.Y, row by row; empty when they could not be read
};
found_buffer found;

// Rows of `columns` cells that one call takes.
int rows_a_call(int columns) {
  return std::max(1, most_cells_a_call / std::max(1, columns));
}

bool read_cells(HANDLE handle, COORD size, std::vector<CHAR_INFO>& cells) {
  cells.assign(static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y), CHAR_INFO{});
  const int band = rows_a_call(size.X);
  for (int top = 0; top < size.Y; top += band) {
    const int rows = std::min(band, size.Y - top);
    SMALL_RECT region = {0, static_cast<SHORT>(top), static_cast<SHORT>(size.X - 1),
                         static_cast<SHORT>(top + rows - 1)};
    if (!::ReadConsoleOutputW(handle, &cells[static_cast<std::size_t>(top) * size.X],
                              COORD{size.X, static_cast<SHORT>(rows)}, COORD{0, 0}, &region)) {
      cells.clear();
      return false;
    }
  }
  return true;
}

COORD window_size(const SMALL_RECT& window) {
  return {static_cast<SHORT>(window.Right - window.Left + 1),
          static_cast<SHORT>(window.Bottom - window.Top + 1)};
}

// Takes the console's window for the game, as "cls" after "color B" would, but without its
// history: the buffer's cells and the cursor saved, then only the window blanked in the game's
// colours, the cursor at its top left corner. The rest of the buffer keeps its text and colours
// even while the game plays.
void take_window(const output_state& out) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(out.handle, &info)) {
    return;
  }
  found.size = info.dwSize;
  found.cursor = info.dwCursorPosition;
  found.window = info.srWindow;
  (void)read_cells(out.handle, info.dwSize, found.cells);
  shared.changes.fetch_or(screen_taken);
  const COORD window = window_size(info.srWindow);
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = light_aqua_on_black;
  const std::vector<CHAR_INFO> cells(
      static_cast<std::size_t>(window.X) * static_cast<std::size_t>(window.Y), blank);
  const COORD corner = {info.srWindow.Left, info.srWindow.Top};
  (void)write_cells(out.handle, cells.data(), window.X, window.Y, corner);
  ::SetConsoleCursorPosition(out.handle, corner);
}

// Puts back what take_window saved: the buffer's cells as found (in a buffer made larger since,
// the new cells blank in the colours found), the cursor, and the window where it stood, if it is
// still of that size.
void give_window_back(const output_state& out) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(out.handle, &info)) {
    return;
  }
  const COORD now = info.dwSize;
  if (!found.cells.empty()) {
    if (now.X == found.size.X && now.Y == found.size.Y) {
      (void)write_cells(out.handle, found.cells.data(), now.X, now.Y, COORD{0, 0});
    } else {
      CHAR_INFO blank{};
      blank.Char.UnicodeChar = L' ';
      blank.Attributes = out.found_attributes;
      std::vector<CHAR_INFO> cells(
          static_cast<std::size_t>(now.X) * static_cast<std::size_t>(now.Y), blank);
      for (SHORT y = 0; y < std::min(now.Y, found.size.Y); ++y) {
        for (SHORT x = 0; x < std::min(now.X, found.size.X); ++x) {
          cells[static_cast<std::size_t>(y) * now.X + x] =
              found.cells[static_cast<std::size_t>(y) * found.size.X + x];
        }
      }
      (void)write_cells(out.handle, cells.data(), now.X, now.Y, COORD{0, 0});
    }
  }
  const COORD cursor = {std::min<SHORT>(found.cursor.X, static_cast<SHORT>(now.X - 1)),
                        std::min<SHORT>(found.cursor.Y, static_cast<SHORT>(now.Y - 1))};
  ::SetConsoleCursorPosition(out.handle, cursor);
  const COORD window = window_size(info.srWindow);
  const COORD found_window = window_size(found.window);
  if (window.X == found_window.X && window.Y == found_window.Y) {
    ::SetConsoleWindowInfo(out.handle, TRUE, &found.window);
  }
}

}  // namespace

const output_state& output() {
  return output_slot();
}

const input_state& input() {
  return input_slot();
}

bool write_cells(HANDLE console, const CHAR_INFO* cells, SHORT columns, SHORT rows, COORD at) {
  const int band = rows_a_call(columns);
  bool written = true;
  for (int top = 0; top < rows; top += band) {
    const int count = std::min(band, rows - top);
    SMALL_RECT region = {at.X, static_cast<SHORT>(at.Y + top),
                         static_cast<SHORT>(at.X + columns - 1),
                         static_cast<SHORT>(at.Y + top + count - 1)};
    tally(static_cast<unsigned long>(columns) * static_cast<unsigned long>(count));
    written = ::WriteConsoleOutputW(console, cells + static_cast<std::size_t>(top) * columns,
                                    COORD{columns, static_cast<SHORT>(count)}, COORD{0, 0},
                                    &region) != 0 &&
              written;
  }
  return written;
}

void apply(unsigned bits) {
  if ((bits & modes_set) != 0 && input().is_console) {
    const input_state& in = input();
    const DWORD modes = *shared.modes_in_use.load();
    // The modes found, before the game has changed them, need no change.
    if (modes != in.found_modes || (shared.changes & modes_set) != 0) {
      shared.changes.fetch_or(modes_set);
      ::SetConsoleMode(in.handle, modes);
    }
  }
  if ((bits & (colours_set | screen_taken)) == 0) {
    return;
  }
  const output_state& out = output();
  if (out.kind == output_kind::console_api) {
    const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
    if ((bits & colours_set) != 0) {
      shared.changes.fetch_or(colours_set);
      ::SetConsoleTextAttribute(out.handle, light_aqua_on_black);
    }
    if ((bits & screen_taken) != 0) {
      take_window(out);
      shared_output::invalidate_screen();
    }
    return;
  }
  const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
  // The bits are set first, so that an end in between gives the found screen back.
  shared.changes.fetch_or(bits & (colours_set | screen_taken));
  if ((bits & colours_set) != 0) {
    (void)shared_output::write_bytes(sequences::colours);
  }
  if ((bits & screen_taken) != 0) {
    (void)shared_output::write_bytes(sequences::own_screen);
    shared_output::invalidate_screen();
  }
}

void undo(unsigned bits) {
  if ((bits & modes_set) != 0) {
    ::SetConsoleMode(input().handle, input().found_modes);
  }
  const output_state& out = output();
  const bool console_api = out.kind == output_kind::console_api;
  if ((bits & screen_taken) != 0) {
    if (console_api) {
      give_window_back(out);
    } else {
      (void)shared_output::write_bytes(sequences::found_screen);
    }
  }
  if ((bits & colours_set) != 0) {
    if (console_api) {
      ::SetConsoleTextAttribute(out.handle, out.found_attributes);
    } else if ((bits & screen_taken) != 0) {
      (void)shared_output::write_bytes(sequences::reset);
    } else {
      (void)shared_output::write_bytes(sequences::reset_line);
    }
  }
  // Last: the sequences above need the console's sequences still switched on.
  if ((bits & output_modes_set) != 0) {
    ::SetConsoleMode(output().handle, output().found_modes);
  }
}

bool size_changed() {
  const std::optional<size> now = console_window_size();
  if (same_size(now, shared.last_size)) {
    return false;
  }
  shared.last_size = now;
  shared_output::invalidate_screen();
  return true;
}

}  // namespace console::windows

namespace console {

using namespace windows;

void open_terminal() {
  // Made here, before any handler may need it.
  (void)noted_event();
  // The size at start-up, against which the next looks tell a change. The first look at the
  // output finds its modes and sets the game's (open_output).
  (void)size_changed();
}

void take_terminal() {
  // On a console that takes sequences the game's colours come with its own screen, the
  // alternate one, erased whole in them; through the console API the screen is the window,
  // blanked in them.
  if (output().kind == output_kind::stream) {
    apply(colours_set);
  } else {
    apply(colours_set | screen_taken);
  }
}

void windows::look_at_console_again(std::optional<bool> carries_out_sequences) {
  restore();
  probe_answer = carries_out_sequences;
  output_slot() = open_output();
  input_slot() = open_input();
  shared_output::invalidate_screen();
  (void)size_changed();
}

}  // namespace console
