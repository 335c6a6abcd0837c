// The Windows wing's console control events: Ctrl-C, Ctrl-Break, a closed console window, logoff
// and shutdown noted for the main thread, which ends the game between its own writes, or, when
// it has not within a grace time, ended by the thread that noted them; the notes of a resize and
// a redraw; and the main thread's wait for the next tick or such an event.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>

#include "console/console.h"
#include "console/output.h"
#include "console/wait_end.h"
#include "console/windows/backend.h"

namespace console::windows {

namespace {

// How long the thread that noted an event gives the main thread to end the game before it ends
// the game itself. The main thread may be stuck where no event reaches it: in a read or write
// that cannot be cut short (a pipe under Wine, for one), or in a write to a console that takes
// nothing. Windows ends the process when the handler of a closed window returns, and after
// about five seconds anyway.
constexpr std::chrono::milliseconds main_thread_grace{1500};

// How often, meanwhile, a read or write that the main thread is blocked in is cut short: again
// and again, since the main thread may have been just about to begin it.
constexpr DWORD cut_short_every_ms = 50;

// Ctrl-L asked for the screen again; wait_for takes the note.
std::atomic<bool> redraw_asked{false};

// The main thread, whose blocking reads and writes a thread that noted an event cuts short;
// set by install_signal_handlers, which runs on it, before the handler that needs it.
std::atomic<HANDLE> main_thread{nullptr};

// Held around each cut, and by the way out while it marks itself begun: the restore's own
// writes are never cut short.
std::mutex cut_lock;
bool way_out_begun = false;  // under cut_lock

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

}  // namespace

// Manual reset, so that the event stays signalled until wait_for resets it.
HANDLE noted_event() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void note_for_main_thread(std::atomic<bool>& note) {
  note.store(true);
  const HANDLE noted = noted_event();
  if (noted != nullptr) {
    ::SetEvent(noted);
  }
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

void handle_noted() {
  if (shared.control_noted.load()) {
    end_process(control_exit_status);
  }
}

// The main thread's read or write is cut short again and again, until it ends the game or the
// grace runs out.
[[noreturn]] void hand_over_control_event() {
  note_for_main_thread(shared.control_noted);
  const auto until = std::chrono::steady_clock::now() + main_thread_grace;
  while (std::chrono::steady_clock::now() < until) {
    cut_main_thread_short();
    ::Sleep(cut_short_every_ms);
  }
  end_process(control_exit_status);
}

namespace {

// Ctrl-C, Ctrl-Break, a closed console window, logoff and shutdown, handed over to the main
// thread, which puts the console back and ends with the status the default handler would have
// given; the handler's own thread does so when the main thread has not within the grace time.
// The handler does not return, since Windows would end the process at once for some of these
// events.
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

// A crash (an access violation, say) that nothing caught: the console is put back on the thread
// that crashed, and the process ends with the crash's code, as the system would end it.
LONG WINAPI on_crash(EXCEPTION_POINTERS* crash) {
  restore();
  ::TerminateProcess(::GetCurrentProcess(), crash->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

// abort(), std::terminate's end among others: the console is put back, and abort ends the
// process as it would have.
void on_abort(int /*signal*/) {
  restore();
}

}  // namespace

}  // namespace console::windows

namespace console {

using namespace windows;

void request_redraw() {
  note_for_main_thread(redraw_asked);
}

void install_signal_handlers() {
  HANDLE thread = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread,
                        0, FALSE, DUPLICATE_SAME_ACCESS)) {
    main_thread.store(thread);
  }
  ::SetConsoleCtrlHandler(on_control_event, TRUE);
  ::SetUnhandledExceptionFilter(on_crash);
  (void)std::signal(SIGABRT, on_abort);
}

wake wait_for(std::chrono::nanoseconds& left) {
  using clock = std::chrono::steady_clock;
  const clock::time_point until = clock::now() + std::max(left, std::chrono::nanoseconds::zero());
  for (;;) {
    const HANDLE noted = noted_event();
    // Reset before the notes are looked at: one made after this look signals it again.
    if (noted != nullptr) {
      ::ResetEvent(noted);
    }
    handle_noted();
    bool redraw = false;
    if (shared.resize_noted.exchange(false) && size_changed()) {
      redraw = true;
    }
    if (redraw_asked.exchange(false)) {
      shared_output::invalidate_screen();
      redraw = true;
    }
    const clock::time_point now = clock::now();
    if (const std::optional<wake> woken = wait_ends(redraw, now, until, left)) {
      if (*woken == wake::time_up) {
        // A console's window may change its size without a resize event (one with a buffer
        // taller than its window reports only changes of the buffer): looked at before each
        // pass, and a change makes that pass draw the whole screen.
        (void)size_changed();
      }
      return *woken;
    }
    left = until - now;
    // In whole milliseconds, rounded up: a wait that ends a little early only waits again.
    const DWORD timeout = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
        std::chrono::ceil<std::chrono::milliseconds>(left).count(), INFINITE - 1));
    if (noted == nullptr || ::WaitForSingleObject(noted, timeout) == WAIT_FAILED) {
      ::Sleep(timeout);
    }
  }
}

}  // namespace console
