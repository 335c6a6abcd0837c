// The Windows wing's console: its output's kind and modes and its input's modes as found, what
// the game has changed in it and how it puts that back, and the size of its window.

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "console/output.h"
#include "console/sequences.h"
#include "console/windows/backend.h"

namespace console::windows {

shared_state shared;

namespace {

// Whether a console that accepts the sequence mode also carries the sequences out. Some take the
// mode and then print the sequences as text (Wine's consoles, for one), so the mode's being
// accepted says nothing. The look is made on a screen buffer of the game's own that is never
// shown, so nothing of it reaches the console's window or a terminal behind it: a harmless
// sequence written there (the default attributes) leaves the cursor where it was on a console
// that carries it out, while one that prints it moves the cursor by its four cells and holds its
// ESC in the first. A buffer that cannot be made or looked at tells nothing: the console API
// draws right on every console, so that is the path taken then.
bool carries_out_sequences(DWORD modes) {
  const HANDLE probe =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    return false;
  }
  constexpr std::string_view harmless = sequences::reset;
  constexpr DWORD harmless_size = static_cast<DWORD>(harmless.size());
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

}  // namespace

const output_state& output() {
  static const output_state state = open_output();
  return state;
}

const input_state& input() {
  static const input_state state = open_input();
  return state;
}

// Makes the changes in bits, in the order the game first makes them: the keyboard's modes, then
// the colours and the game's own screen.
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
    // The console API's buffer keeps no history to spare, so there is no screen of the game's
    // own (take_terminal asks for none): each pass clears the buffer instead.
    if ((bits & colours_set) != 0) {
      shared.changes.fetch_or(colours_set);
      ::SetConsoleTextAttribute(out.handle, light_aqua_on_black);
      // Like "color B", what is on the screen already takes the colours too.
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (::GetConsoleScreenBufferInfo(out.handle, &info)) {
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        DWORD done = 0;
        ::FillConsoleOutputAttribute(out.handle, light_aqua_on_black, cells, COORD{0, 0}, &done);
      }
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

// Undoes the changes in bits, last made first. The keyboard's modes come first, so that they
// are back whatever happens to the text after them.
void undo(unsigned bits) {
  if ((bits & modes_set) != 0) {
    ::SetConsoleMode(input().handle, input().found_modes);
  }
  if ((bits & screen_taken) != 0) {
    (void)shared_output::write_bytes(sequences::found_screen);
  }
  if ((bits & colours_set) != 0) {
    const output_state& out = output();
    if (out.kind == output_kind::console_api) {
      ::SetConsoleTextAttribute(out.handle, out.found_attributes);
      (void)shared_output::write_bytes("\n");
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

// Looks at the console's size again. True when it differs from the size seen last: the screen
// no longer holds what show() wrote (the console may have rewrapped it), so the next show()
// writes it whole.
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
  // alternate one, erased whole in them.
  apply(output().kind == output_kind::terminal ? colours_set | screen_taken : colours_set);
}

}  // namespace console
