// The console layer on Windows: virtual-terminal sequences (or the console API on consoles that
// refuse them) for the screen, conio's _kbhit and _getch for the keyboard, and a console control
// handler that puts the console back whatever way the game ends.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <conio.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <deque>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/sequences.h"

namespace console {
namespace {

// The same look as the sequences give, for consoles that take no sequences.
constexpr WORD light_aqua_on_black = FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

// What _getch hands out for Ctrl-C: it reads with the console's input processing off, so a
// Ctrl-C pressed while it waits arrives as a character instead of a control event.
constexpr int control_c = 3;

// What a process ended by Ctrl-C or a closed console window exits with when it leaves the event
// to the system's default handler; shells and scripts read it as "interrupted".
constexpr UINT control_exit_status = STATUS_CONTROL_C_EXIT;

enum class screen_kind {
  stream,       // not a console (a pipe or a file): the sequences go out as bytes, as on POSIX
  terminal,     // a console that interprets virtual-terminal sequences
  console_api,  // an older console: clears and colours go through the console API
};

struct output_state {
  HANDLE handle = INVALID_HANDLE_VALUE;
  screen_kind kind = screen_kind::stream;
  DWORD found_mode = 0;
  WORD found_attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

struct input_state {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool is_console = false;
  DWORD found_mode = 0;
};

// What restore() still has to undo. Atomic, so the control handler's thread may test them.
std::atomic<bool> output_mode_changed{false};
std::atomic<bool> input_mode_changed{false};
std::atomic<bool> colours_on{false};

output_state open_output() {
  output_state out;
  out.handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!::GetConsoleMode(out.handle, &out.found_mode)) {
    return out;
  }
  // Line ends must go back to the first column, as a terminal's output processing does.
  const DWORD base =
      (out.found_mode | ENABLE_PROCESSED_OUTPUT) & ~DWORD{DISABLE_NEWLINE_AUTO_RETURN};
  const DWORD with_sequences = base | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  output_mode_changed = true;
  if (::SetConsoleMode(out.handle, with_sequences)) {
    out.kind = screen_kind::terminal;
    return out;
  }
  out.kind = screen_kind::console_api;
  if (!::SetConsoleMode(out.handle, base)) {
    ::SetConsoleMode(out.handle, out.found_mode | ENABLE_PROCESSED_OUTPUT);
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(out.handle, &info)) {
    out.found_attributes = info.wAttributes;
  }
  return out;
}

// The first call looks at standard output and, on a console, switches its mode; the found mode
// is kept for restore().
const output_state& output() {
  static const output_state state = open_output();
  return state;
}

input_state open_input() {
  input_state in;
  in.handle = ::GetStdHandle(STD_INPUT_HANDLE);
  in.is_console = ::GetConsoleMode(in.handle, &in.found_mode) != 0;
  return in;
}

const input_state& input() {
  static const input_state state = open_input();
  return state;
}

void set_input_mode(DWORD mode) {
  const input_state& in = input();
  if (mode == in.found_mode && !input_mode_changed) {
    return;
  }
  input_mode_changed = true;
  ::SetConsoleMode(in.handle, mode);
}

bool write_bytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// What "cls" does after "color B": the whole buffer blank in light aqua on black, cursor home.
bool clear_with_console_api(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(handle, &info)) {
    return false;
  }
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done = 0;
  return ::FillConsoleOutputCharacterA(handle, ' ', cells, home, &done) &&
         ::FillConsoleOutputAttribute(handle, light_aqua_on_black, cells, home, &done) &&
         ::SetConsoleCursorPosition(handle, home);
}

[[noreturn]] void end_process(UINT status) {
  restore();
  // At once, like _exit: no exit handlers run while other threads may hold the game's locks.
  ::TerminateProcess(::GetCurrentProcess(), status);
  ::ExitProcess(status);
}

// Ctrl-C, Ctrl-Break, a closed console window, logoff and shutdown: put the console back, then
// end with the status the default handler would have given.
BOOL WINAPI on_control_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      end_process(control_exit_status);
    default:
      return FALSE;
  }
}

bool next_event_is_key_press(HANDLE handle) {
  INPUT_RECORD record;
  DWORD count = 0;
  return ::PeekConsoleInputA(handle, &record, 1, &count) && count == 1 &&
         record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown;
}

// Waits for the next key on the console and appends its codes to out: one for a character, the
// prefix and the second code for an arrow or other extended key. False once the console input
// can no longer be waited on or read.
bool read_console_key(HANDLE handle, std::deque<int>& out) {
  for (;;) {
    if (::WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) {
      return false;
    }
    // The handle is signalled by any input event; _getch would skip releases, focus, mouse and
    // resize events and block, so those are taken out here and the wait starts again. A press
    // at the head goes to _getch even when _kbhit does not count it (Wine's _kbhit misses
    // arrows; a lone Shift is another): _getch then blocks until a key it hands out.
    if (!::_kbhit() && !next_event_is_key_press(handle)) {
      INPUT_RECORD record;
      DWORD count = 0;
      if (!::ReadConsoleInputA(handle, &record, 1, &count)) {
        return false;
      }
      continue;
    }
    const int code = ::_getch();
    if (code == EOF) {
      return false;
    }
    if (code == control_c) {
      end_process(control_exit_status);
    }
    out.push_back(code);
    // The second code is already in the C library's hands; the console handle would not be
    // signalled for it.
    if (code == extended_prefix || code == function_prefix) {
      out.push_back(::_getch());
    }
    return true;
  }
}

