// The Windows end-to-end harness: yumble.exe in a console of its own, keys typed into that
// console's input, and its cells read back.

#include "tests/windows/console_session.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <thread>

namespace windows_e2e {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The set-1 scan codes of the keys the tests type. msvcrt's _getch tells extended keys by their
// scan code, so a key event must carry it.
constexpr WORD scan_enter = 0x1c;
constexpr WORD scan_c = 0x2e;

// The switch knows three of the arrows, and the default gives every other key the right arrow's
// code. A caller must therefore pass one of the four arrow keys, as type_arrow() is documented to
// get.
WORD arrow_scan_code(WORD virtual_key) {
  switch (virtual_key) {
    case VK_UP:
      return 0x48;
    case VK_DOWN:
      return 0x50;
    case VK_LEFT:
      return 0x4b;
    default:
      return 0x4d;
  }
}

// The harness shares the game's console, so the Ctrl-C it types reaches it too: it takes that
// event as handled. A handler, unlike ignoring Ctrl-C outright, is not inherited by the game.
BOOL WINAPI keep_harness(DWORD event) {
  // FALSE hands any other event, such as the console closing, to the next handler in the chain, so
  // its default handling still applies.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// The running test program.
std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A return value equal to the buffer's size means the path was cut short. With a path of 300
    // characters the first call fills all 260 and returns 260, the buffer doubles to 520, and the
    // second call returns 300, which is then the final length. A failed call returns 0, which also
    // passes the test below and gives an empty path.
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path;
}

// yumble.exe beside the running test program.
std::wstring game_path() {
  std::wstring path = own_path();
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  // The slash itself is kept: in C:\t\tests.exe the last one is at index 4, so five characters
  // stay and the name follows directly. With no slash the directory is empty and the game's name
  // is left relative.
  path.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return path + L"yumble.exe";
}

// With window_rows this puts leave_history()'s window on buffer rows 10 to 39, so the buffer must
// have at least 40 rows.
constexpr SHORT window_top = 10;
constexpr SHORT window_rows = 30;
// Rows take these in turn by their number modulo four, so neighbouring rows always differ and a
// shift of the text by one to three rows shows in the attributes as well as in the characters.
constexpr std::array<WORD, 4> history_colours = {
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE,
    FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_RED,
    FOREGROUND_RED | FOREGROUND_INTENSITY | BACKGROUND_BLUE | BACKGROUND_GREEN, FOREGROUND_BLUE};

// For CONOUT$ this yields whichever screen buffer is active at the moment of the call. Read access
// is needed as well as write, because cells and modes are read back through the same handle. The
// handle is not inheritable and belongs to the caller; a failure gives INVALID_HANDLE_VALUE.
HANDLE open_console(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::string ConsoleScreen::describe() const {
  std::ostringstream out;
  out << "window " << window.X << "x" << window.Y << ", buffer " << buffer.X << "x" << buffer.Y
      << ", cursor at column " << cursor.X << " of row " << cursor.Y << ":\n";
  for (const std::string& row : rows) {
    // Trailing blanks are dropped to keep failure messages short: a row of "ab" and 78 spaces
    // prints as |ab, and a wholly blank row as a bare bar.
    const std::string::size_type end = row.find_last_not_of(' ');
    out << '|' << row.substr(0, end == std::string::npos ? 0 : end + 1) << "\n";
  }
  return out.str();
}

bool operator==(const ConsoleState& a, const ConsoleState& b) {
  return a.input_modes == b.input_modes && a.output_modes == b.output_modes &&
         a.attributes == b.attributes;
}

// std::hex stays set on a stream until it is changed, so std::dec at the end is what keeps later
// numbers in the same message decimal.
std::ostream& operator<<(std::ostream& out, const ConsoleState& state) {
  return out << std::hex << "input modes 0x" << state.input_modes << ", output modes 0x"
             << state.output_modes << ", attributes 0x" << state.attributes << std::dec;
}

namespace {

// Does nothing for a process that was never started, and clears the structure at the end so that a
// second call is harmless too.
void end_process(PROCESS_INFORMATION& process) {
  if (process.hProcess == nullptr) {
    return;
  }
  // A wait of zero only asks whether the process is still running. TerminateProcess returns before
  // the process is gone, hence the second wait, bounded at five seconds.
  if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 5000);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  process = PROCESS_INFORMATION{};
}

}  // namespace

// Copes with a session that open() or start() left half made: processes not started have null
// handles, files not opened hold INVALID_HANDLE_VALUE, and attached_ tells whether there is a
// console to leave. The game is ended before the holder that keeps its console.
ConsoleSession::~ConsoleSession() {
  end_process(process_);
  end_process(holder_);
  for (const HANDLE handle : {input_, standard_output_}) {
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
    }
  }
  if (attached_) {
    ::FreeConsole();
  }
}

