#pragma once

// The real yumble.exe in a Windows console of its own, for the Windows end-to-end tests: the
// harness starts it in a console without a window (which needs no display), attaches to that
// console, types keys into its input and reads its cells and their colours back, as a player
// sitting at it would see them.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/windows/windows_api.h"

namespace windows_e2e {

// What the console shows: its window's rows, top to bottom, the characters and the attribute
// of each cell, and where its cursor stands, relative to the window.
struct ConsoleScreen {
  std::vector<std::string> rows;
  std::vector<std::vector<WORD>> attributes;
  COORD cursor{0, 0};
  COORD window{0, 0};  // columns and rows of the window
  COORD buffer{0, 0};  // columns and rows of the buffer

  // The screen as text, for failure messages.
  std::string describe() const;
};

// The console's state that the game must give back: the input and output modes and the
// attributes that text is written in.
struct ConsoleState {
  DWORD input_modes = 0;
  DWORD output_modes = 0;
  WORD attributes = 0;
};

// The whole of the console's buffer: every cell with its attribute, the cursor and the window,
// in the buffer's own coordinates.
struct ConsoleBuffer {
  COORD size{0, 0};
  COORD cursor{0, 0};
  SMALL_RECT window{0, 0, 0, 0};
  std::vector<CHAR_INFO> cells;  // size.X by size.Y, row by row

  // Where this buffer differs from `was`, in words (the first few cells); empty when it does not.
  std::string differences_from(const ConsoleBuffer& was) const;
};

bool operator==(const ConsoleState& a, const ConsoleState& b);
std::ostream& operator<<(std::ostream& out, const ConsoleState& state);

// The test program run with this flag and the harness's process id only keeps a console for
// the harness (hold_console), until the harness is gone.
inline constexpr std::string_view hold_console_flag = "--hold-console";
int hold_console(const char* harness_id);

class ConsoleSession {
 public:
  ConsoleSession() = default;
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
  // Ends the game if it still runs, and leaves its console.
  ~ConsoleSession();

  // Starts yumble.exe, from beside the test program, in a console of its own, and attaches to
  // that console before the game's first instruction runs. prepare, when given, then sets the
  // console up as the player left it (its modes and colours), and the game starts on it.
  testing::AssertionResult start(const std::function<void(ConsoleSession&)>& prepare = {});

  // Only makes the console and attaches to it, with no game: for tests that run the console
  // layer in the test program itself. With `as_standard`, the test program's standard input and
  // output become the console's.
  testing::AssertionResult open(bool as_standard);

  // Delivers a console control event to the game as the system does: a thread of the game's
  // started at the system's control routine (CTRL_CLOSE_EVENT and the rest).
  testing::AssertionResult deliver_control_event(DWORD event) const;
  // Crashes the game: a thread of its own started at an address where no code is.
  testing::AssertionResult crash_game() const;

  // Types text, a key press and release for each character; '\r' is Enter.
  void type(std::string_view text);
  // Types an arrow key: VK_LEFT, VK_RIGHT, VK_UP or VK_DOWN.
  void type_arrow(WORD virtual_key);
  // Types Ctrl-C, as the keyboard gives it to the console.
  void type_control_c();

  // What the console shows now.
  ConsoleScreen screen() const;
  // The whole buffer now.
  ConsoleBuffer buffer() const;
  // Writes cells onto the buffer at `at`, `columns` wide, and puts the cursor and the window
  // where the player left them.
  void write_cells(const std::vector<CHAR_INFO>& cells, SHORT columns, COORD at) const;
  testing::AssertionResult place(COORD cursor, SMALL_RECT window) const;
  // Leaves the console as a player's would be before the game: text in colours of its own on
  // every row of the buffer, an 80x30 window scrolled down below the first ten rows, the cursor
  // after a shell's prompt on its third row.
  testing::AssertionResult leave_history() const;

  // Its modes and attributes now.
  ConsoleState state() const;
  void set_state(const ConsoleState& state);

  // Makes the console's window and buffer this many columns and rows.
  testing::AssertionResult resize(SHORT columns, SHORT rows) const;

  // Looks at the screen until holds(screen) is true or timeout passes; the last screen seen is
  // left in last.
  bool wait_for_screen(const std::function<bool(const ConsoleScreen&)>& holds,
                       std::chrono::milliseconds timeout,
                       ConsoleScreen& last) const;

  // Waits up to timeout for the game to end; its exit status, or nothing while it runs.
  std::optional<DWORD> wait_for_exit(std::chrono::milliseconds timeout) const;

 private:
  void write_key(WORD virtual_key, WORD scan_code, wchar_t character, DWORD control_keys);
  HANDLE input() const;
  // The console's active screen buffer, opened anew at each look (the game may have switched
  // to a buffer of its own since the last one); none before the session has attached.
  HANDLE active_output() const;

  PROCESS_INFORMATION process_{};
  PROCESS_INFORMATION holder_{};
  bool attached_ = false;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE standard_output_ = INVALID_HANDLE_VALUE;  // open() with as_standard
};

}  // namespace windows_e2e