// Standard input that is not a console (a pipe or a file) carries the codes themselves, a byte
// each, as _getch would give them: "\xe0K" steers left. False at its end.
bool read_stream_keys(HANDLE handle, std::deque<int>& out) {
  unsigned char bytes[64];
  DWORD count = 0;
  if (!::ReadFile(handle, bytes, sizeof bytes, &count, nullptr) || count == 0) {
    return false;
  }
  out.insert(out.end(), bytes, bytes + count);
  return true;
}

}  // namespace

void set_colours() {
  const output_state& out = output();
  colours_on = true;
  if (out.kind != screen_kind::console_api) {
    write_bytes(out.handle, sequences::colours);
    return;
  }
  ::SetConsoleTextAttribute(out.handle, light_aqua_on_black);
  // Like "color B", what is on the screen already takes the colours too.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(out.handle, &info)) {
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    ::FillConsoleOutputAttribute(out.handle, light_aqua_on_black, cells, COORD{0, 0}, &done);
  }
}

std::string_view clear_sequence() {
  return sequences::clear;
}

bool write_all(std::string_view text) {
  const output_state& out = output();
  // A console without sequences would print the clear as text: it is done through the console
  // API instead, and the rest of the pass follows as usual.
  const std::string_view clear = sequences::clear;
  if (out.kind == screen_kind::console_api && text.substr(0, clear.size()) == clear) {
    if (!clear_with_console_api(out.handle)) {
      return false;
    }
    text.remove_prefix(clear.size());
  }
  return write_bytes(out.handle, text);
}

bool show_prompt(std::string_view text) {
  return write_all(text);
}

bool read_line(std::string& line) {
  const input_state& in = input();
  if (in.is_console) {
    set_input_mode(in.found_mode | ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  }
  // One byte at a time: what follows the line stays unread for the keyboard.
  line.clear();
  for (;;) {
    char c = 0;
    DWORD count = 0;
    ::SetLastError(ERROR_SUCCESS);
    const BOOL ok = ::ReadFile(in.handle, &c, 1, &count, nullptr);
    if (count == 0 && in.is_console && ::GetLastError() == ERROR_OPERATION_ABORTED) {
      // Ctrl-C cut the read short; the control handler is ending the game.
      continue;
    }
    if (!ok || count == 0 || (in.is_console && c == '\x1a' && line.empty())) {
      return !line.empty();
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
    line += c;
  }
}

void enter_raw_mode() {
  const input_state& in = input();
  if (!in.is_console) {
    return;
  }
  // _getch reads keys one by one and unechoed by itself; between its calls, typed keys must not
  // be held back for a line or echoed. Ctrl-C processing stays as it was found.
  set_input_mode(in.found_mode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT});
  // What was typed ahead at the prompt is dropped, as when a terminal enters raw mode.
  ::FlushConsoleInputBuffer(in.handle);
}

int take_key() {
  // Only the keyboard thread takes keys, so this state is its own.
  static std::deque<int> ready;
  static bool input_gone = false;

  while (ready.empty()) {
    if (input_gone) {
      return end_of_input;
    }
    const input_state& in = input();
    const bool more =
        in.is_console ? read_console_key(in.handle, ready) : read_stream_keys(in.handle, ready);
    // The keyboard is gone (the end of a pipe or file, or a console that can no longer be
    // read): the game goes on without keys.
    input_gone = !more;
  }
  const int code = ready.front();
  ready.pop_front();
  return code;
}

void restore() {
  if (input_mode_changed.exchange(false)) {
    ::SetConsoleMode(input().handle, input().found_mode);
  }
  if (colours_on.exchange(false)) {
    const output_state& out = output();
    if (out.kind == screen_kind::console_api) {
      ::SetConsoleTextAttribute(out.handle, out.found_attributes);
      write_bytes(out.handle, "\n");
    } else {
      write_bytes(out.handle, sequences::reset);
    }
  }
  // Last: the reset sequence needs the sequences still switched on.
  if (output_mode_changed.exchange(false)) {
    ::SetConsoleMode(output().handle, output().found_mode);
  }
}

void leave(int status) {
  end_process(static_cast<UINT>(status));
}

void install_signal_handlers() {
  ::SetConsoleCtrlHandler(on_control_event, TRUE);
}

void sleep_one_second() {
  ::Sleep(1000);
}

}  // namespace console