// Meant to run once per session, since a second call would overwrite the holder and the handles of
// the first. After a failure, whatever was already made stays in the members for the destructor to
// release.
testing::AssertionResult ConsoleSession::open(bool as_standard) {
  // The console comes from a holder, the test program itself run to keep it, in a console of
  // its own without a window, which needs no display. The harness attaches to it, sees it as
  // the game will find it, and starts the game on it.
  std::wstring holder = L"\"" + own_path() + L"\" " +
                        std::wstring(hold_console_flag.begin(), hold_console_flag.end()) + L" " +
                        std::to_wstring(::GetCurrentProcessId());
  STARTUPINFOW holder_startup{};
  holder_startup.cb = sizeof holder_startup;
  // CreateProcessW may write into its command line, so it gets the string's own storage and not a
  // constant. The quotes around the path keep a directory name with spaces in one argument.
  if (!::CreateProcessW(nullptr, holder.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &holder_startup, &holder_)) {
    return testing::AssertionFailure()
           << "starting the console's holder failed: " << ::GetLastError();
  }
  ::SetConsoleCtrlHandler(keep_harness, TRUE);
  ::FreeConsole();
  // The holder's console takes attachments once the holder has started, within a few hundred
  // milliseconds under Wine.
  const clock::time_point until = clock::now() + milliseconds(30000);
  // A process can be attached to one console at a time, so the harness had to leave its own before
  // this can succeed. The attempt comes before the look at the clock, so at least one is made, and
  // then one about every 20 ms.
  while (!(attached_ = ::AttachConsole(holder_.dwProcessId) != 0)) {
    if (clock::now() > until) {
      return testing::AssertionFailure()
             << "AttachConsole to the holder failed: " << ::GetLastError();
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Kept open for the whole session, unlike the output: keys and input modes always go through
  // this one handle.
  input_ = open_console(L"CONIN$");
  if (input_ == INVALID_HANDLE_VALUE) {
    return testing::AssertionFailure() << "CONIN$ failed: " << ::GetLastError();
  }
  // The session goes on owning both handles after they become the standard ones, so code that uses
  // standard input or output must be done before the session is destroyed.
  if (as_standard) {
    ::SetStdHandle(STD_INPUT_HANDLE, input_);
    standard_output_ = open_console(L"CONOUT$");
    ::SetStdHandle(STD_OUTPUT_HANDLE, standard_output_);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult ConsoleSession::start(
    const std::function<void(ConsoleSession&)>& prepare) {
  if (testing::AssertionResult opened = open(false); !opened) {
    return opened;
  }
  // This has to come after open(), because prepare works on the attached console through this
  // session, for example with set_state() or leave_history(), and before the game is created, so
  // that the game finds the result.
  if (prepare) {
    prepare(*this);
  }
  // The game's standard handles are the console's own, whatever the harness's are.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  // Handles from open_console() cannot be inherited, so the game's are opened separately with the
  // inheriting attributes. The TRUE passed to CreateProcessW below is the other half of handing
  // them over.
  const HANDLE game_input =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
  const HANDLE game_output =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
  std::wstring command = L"\"" + game_path() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles set below would be ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = game_input;
  startup.hStdOutput = game_output;
  startup.hStdError = game_output;
  // The creation flags are 0, so the game joins the console the harness is attached to, which is
  // the holder's, instead of getting a new one.
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process_);
  // Taken before the handles are closed, since those calls may change the last error. The game has
  // its own inherited copies, so closing the harness's does not affect it.
  const DWORD error = ::GetLastError();
  ::CloseHandle(game_input);
  ::CloseHandle(game_output);
  if (!started) {
    return testing::AssertionFailure() << "starting the game failed: " << error;
  }
  return testing::AssertionSuccess();
}

int hold_console(const char* harness_id) {
  // The holder only keeps the console: the Ctrl-C typed into it is not for it.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  const auto id = static_cast<DWORD>(std::strtoul(harness_id, nullptr, 10));
  // SYNCHRONIZE is all the right that waiting needs. If the harness cannot be opened, the wait
  // below is on the holder's own process, which is never signalled while it runs, so the time
  // limit of 600000 ms alone ends it.
  const HANDLE harness = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  // Gone with the harness, or after ten minutes whatever happens.
  ::WaitForSingleObject(harness != nullptr ? harness : ::GetCurrentProcess(), 600000);
  if (harness != nullptr) {
    ::CloseHandle(harness);
  }
  return 0;
}

HANDLE ConsoleSession::input() const {
  return input_;
}

// Each caller owns the handle it gets and closes it, whereas the one from input() stays the
// session's.
HANDLE ConsoleSession::active_output() const {
  return attached_ ? open_console(L"CONOUT$") : INVALID_HANDLE_VALUE;
}

// Sends one keystroke as two records, the press and then the release, in a single write. Both
// carry the same key, scan code, character and control state, and differ in bKeyDown alone.
void ConsoleSession::write_key(WORD virtual_key,
                               WORD scan_code,
                               wchar_t character,
                               DWORD control_keys) {
  INPUT_RECORD records[2]{};
  for (int i = 0; i < 2; ++i) {
    records[i].EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    key.bKeyDown = i == 0 ? TRUE : FALSE;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = virtual_key;
    key.wVirtualScanCode = scan_code;
    key.uChar.UnicodeChar = character;
    key.dwControlKeyState = control_keys;
  }
  DWORD written = 0;
  ::WriteConsoleInputW(input(), records, 2, &written);
}

void ConsoleSession::type(std::string_view text) {
  for (const char c : text) {
    if (c == '\r') {
      write_key(VK_RETURN, scan_enter, L'\r', 0);
      continue;
    }
    // VkKeyScanW puts the virtual key in the low byte and the shift state in the high one. On a US
    // layout 'A' gives 0x141, of which 0x41 is kept, the same key as for 'a'; the case survives in
    // the character, and no shift is reported. A character with no key on the layout gives -1 and
    // is sent with virtual key 0.
    const SHORT key = ::VkKeyScanW(static_cast<wchar_t>(c));
    const WORD virtual_key = key == -1 ? 0 : static_cast<WORD>(key & 0xff);
    const WORD scan = static_cast<WORD>(::MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended where char
    // is signed: 0xe9 becomes 0x00e9, not 0xffe9. Each byte is its own keystroke, so text in a
    // multi-byte encoding would not arrive as its characters.
    write_key(virtual_key, scan, static_cast<wchar_t>(static_cast<unsigned char>(c)), 0);
  }
}

void ConsoleSession::type_arrow(WORD virtual_key) {
  // The keypad's arrows share these scan codes; ENHANCED_KEY marks the separate arrow keys. There
  // is no character, so a reader has to tell the key by its codes.
  write_key(virtual_key, arrow_scan_code(virtual_key), L'\0', ENHANCED_KEY);
}

void ConsoleSession::type_control_c() {
  // While processed input is on, the console turns this key into CTRL_C_EVENT for the processes
  // attached to it, which is why keep_harness and hold_console() each guard against it. With that
  // mode off, the game reads it as the character 3.
  write_key('C', scan_c, L'\x03', LEFT_CTRL_PRESSED);
}

ConsoleScreen ConsoleSession::screen() const {
  ConsoleScreen shown;
  const HANDLE out = active_output();
  CONSOLE_SCREEN_BUFFER_INFO info;
  // A console that cannot be opened gives an empty screen, with no rows and a window of 0x0, so
  // callers should not index rows without checking.
  if (out == INVALID_HANDLE_VALUE) {
    return shown;
  }
  if (::GetConsoleScreenBufferInfo(out, &info)) {
    // The window's edges are inclusive, hence the 1: Left 0 and Right 79 make 80 columns.
    const auto columns = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    const auto rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    shown.window = {columns, rows};
    shown.buffer = info.dwSize;
    // Buffer coordinates become window ones: with the window's top at row 10, a cursor on row 12
    // is reported on row 2. A cursor scrolled out of view comes out negative or past the last row.
    shown.cursor = {static_cast<SHORT>(info.dwCursorPosition.X - info.srWindow.Left),
                    static_cast<SHORT>(info.dwCursorPosition.Y - info.srWindow.Top)};
    std::vector<wchar_t> characters(static_cast<std::size_t>(columns));
    std::vector<WORD> attributes(static_cast<std::size_t>(columns));
    for (SHORT row = 0; row < rows; ++row) {
      const COORD at = {info.srWindow.Left, static_cast<SHORT>(info.srWindow.Top + row)};
      DWORD read = 0;
      // Starting from a full row of blanks keeps each row's text exactly as wide as the window,
      // even when the read fails or returns fewer characters.
      std::string text(static_cast<std::size_t>(columns), ' ');
      if (::ReadConsoleOutputCharacterW(out, characters.data(), static_cast<DWORD>(columns), at,
                                        &read)) {
        for (DWORD i = 0; i < read; ++i) {
          // The game writes ASCII alone; anything else shows as '?'.
          text[i] = characters[i] < 0x80 ? static_cast<char>(characters[i]) : '?';
        }
      }
      // A failed read leaves an attribute of 0 for each column; a successful one replaces these
      // with the cells that were read.
      std::vector<WORD> colours(static_cast<std::size_t>(columns), 0);
      if (::ReadConsoleOutputAttribute(out, attributes.data(), static_cast<DWORD>(columns), at,
                                       &read)) {
        colours.assign(attributes.begin(), attributes.begin() + read);
      }
      shown.rows.push_back(std::move(text));
      shown.attributes.push_back(std::move(colours));
    }
  }
  ::CloseHandle(out);
  return shown;
}

ConsoleBuffer ConsoleSession::buffer() const {
  ConsoleBuffer all;
  const HANDLE out = active_output();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out == INVALID_HANDLE_VALUE) {
    return all;
  }
  if (::GetConsoleScreenBufferInfo(out, &info)) {
    all.size = info.dwSize;
    all.cursor = info.dwCursorPosition;
    all.window = info.srWindow;
    // Cells lie row by row, so column x of row y is at y * size.X + x. differences_from() and
    // leave_history() rely on this layout.
    all.cells.resize(static_cast<std::size_t>(info.dwSize.X) *
                     static_cast<std::size_t>(info.dwSize.Y));
    // A few rows a call: older consoles take no more than 64 KiB at once.
    const SHORT band = static_cast<SHORT>(std::max(1, 8000 / info.dwSize.X));
    // A CHAR_INFO takes 4 bytes, so 8000 cells are 32000 bytes, well under the limit. A buffer of
    // 80 columns and 250 rows is read in bands of 100, 100 and 50 rows, the last cut by std::min;
    // a row wider than 8000 cells still goes one at a time.
    for (SHORT top = 0; top < info.dwSize.Y; top = static_cast<SHORT>(top + band)) {
      const SHORT rows = std::min<SHORT>(band, static_cast<SHORT>(info.dwSize.Y - top));
      // The region is in buffer coordinates with inclusive corners, while the destination pointer
      // already stands at the band's first cell, so the offset within it is 0,0.
      SMALL_RECT region = {0, top, static_cast<SHORT>(info.dwSize.X - 1),
                           static_cast<SHORT>(top + rows - 1)};
      ::ReadConsoleOutputW(out, &all.cells[static_cast<std::size_t>(top) * info.dwSize.X],
                           COORD{info.dwSize.X, rows}, COORD{0, 0}, &region);
    }
  }
  ::CloseHandle(out);
  return all;
}

std::string ConsoleBuffer::differences_from(const ConsoleBuffer& was) const {
  std::ostringstream out;
  if (size.X != was.size.X || size.Y != was.size.Y) {
    out << "the buffer is " << size.X << "x" << size.Y << ", was " << was.size.X << "x"
        << was.size.Y << "; ";
  }
  if (cursor.X != was.cursor.X || cursor.Y != was.cursor.Y) {
    out << "the cursor is at " << cursor.X << "," << cursor.Y << ", was at " << was.cursor.X << ","
        << was.cursor.Y << "; ";
  }
  if (window.Top != was.window.Top || window.Left != was.window.Left ||
      window.Bottom != was.window.Bottom || window.Right != was.window.Right) {
    out << "the window's rows are " << window.Top << "-" << window.Bottom << ", were "
        << was.window.Top << "-" << was.window.Bottom << "; ";
  }
  int shown = 0;
  int differing = 0;
  // Cells are paired by index and the longer buffer's tail is left out, so a change of size is
  // reported by the first clause. If the widths differ, the same index means a different place in
  // each buffer.
  for (std::size_t i = 0; i < cells.size() && i < was.cells.size(); ++i) {
    const CHAR_INFO& now = cells[i];
    const CHAR_INFO& then = was.cells[i];
    if (now.Char.UnicodeChar == then.Char.UnicodeChar && now.Attributes == then.Attributes) {
      continue;
    }
    ++differing;
    // The first five differences are spelled out, while differing counts them all for the total at
    // the end.
    if (shown++ < 5) {
      // The index is turned back into column and row: cell 165 in a buffer 80 wide is 5,2.
      // std::max keeps the divisor from being zero.
      out << "cell " << i % static_cast<std::size_t>(std::max<SHORT>(size.X, 1)) << ","
          << i / static_cast<std::size_t>(std::max<SHORT>(size.X, 1)) << " holds 0x" << std::hex
          << static_cast<unsigned>(now.Char.UnicodeChar) << " in 0x" << now.Attributes
          << ", held 0x" << static_cast<unsigned>(then.Char.UnicodeChar) << " in 0x"
          << then.Attributes << std::dec << "; ";
    }
  }
  if (differing > 0) {
    out << differing << " cells differ";
  }
  return out.str();
}

void ConsoleSession::write_cells(const std::vector<CHAR_INFO>& cells,
                                 SHORT columns,
                                 COORD at) const {
  const HANDLE out = active_output();
  // The height follows from the number of cells, so columns must not be 0 and the cells should
  // make whole rows. 240 cells at 80 columns are 3 rows, which at {0, 5} cover buffer rows 5 to 7.
  const auto rows = static_cast<SHORT>(cells.size() / static_cast<std::size_t>(columns));
  SMALL_RECT region = {at.X, at.Y, static_cast<SHORT>(at.X + columns - 1),
                       static_cast<SHORT>(at.Y + rows - 1)};
  ::WriteConsoleOutputW(out, cells.data(), COORD{columns, rows}, COORD{0, 0}, &region);
  ::CloseHandle(out);
}

testing::AssertionResult ConsoleSession::place(COORD cursor, SMALL_RECT window) const {
  const HANDLE out = active_output();
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool ok = ::GetConsoleScreenBufferInfo(out, &info) != 0;
  if (ok) {
    // TRUE makes the rectangle absolute buffer coordinates, not an offset from the present window.
    // Setting the cursor scrolls the window when the cursor is outside it, so the cursor must lie
    // within window for both to end up as asked.
    ok = ::SetConsoleWindowInfo(out, TRUE, &window) && ::SetConsoleCursorPosition(out, cursor);
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(out);
  if (!ok) {
    return testing::AssertionFailure()
           << "placing the cursor and the window failed: " << error << " (buffer " << info.dwSize.X
           << "x" << info.dwSize.Y << ", window rows " << info.srWindow.Top << "-"
           << info.srWindow.Bottom << ")";
  }
  return testing::AssertionSuccess();
}

namespace {

// Starts a thread in the game at `start`, with `argument`, and waits for the game to take it.
testing::AssertionResult start_remote_thread(HANDLE process,
                                             LPTHREAD_START_ROUTINE start,
                                             void* argument) {
  // Success means only that the thread was created. Closing its handle does not stop it, and its
  // effect comes later, so a test observes that through wait_for_exit() or the screen.
  const HANDLE thread = ::CreateRemoteThread(process, nullptr, 0, start, argument, 0, nullptr);
  if (thread == nullptr) {
    return testing::AssertionFailure() << "CreateRemoteThread failed: " << ::GetLastError();
  }
  ::CloseHandle(thread);
  return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult ConsoleSession::deliver_control_event(DWORD event) const {
  // The system's control routine, at the same address in every process of this session: the
  // DLL that holds it is mapped at one place in all of them.
  FARPROC routine = nullptr;
  // GetModuleHandleW finds only modules already loaded and takes no reference, so nothing needs
  // freeing. The address is looked up in the harness and used in the game, so the two must be
  // built for the same architecture.
  for (const wchar_t* dll : {L"kernelbase.dll", L"kernel32.dll"}) {
    if (const HMODULE module = ::GetModuleHandleW(dll)) {
      if ((routine = ::GetProcAddress(module, "CtrlRoutine")) != nullptr) {
        break;
      }
    }
  }
  if (routine == nullptr) {
    return testing::AssertionFailure() << "no CtrlRoutine found";
  }
  return start_remote_thread(
      process_.hProcess, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the routine takes the event as its argument.
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(event)));
}

testing::AssertionResult ConsoleSession::crash_game() const {
  // The lowest page is never mapped: the thread faults at its first instruction.
  return start_remote_thread(
      process_.hProcess,
      // NOLINTNEXTLINE(performance-no-int-to-ptr): an address where no code is, on purpose.
      reinterpret_cast<LPTHREAD_START_ROUTINE>(std::uintptr_t{0x10}), nullptr);
}

testing::AssertionResult ConsoleSession::leave_history() const {
  const ConsoleBuffer empty = buffer();
  // Checked before anything is written, so a buffer too small for the window is reported and left
  // as it was.
  if (empty.size.Y < window_top + window_rows || empty.size.X < 80) {
    return testing::AssertionFailure() << "a buffer of " << empty.size.Y << " rows";
  }
  std::vector<CHAR_INFO> cells(empty.cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t row = i / static_cast<std::size_t>(empty.size.X);
    const std::size_t column = i % static_cast<std::size_t>(empty.size.X);
    const std::string text = "history line " + std::to_string(row);
    cells[i].Char.UnicodeChar = column < text.size() ? static_cast<wchar_t>(text[column]) : L' ';
    cells[i].Attributes = history_colours[row % history_colours.size()];
  }
  write_cells(cells, empty.size.X, COORD{0, 0});
  // The cursor lands on buffer row 12, the third of the window's rows 10 to 39.
  return place(COORD{8, window_top + 2},
               SMALL_RECT{0, window_top, 79, window_top + window_rows - 1});
}

ConsoleState ConsoleSession::state() const {
  ConsoleState now;
  ::GetConsoleMode(input(), &now.input_modes);
  // Output modes and attributes belong to a screen buffer, not to the console as a whole. If the
  // game has switched to a buffer of its own, these are that buffer's.
  const HANDLE out = active_output();
  ::GetConsoleMode(out, &now.output_modes);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(out, &info)) {
    now.attributes = info.wAttributes;
  }
  ::CloseHandle(out);
  return now;
}

// The counterpart of state(), acting on the active buffer. The attributes apply to text written
// from now on; cells already on the screen keep their colours.
void ConsoleSession::set_state(const ConsoleState& state) {
  ::SetConsoleMode(input(), state.input_modes);
  const HANDLE out = active_output();
  ::SetConsoleMode(out, state.output_modes);
  ::SetConsoleTextAttribute(out, state.attributes);
  ::CloseHandle(out);
}

testing::AssertionResult ConsoleSession::resize(SHORT columns, SHORT rows) const {
  const HANDLE out = active_output();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(out, &info)) {
    ::CloseHandle(out);
    return testing::AssertionFailure() << "GetConsoleScreenBufferInfo failed";
  }
  // The window never outgrows the buffer: a smaller window first, a larger buffer first.
  const SMALL_RECT window = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  // The part of the new window that also fits the present buffer. Going from a 120x50 buffer to
  // 80x60, the window first becomes 80x50, then the buffer 80x60, and at last the window 80x60.
  const SMALL_RECT inside = {0, 0, static_cast<SHORT>(std::min(columns, info.dwSize.X) - 1),
                             static_cast<SHORT>(std::min(rows, info.dwSize.Y) - 1)};
  // The chain stops at the first step that fails, so the error read below is that step's, and the
  // console may be left between the two sizes.
  const bool ok = ::SetConsoleWindowInfo(out, TRUE, &inside) &&
                  ::SetConsoleScreenBufferSize(out, COORD{columns, rows}) &&
                  ::SetConsoleWindowInfo(out, TRUE, &window);
  const DWORD error = ::GetLastError();
  ::CloseHandle(out);
  if (!ok) {
    return testing::AssertionFailure()
           << "resizing to " << columns << "x" << rows << " failed: " << error;
  }
  return testing::AssertionSuccess();
}

bool ConsoleSession::wait_for_screen(const std::function<bool(const ConsoleScreen&)>& holds,
                                     std::chrono::milliseconds timeout,
                                     ConsoleScreen& last) const {
  const clock::time_point until = clock::now() + timeout;
  for (;;) {
    // The screen is tested before the clock, so even a timeout of zero gets one look. holds may be
    // given an empty screen when the console could not be read. On false, last is the screen that
    // failed, ready for describe().
    last = screen();
    if (holds(last)) {
      return true;
    }
    if (clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::optional<DWORD> ConsoleSession::wait_for_exit(std::chrono::milliseconds timeout) const {
  // Anything but a finished process gives nothing: a timeout, and also a failed wait, as when no
  // game was started.
  if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  // Asked for only once the process has ended; before that, the system would report STILL_ACTIVE
  // in place of a real status.
  DWORD status = 0;
  ::GetExitCodeProcess(process_.hProcess, &status);
  return status;
}

}  // namespace windows_e2e
