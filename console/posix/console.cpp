// The POSIX wing's public face: the writes of the game's text and its prompt, the size as last
// read, the keyboard thread started with the noted signals kept off it, and the way out.

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <csignal>

#include <cstddef>
#include <optional>
#include <string_view>
#include <thread>

#include "console/console.h"
#include "console/output.h"
#include "console/posix/backend.h"
#include "console/wing_output.h"

namespace console {

using namespace posix;

std::ptrdiff_t wing::write_to_platform(const char* bytes, std::size_t size) {
  return ::write(shared.screen_fd, bytes, size);
}

std::optional<size> terminal_size() {
  return shared.last_size;
}

const wing::cell_drawing* wing::draws_cells() {
  return nullptr;
}

shared_output::sent wing::send(std::string_view text) {
  return shared_output::write_bytes(text);
}

bool wing::must_cut_short() {
  return must_stop_waiting();
}

wing::room wing::wait_for_room() {
  // The terminal takes no more for now: wait until it does, or until the game must stop waiting
  // for it, which drops the rest.
  return wait_ready(shared.screen_fd, POLLOUT) ? room::made : room::cut_short;
}

bool show_prompt(std::string_view text) {
  shared.prompt_text = text.data();
  shared.prompt_size = text.size();
  const bool written = write_all(text);
  if (written) {
    shared.changes.fetch_or(prompt_shown);
  }
  return written;
}

void start_detached_thread(void (*fn)()) {
  sigset_t kept_off = noted_signals();
  // A read of the terminal in the background then fails instead of stopping the whole game,
  // which would hold off a kill sent with SIGCONT until the next fg: only the main thread stops
  // the game.
  sigaddset(&kept_off, SIGTTIN);
  sigset_t previous;
  // The new thread starts with the mask of the one that makes it.
  ::pthread_sigmask(SIG_BLOCK, &kept_off, &previous);
  std::thread(fn).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void leave(int status) {
  die_of_noted_signal();
  restore();
  ::_exit(status);
}

void restore() {
  const unsigned was = shared.changes.load();
  if (was == 0) {
    return;
  }
  // In the background the terminal is the shell's: the game only gives back the modes that it
  // left there, and the screen, which the shell would otherwise go on on in the game's colours.
  if (in_foreground()) {
    undo(was);
  } else {
    give_back_modes();
    give_back_screen();
    shared.changes.fetch_and(~was);
  }
}

}  // namespace console
