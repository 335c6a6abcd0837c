// The console layer on Windows: virtual-terminal sequences (or the console API on consoles that
// refuse them) for the screen, conio's _kbhit and _getch for the keyboard, and a console control
// handler that puts the console back whatever way the game ends. A control event, and a Ctrl-C
// that the keyboard thread reads, is noted where it arrives, and the main thread ends the game in
// wait_for or at the prompt, between its own writes; only when the main thread has not done so
// within a grace time (it may be stuck in a read or write that nothing cuts short) does the
// thread that noted the event end the game itself. A resize of the console and Ctrl-L are only
// noted, and wait_for answers them with a redraw.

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
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/output.h"
#include "console/sequences.h"
#include "console/wait_end.h"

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

// How long the thread that noted an event gives the main thread to end the game before it ends
// the game itself. The main thread may be stuck where no event reaches it: in a read or write
// that cannot be cut short (a pipe under Wine, for one), or in a write to a console that takes
// nothing. Windows ends the process when the handler of a closed window returns, and after
// about five seconds anyway.
constexpr std::chrono::milliseconds main_thread_grace{1500};

// How often, meanwhile, a read or write that the main thread is blocked in is cut short: again
// and again, since the main thread may have been just about to begin it.
constexpr DWORD cut_short_every_ms = 50;

// How long the prompt waits, after its read was cut short, for the event to be noted: Ctrl-C
// and Ctrl-Break cut a console read short before the control handler, on a thread of its own,
// may have noted them.
constexpr DWORD noted_event_delay_ms = 500;

enum class screen_kind {
  stream,       // not a console (a pipe or a file): the sequences go out as bytes, as on POSIX
  terminal,     // a console that interprets virtual-terminal sequences
  console_api,  // an older console: clears and colours go through the console API
};

