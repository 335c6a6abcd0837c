// The POSIX wing's crash signals: the one place where the terminal is restored inside a
// handler, always on the main thread, which owns the terminal.

#include <pthread.h>
#include <csignal>
#include <ctime>

#include <cerrno>

#include "console/console.h"
#include "console/posix/backend.h"

namespace console::posix {
namespace {

constexpr int crash_signal_numbers[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// The thread that owns the terminal; set once, before any crash handler is installed.
pthread_t main_thread;

// How long a thread that handed its crash to the main thread waits for the process to end
// before it restores the terminal itself: the main thread may be stuck where no signal reaches
// it, and the process must still end.
constexpr int main_thread_patience_ms = 1000;

void wait_for_the_end() {
  struct timespec left = {main_thread_patience_ms / 1000,
                          (main_thread_patience_ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// A crash: put the terminal back, then die of the signal as if it had not been caught, so that
// the shell sees the usual status and the crash still leaves its core. The terminal is put back
// on the main thread alone: on any other thread the main thread could change the terminal again
// meanwhile (take it back after fg, or write a pass) while this one restores it, and nothing
// stops it before the process dies. So a crash on another thread (a fault of its own, or a
// signal sent to the process that the kernel gave to it) is sent on to the main thread, which
// stops wherever it is, undoes what the record holds, and dies of it; this thread waits for that
// end. The signal is blocked while the handler runs, so it is taken again with its default
// action as the handler returns; this also holds where a sanitizer delays handlers. Only
// async-signal-safe calls here.
void on_crash_signal(int sig) {
  const int saved_errno = errno;
  if (::pthread_equal(::pthread_self(), main_thread) == 0 &&
      ::pthread_kill(main_thread, sig) == 0) {
    wait_for_the_end();
  }
  restore();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  // The signal is blocked here, so raise() returns; the process dies as the handler returns.
  // cppcheck-suppress unreachableCode
  errno = saved_errno;
}

}  // namespace

sigset_t crash_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : crash_signal_numbers) {
    sigaddset(&set, sig);
  }
  return set;
}

void catch_crashes() {
  main_thread = ::pthread_self();
  // The noted signals wait while a crash restores the terminal.
  const sigset_t noted = noted_signals();
  for (const int sig : crash_signal_numbers) {
    set_disposition(sig, on_crash_signal, noted);
  }
}

}  // namespace console::posix
