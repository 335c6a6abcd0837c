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
#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/output.h"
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

// Everything the game has changed in the console, a bit each; restore() undoes what is set.
// Atomic, so that the control handler's thread may take it.
enum change : unsigned {
  output_mode_set = 1u << 0,  // line ends that return the carriage, sequences where taken
  colours_set = 1u << 1,      // light aqua on black
  screen_taken = 1u << 2,     // play on the alternate screen
  input_mode_set = 1u << 3,   // keys unechoed, not held back for a line
};
std::atomic<unsigned> changes{0};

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
  changes.fetch_or(output_mode_set);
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
  if (mode == in.found_mode && (changes & input_mode_set) == 0) {
    return;
  }
  changes.fetch_or(input_mode_set);
  ::SetConsoleMode(in.handle, mode);
}

bool write_bytes(std::string_view text) {
  while (!text.empty()) {
    const std::ptrdiff_t n = shared_output::write_some(text.data(), text.size());
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A pass as a console without sequences can show it: the marks that erase the rest of a line
// or of the screen are left out, since the pass is written onto a cleared buffer.
std::string without_erase_marks(std::string_view text) {
  constexpr std::string_view erase_line = "\x1b[K";
  static_assert(line_end.substr(0, erase_line.size()) == erase_line);
  std::string plain;
  plain.reserve(text.size());
  for (;;) {
    const std::size_t at = std::min(text.find(erase_line), text.find(pass_end));
    if (at == std::string_view::npos) {
      return plain.append(text);
    }
    plain.append(text.substr(0, at));
    // Both marks are the same length.
    static_assert(erase_line.size() == pass_end.size());
    text.remove_prefix(at + erase_line.size());
  }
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
  shared_output::hold_for_good();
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

std::ptrdiff_t shared_output::write_to_platform(const char* bytes, std::size_t size) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  DWORD written = 0;
  if (!::WriteFile(output().handle, bytes, chunk, &written, nullptr)) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>(written);
}

void set_colours() {
  const output_state& out = output();
  changes.fetch_or(colours_set);
  if (out.kind != screen_kind::console_api) {
    write_bytes(sequences::colours);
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

void take_screen() {
  // The console API's buffer keeps no history, so it is cleared at each pass instead.
  if (output().kind == screen_kind::terminal) {
    changes.fetch_or(screen_taken);
    write_bytes(sequences::own_screen);
  }
}

bool write_all(std::string_view text) {
  const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
  const output_state& out = output();
  // A console without sequences would print them as text: a pass goes onto a buffer cleared
  // through the console API instead, without its marks.
  if (out.kind == screen_kind::console_api && text.substr(0, pass_start.size()) == pass_start) {
    return clear_with_console_api(out.handle) &&
           write_bytes(without_erase_marks(text.substr(pass_start.size())));
  }
  return write_bytes(text);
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
  // Keys typed ahead at the prompt stay in the input buffer for take_key.
  set_input_mode(in.found_mode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT});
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

void start_detached_thread(void (*fn)()) {
  std::thread(fn).detach();
}

void restore() {
  const unsigned was = changes.exchange(0);
  if ((was & input_mode_set) != 0) {
    ::SetConsoleMode(input().handle, input().found_mode);
  }
  if ((was & screen_taken) != 0) {
    write_bytes(sequences::found_screen);
  }
  if ((was & colours_set) != 0) {
    const output_state& out = output();
    if (out.kind == screen_kind::console_api) {
      ::SetConsoleTextAttribute(out.handle, out.found_attributes);
      write_bytes("\n");
    } else if ((was & screen_taken) != 0) {
      write_bytes(sequences::reset);
    } else {
      write_bytes(sequences::reset_line);
    }
  }
  // Last: the sequences above need the console's sequences still switched on.
  if ((was & output_mode_set) != 0) {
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
