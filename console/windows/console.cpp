// The Windows wing's public face: the writes of the game's text, through virtual-terminal
// sequences or, on consoles that do not carry them out, the console API, and its prompt, the size
// of the console's window, the keyboard thread, and the way out.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "console/console.h"
#include "console/output.h"
#include "console/windows/backend.h"
#include "console/wing_output.h"

namespace console {

using namespace windows;

namespace {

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

}  // namespace

std::ptrdiff_t wing::write_to_platform(const char* bytes, std::size_t size) {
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

bool wing::takes_sequences() {
  return output().kind != output_kind::console_api;
}

// A write that an event cut short (write_to_platform gives EINTR for it) drops the rest once the
// event that ends the game is noted; without one, the write goes on.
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

shared_output::sent wing::send_screen(std::string_view text) {
  const std::lock_guard<std::timed_mutex> hold(shared_output::text_lock());
  const output_state& out = output();
  // A console without sequences is cleared through the console API instead.
  if (out.kind == output_kind::console_api && !clear_with_console_api(out.handle)) {
    return shared_output::sent::failed;
  }
  return shared_output::write_bytes(text);
}

bool show_prompt(std::string_view text) {
  return write_all(text);
}

std::optional<size> terminal_size() {
  // Looked at at each call: a console's window may change its size without a resize event
  // (one with a buffer taller than its window reports only changes of the buffer).
  (void)size_changed();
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
