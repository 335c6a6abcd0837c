// The Windows wing's keys and lines: the prompt's line, read in blocks and edited by the
// console, raw mode for play, and the keyboard thread's keys from conio's _getch or a stream.

#include <conio.h>

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/key_drops.h"
#include "console/read_ahead.h"
#include "console/windows/backend.h"

namespace console {

using namespace windows;

namespace {

// What _getch hands out for Ctrl-C: it reads with the console's input processing off, so a
// Ctrl-C pressed while it waits arrives as a character instead of a control event.
constexpr int control_c = 3;

// How long the prompt waits, after its read was cut short, for the event to be noted: Ctrl-C
// and Ctrl-Break cut a console read short before the control handler, on a thread of its own,
// may have noted them.
constexpr DWORD noted_event_delay_ms = 500;

// How much standard input read_line takes at a time. A console in line mode hands out one line
// a read whatever the size.
constexpr DWORD input_block = 64 * 1024;

// Hands what read_line read ahead to the keyboard, a code a byte as _getch gives them. False
// when there was nothing.
bool take_read_ahead(std::deque<int>& out) {
  std::string& ahead = read_ahead::bytes();
  if (ahead.empty()) {
    return false;
  }
  for (const char c : ahead) {
    out.push_back(static_cast<unsigned char>(c));
  }
  ahead.clear();
  return true;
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
// can no longer be waited on or read. The count of drops is looked at once a key waits, before
// _getch takes it, and again after: a key taken while a drop came (the count no longer `under`)
// is left out, as it may have been typed before the drop.
bool read_console_key(HANDLE handle, std::deque<int>& out, unsigned under) {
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
      note_for_main_thread(shared.resize_noted);
      continue;
    }
    if (!::_kbhit() && !key_press) {
      if (!take_next_event(handle)) {
        return false;
      }
      continue;
    }
    if (key_drops::count() != under) {
      // A drop came while the wait went on: the key waiting now came after it, and is taken
      // under the new count on the next call.
      return true;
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
    if (key_drops::count() != under) {
      out.clear();
    }
    return true;
  }
}

// Standard input that is not a console (a pipe or a file) carries the codes themselves, a byte
// each, as _getch would give them: "\xe0K" steers left. False at its end.
bool read_stream_keys(HANDLE handle, std::deque<int>& out) {
  if (take_read_ahead(out)) {
    return true;
  }
  unsigned char bytes[64];
  DWORD count = 0;
  if (!::ReadFile(handle, bytes, sizeof bytes, &count, nullptr) || count == 0) {
    return false;
  }
  out.insert(out.end(), bytes, bytes + count);
  return true;
}

}  // namespace

void drop_typed_keys() {
  const input_state& in = input();
  if (!in.is_console) {
    return;
  }
  // The console's queue first, then the count: a key the keyboard thread took before the flush
  // was taken under the old count.
  ::FlushConsoleInputBuffer(in.handle);
  // cppcheck 2.10's Windows library takes FlushConsoleInputBuffer for a call that never returns.
  // cppcheck-suppress unreachableCode
  key_drops::add();
}

bool read_line(std::string& line) {
  const input_state& in = input();
  if (in.is_console) {
    shared.modes_in_use = &in.line_modes;
    apply(modes_set);
  }
  line.clear();
  // Past longest_line + 1 bytes, the rest of the line is read and dropped.
  bool too_long = false;
  std::vector<char> block(input_block);
  for (;;) {
    if (read_ahead::take_line(line, too_long)) {
      // The console ends a line with "\r\n"; a line too long keeps its last byte whatever it is.
      if (!too_long && !line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
    handle_noted();
    DWORD count = 0;
    ::SetLastError(ERROR_SUCCESS);
    const BOOL ok = ::ReadFile(in.handle, block.data(), input_block, &count, nullptr);
    if (count == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) {
      // Ctrl-C or Ctrl-Break at the console, or the thread that noted an event, cut the read
      // short: the game ends at the top of the loop once the event is noted.
      const HANDLE noted = noted_event();
      if (noted != nullptr) {
        ::WaitForSingleObject(noted, noted_event_delay_ms);
      }
      continue;
    }
    // Ctrl-Z at the start of a console line is the end of input there.
    if (!ok || count == 0 || (in.is_console && block[0] == '\x1a' && line.empty())) {
      return !line.empty();
    }
    read_ahead::bytes().assign(block.data(), count);
  }
}

void enter_raw_mode() {
  const input_state& in = input();
  if (!in.is_console) {
    return;
  }
  // Keys typed ahead at the prompt stay in the input buffer for take_key.
  shared.modes_in_use = &in.play_modes;
  apply(modes_set);
}

int take_key() {
  return key_drops::next_code([](std::deque<int>& ready, unsigned under) {
    const input_state& in = input();
    if (in.is_console && take_read_ahead(ready)) {
      return true;
    }
    // False when the keyboard is gone (the end of a pipe or file, or a console that can no
    // longer be read): the game goes on without keys.
    return in.is_console ? read_console_key(in.handle, ready, under)
                         : read_stream_keys(in.handle, ready);
  });
}

}  // namespace console