// Standard output as first looked at: its kind, and the modes and attributes it had then, which
// every way out puts back.
struct output_state {
  HANDLE handle = INVALID_HANDLE_VALUE;
  screen_kind kind = screen_kind::stream;
  DWORD found_modes = 0;
  WORD found_attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

// Standard input as first looked at. On a console, the modes it had then, which every way out
// puts back exactly, and the game's own made from them: at the prompt a line, echoed, with
// Ctrl-C processed; in play keys not held back for a line nor echoed, Ctrl-C processing as it
// was found, and changes of the buffer's size coming in as input records.
struct input_state {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool is_console = false;
  DWORD found_modes = 0;
  DWORD line_modes = 0;
  DWORD play_modes = 0;
};

// Everything the game has changed in the console, a bit each. restore() undoes what is set. A
// new piece of console state is a bit here, a line in apply() and a line in undo(). Atomic, so
// that the control handler's thread may take it.
enum change : unsigned {
  output_modes_set = 1u << 0,  // line ends that return the carriage, sequences where taken
  colours_set = 1u << 1,       // light aqua on black
  screen_taken = 1u << 2,      // play on the alternate screen
  modes_set = 1u << 3,         // the keyboard in the game's modes (modes_in_use)
};
std::atomic<unsigned> changes{0};

// The game's keyboard modes that apply(modes_set) sets: the line or the play modes of input().
std::atomic<const DWORD*> modes_in_use{nullptr};

// Set once a control event or a Ctrl-C has come that ends the game; never cleared.
std::atomic<bool> control_noted{false};

// Noted for the main thread, which takes each note in wait_for: the keyboard thread read a
// resize of the console's buffer, or Ctrl-L asked for the screen again.
std::atomic<bool> resize_noted{false};
std::atomic<bool> redraw_asked{false};

// The main thread, whose blocking reads and writes a thread that noted an event cuts short;
// set by install_signal_handlers, which runs on it.
std::atomic<HANDLE> main_thread{nullptr};

// Held around each cut, and by the way out while it marks itself begun: the restore's own
// writes are never cut short.
std::mutex cut_lock;
bool way_out_begun = false;  // under cut_lock

// Signalled together with control_noted, resize_noted and redraw_asked, for the main thread to
// wait on. Manual reset: only wait_for resets it, just before it looks at the notes, so a note
// made after that look signals it again, and a noted control event ends the game at that look.
// Null if it could not be made; the waits then sleep.
HANDLE noted_signal() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Notes an event for the main thread and wakes its wait.
void note_for_main_thread(std::atomic<bool>& note) {
  note.store(true);
  const HANDLE signal = noted_signal();
  if (signal != nullptr) {
    ::SetEvent(signal);
  }
}

// Looks at standard output and, on a console, sets the game's output modes. This is the one
// change that apply() does not make: whether the console takes the modes with sequences is what
// tells its kind, so trying them is the first look.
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
  changes.fetch_or(output_modes_set);
  if (::SetConsoleMode(out.handle, with_sequences)) {
    out.kind = screen_kind::terminal;
    return out;
  }
  out.kind = screen_kind::console_api;
  if (!::SetConsoleMode(out.handle, base)) {
    ::SetConsoleMode(out.handle, out.found_modes | ENABLE_PROCESSED_OUTPUT);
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

// The first call looks at standard input (open_input).
const input_state& input() {
  static const input_state state = open_input();
  return state;
}

// Makes the changes in bits, in the order the game first makes them: the keyboard's modes, then
// the colours and the game's own screen.
void apply(unsigned bits) {
  if ((bits & modes_set) != 0 && input().is_console) {
    const input_state& in = input();
    const DWORD modes = *modes_in_use.load();
    // The modes found, before the game has changed them, need no change.
    if (modes != in.found_modes || (changes & modes_set) != 0) {
      changes.fetch_or(modes_set);
      ::SetConsoleMode(in.handle, modes);
    }
  }
  if ((bits & (colours_set | screen_taken)) == 0) {
    return;
  }
  const output_state& out = output();
  if (out.kind == screen_kind::console_api) {
    // The console API's buffer keeps no history to spare, so there is no screen of the game's
    // own (take_terminal asks for none): each pass clears the buffer instead.
    if ((bits & colours_set) != 0) {
      changes.fetch_or(colours_set);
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
  changes.fetch_or(bits & (colours_set | screen_taken));
  if ((bits & colours_set) != 0) {
    (void)shared_output::write_bytes(sequences::colours);
  }
  if ((bits & screen_taken) != 0) {
    (void)shared_output::write_bytes(sequences::own_screen);
    shared_output::forget_screen();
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
    if (out.kind == screen_kind::console_api) {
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
  {
    const std::lock_guard<std::mutex> hold(cut_lock);
    way_out_begun = true;
  }
  shared_output::hold_for_good();
  restore();
  // At once, like _exit: no exit handlers run while other threads may hold the game's locks.
  ::TerminateProcess(::GetCurrentProcess(), status);
  ::ExitProcess(status);
}

// On the main thread, between its reads and writes: a noted event ends the game here, the
// console put back by the thread that writes to it.
void end_if_noted() {
  if (control_noted.load()) {
    end_process(control_exit_status);
  }
}

// Cuts short the read or write that the main thread is blocked in, if any, unless the way out
// has begun. The main thread's read or write then fails with ERROR_OPERATION_ABORTED.
void cut_main_thread_short() {
  const HANDLE thread = main_thread.load();
  if (thread == nullptr) {
    return;
  }
  const std::lock_guard<std::mutex> hold(cut_lock);
  if (!way_out_begun) {
    ::CancelSynchronousIo(thread);
  }
}

// On the thread where an event that ends the game arrived: tells the main thread, and ends the
// game here only when the main thread has not done so in time. Two threads may then write to
// the console at once; the text lock keeps a pass from following the restore.
[[noreturn]] void hand_over_control_event() {
  note_for_main_thread(control_noted);
  const auto until = std::chrono::steady_clock::now() + main_thread_grace;
  while (std::chrono::steady_clock::now() < until) {
    cut_main_thread_short();
    ::Sleep(cut_short_every_ms);
  }
  end_process(control_exit_status);
}

// Ctrl-C, Ctrl-Break, a closed console window, logoff and shutdown: the main thread puts the
// console back and ends with the status the default handler would have given. The handler does
// not return, since Windows would end the process at once for some of these events.
BOOL WINAPI on_control_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      hand_over_control_event();
    default:
      return FALSE;
  }
}

// The kind of the next input record, without taking it; 0 when there is none or it cannot be
// looked at.
WORD next_event_type(HANDLE handle, bool& key_press) {
  INPUT_RECORD record;
  DWORD count = 0;
  key_press = false;
  if (!::PeekConsoleInputA(handle, &record, 1, &count) || count != 1) {
    return 0;
  }
  key_press = record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown;
  return record.EventType;
}

bool take_next_event(HANDLE handle) {
  INPUT_RECORD record;
  DWORD count = 0;
  return ::ReadConsoleInputA(handle, &record, 1, &count) != 0;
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
    // resize events and block, so those are taken out here and the wait starts again. A resize
    // at the head is noted for the main thread, which looks at the console's size again. A
    // press at the head goes to _getch even when _kbhit does not count it (Wine's _kbhit misses
    // arrows; a lone Shift is another): _getch then blocks until a key it hands out.
    bool key_press = false;
    const WORD next = next_event_type(handle, key_press);
    if (next == WINDOW_BUFFER_SIZE_EVENT) {
      if (!take_next_event(handle)) {
        return false;
      }
      note_for_main_thread(resize_noted);
      continue;
    }
    if (!::_kbhit() && !key_press) {
      if (!take_next_event(handle)) {
        return false;
      }
      continue;
    }
    const int code = ::_getch();
    if (code == EOF) {
      return false;
    }
    if (code == control_c) {
      hand_over_control_event();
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

// The console window's size, looked at now; nothing for a stream.
std::optional<size> console_window_size() {
  const output_state& out = output();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out.kind == screen_kind::stream || !::GetConsoleScreenBufferInfo(out.handle, &info)) {
    return std::nullopt;
  }
  return size{info.srWindow.Right - info.srWindow.Left + 1,
              info.srWindow.Bottom - info.srWindow.Top + 1};
}

// The size last seen; only the main thread reads and writes it.
std::optional<size> last_size;

bool same_size(const std::optional<size>& a, const std::optional<size>& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return a->columns == b->columns && a->rows == b->rows;
}

// Looks at the console's size again. True when it differs from the size seen last: the screen
// no longer holds what show() wrote (the console may have rewrapped it), so the next show()
// writes it whole.
bool size_changed() {
  const std::optional<size> now = console_window_size();
  if (same_size(now, last_size)) {
    return false;
  }
  last_size = now;
  shared_output::forget_screen();
  return true;
}

}  // namespace

std::ptrdiff_t shared_output::write_to_platform(const char* bytes, std::size_t size) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
  DWORD written = 0;
  if (!::WriteFile(output().handle, bytes, chunk, &written, nullptr)) {
    // As the writer seam has it, the error goes in errno: a write that the thread that noted
    // an event cut short (CancelSynchronousIo) is an interrupted one.
    errno = ::GetLastError() == ERROR_OPERATION_ABORTED ? EINTR : EIO;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(written);
}

void set_colours() {
  // On a console that takes sequences the game's colours come with its own screen, the
  // alternate one, erased whole in them.
  apply(output().kind == screen_kind::terminal ? colours_set | screen_taken : colours_set);
}

std::optional<size> terminal_size() {
  // Looked at at each call: a console's window may change its size without a resize event
  // (one with a buffer taller than its window reports only changes of the buffer).
  (void)size_changed();
  return last_size;
}

void request_redraw() {
  note_for_main_thread(redraw_asked);
}

bool shared_output::addresses_cells() {
  // The console API fallback would print cursor moves as text: it is written whole screens.
  return output().kind != screen_kind::console_api;
}

// A write that an event cut short (write_to_platform gives EINTR for it) drops the rest once the
// event that ends the game is noted; without one, the write goes on.
bool shared_output::must_cut_short() {
  return control_noted.load();
}

// Windows' own writes never find the output full: they wait for the console or the pipe.
shared_output::room shared_output::wait_for_room() {
  return room::never;
}

shared_output::sent shared_output::send(std::string_view text) {
  const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
  const output_state& out = output();
  // A console without sequences would print them as text: a pass goes onto a buffer cleared
  // through the console API instead, without its marks.
  if (out.kind == screen_kind::console_api && text.substr(0, pass_start.size()) == pass_start) {
    if (!clear_with_console_api(out.handle)) {
      return sent::failed;
    }
    return shared_output::write_bytes(without_erase_marks(text.substr(pass_start.size())));
  }
  return shared_output::write_bytes(text);
}

bool show_prompt(std::string_view text) {
  return write_all(text);
}

bool read_line(std::string& line) {
  const input_state& in = input();
  if (in.is_console) {
    modes_in_use = &in.line_modes;
    apply(modes_set);
  }
  // One byte at a time: what follows the line stays unread for the keyboard.
  line.clear();
  // Past longest_line + 1 bytes, the rest of the line is read and dropped.
  bool too_long = false;
  for (;;) {
    end_if_noted();
    char c = 0;
    DWORD count = 0;
    ::SetLastError(ERROR_SUCCESS);
    const BOOL ok = ::ReadFile(in.handle, &c, 1, &count, nullptr);
    if (count == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) {
      // Ctrl-C or Ctrl-Break at the console, or the thread that noted an event, cut the read
      // short: the game ends at the top of the loop once the event is noted.
      const HANDLE signal = noted_signal();
      if (signal != nullptr) {
        ::WaitForSingleObject(signal, noted_event_delay_ms);
      }
      continue;
    }
    if (!ok || count == 0 || (in.is_console && c == '\x1a' && line.empty())) {
      return !line.empty();
    }
    if (c == '\n') {
      // The console ends a line with "\r\n"; a line too long keeps its last byte whatever it is.
      if (!too_long && !line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
    if (line.size() <= longest_line) {
      line += c;
    } else {
      too_long = true;
    }
  }
}

void enter_raw_mode() {
  const input_state& in = input();
  if (!in.is_console) {
    return;
  }
  // Keys typed ahead at the prompt stay in the input buffer for take_key.
  modes_in_use = &in.play_modes;
  apply(modes_set);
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
  undo(changes.exchange(0));
}

void leave(int status) {
  // An event noted meanwhile is told by its own status, as if it had been handled first.
  end_process(control_noted.load() ? control_exit_status : static_cast<UINT>(status));
}

void install_signal_handlers() {
  // Made here, before any handler may need them.
  (void)noted_signal();
  // The size at start-up, against which the next looks tell a change.
  (void)size_changed();
  HANDLE thread = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread,
                        0, FALSE, DUPLICATE_SAME_ACCESS)) {
    main_thread.store(thread);
  }
  ::SetConsoleCtrlHandler(on_control_event, TRUE);
}

wake wait_for(std::chrono::nanoseconds& left) {
  using clock = std::chrono::steady_clock;
  const clock::time_point until = clock::now() + std::max(left, std::chrono::nanoseconds::zero());
  for (;;) {
    const HANDLE signal = noted_signal();
    // Reset before the notes are looked at: one made after this look signals it again.
    if (signal != nullptr) {
      ::ResetEvent(signal);
    }
    end_if_noted();
    bool redraw = false;
    if (resize_noted.exchange(false) && size_changed()) {
      redraw = true;
    }
    if (redraw_asked.exchange(false)) {
      shared_output::forget_screen();
      redraw = true;
    }
    const clock::time_point now = clock::now();
    if (const std::optional<wake> woken = wait_ends(redraw, now, until, left)) {
      return *woken;
    }
    left = until - now;
    // In whole milliseconds, rounded up: a wait that ends a little early only waits again.
    const DWORD timeout = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
        std::chrono::ceil<std::chrono::milliseconds>(left).count(), INFINITE - 1));
    if (signal == nullptr || ::WaitForSingleObject(signal, timeout) == WAIT_FAILED) {
      ::Sleep(timeout);
    }
  }
}

}  // namespace console
