// The POSIX wing's keys and lines: the prompt's line, read in blocks and edited by the terminal,
// raw mode for play, and the keyboard thread's keys decoded from the bytes the terminal sends.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/key_drops.h"
#include "console/posix/backend.h"
#include "console/read_ahead.h"

namespace console {

using namespace posix;

namespace {

// Where the keyboard thread reads its keys: standard input, or, when that is a terminal, the
// same terminal opened once more for the game alone, non-blocking (open_keys), so that a read
// after the poll has said a key waits never blocks, even when drop_typed_keys flushed that key
// in between: a blocked read would take the next key, typed after the drop, as one typed
// before it. Set once, before the keyboard thread starts.
int keys_fd = input_fd;

bool wait_readable(int timeout_ms) {
  struct pollfd p = {keys_fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n >= 0) {
      return n > 0;
    }
    if (errno != EINTR) {
      return true;  // let the read that follows report the failure
    }
  }
}

// True when a failed read should be tried again: a signal cut it short, or someone else made
// standard input non-blocking and nothing has come yet (then this waits until something has).
bool read_again(ssize_t result) {
  if (result >= 0) {
    return false;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    wait_readable(-1);
    return true;
  }
  return errno == EINTR;
}

// How often the prompt's wait looks whether the terminal is still the game's.
constexpr int look_for_taken_terminal_ms = 1000;

// How much standard input read_line takes at a time.
constexpr std::size_t input_block = std::size_t{64} * 1024;

// Opens the keyboard's terminal once more for keys_fd. Its own open file, so that its
// non-blocking flag is the game's alone and goes with it; on any doubt standard input stays.
void open_keys() {
  if (!shared.keyboard_is_terminal) {
    return;
  }
  if (const int fd = open_terminal_again(input_fd, O_RDONLY); fd >= 0) {
    keys_fd = fd;
  }
}

}  // namespace

void drop_typed_keys() {
  // From the background the flush would stop the game (SIGTTOU); there are no keys of the
  // game's to drop then.
  if (!shared.keyboard_is_terminal || !in_foreground()) {
    return;
  }
  // The terminal's queue first, then the count: a key the keyboard thread read before the flush
  // was read under the old count.
  ::tcflush(input_fd, TCIFLUSH);
  key_drops::add();
}

bool read_line(std::string& line) {
  line.clear();
  bool cut = false;
  std::vector<char> block(input_block);
  for (;;) {
    if (read_ahead::take_line(line, cut)) {
      shared.changes.fetch_and(~unsigned{prompt_shown});
      return true;
    }
    // Ctrl-Z and fg at the prompt: the prompt is written again as the game comes back. The
    // wait for the answer ends once a second, as a pass would, so that a terminal taken from
    // the game while the prompt waits (its shell died) is seen as it is in play.
    (void)handle_noted();
    if (!wait_ready(input_fd, POLLIN, look_for_taken_terminal_ms)) {
      continue;
    }
    const ssize_t n = ::read(input_fd, block.data(), block.size());
    if (read_again(n)) {
      continue;
    }
    if (n <= 0) {
      shared.changes.fetch_and(~unsigned{prompt_shown});
      return !line.empty();
    }
    read_ahead::bytes().assign(block.data(), static_cast<std::size_t>(n));
  }
}

void enter_raw_mode() {
  if (!shared.keyboard_is_terminal) {
    return;
  }
  shared.modes_in_use = &shared.play_modes;
  apply(modes_set);
  open_keys();
}

namespace {

// The keyboard thread's own: the decoder of the bytes read, and the codes it gave.
key_decoder decoder;
std::vector<int> codes;
// A read from the terminal failed while the game looked to be in the foreground: the next read
// tells a terminal that hung up from an fg that came between the failure and the look.
bool failed_in_foreground = false;

// The keyboard's next codes, read under `under` drops, into ready; false once the keyboard is
// gone (its last codes still go into ready).
bool read_keys(std::deque<int>& ready, unsigned under) {
  codes.clear();
  bool more = true;
  if (std::string& ahead = read_ahead::bytes(); !ahead.empty()) {
    for (const char c : ahead) {
      decoder.feed(static_cast<unsigned char>(c), codes);
    }
    ahead.clear();
  } else if (decoder.pending() && !wait_readable(escape_wait_ms)) {
    decoder.flush(codes);
  } else {
    // The count is read once a key waits and before the read takes it: a key read before a
    // drop's flush is then read under the old count. (Waiting in the read instead would leave
    // a key typed long after a drop under the old count.)
    (void)wait_readable(-1);
    if (key_drops::count() != under) {
      return true;
    }
    unsigned char bytes[64];
    const ssize_t n = ::read(keys_fd, bytes, sizeof bytes);
    if (key_drops::count() != under) {
      // A drop while the key was taken: it may have been typed before.
      return true;
    }
    if (read_again(n)) {
      return true;
    }
    if (n < 0 && errno == EIO && shared.keyboard_is_terminal) {
      if (!in_foreground()) {
        // The game is in the background (SIGTTIN is kept off this thread, so the read fails
        // instead of stopping the game again behind the main thread's back); the main thread
        // keeps it stopped until fg.
        failed_in_foreground = false;
        (void)::poll(nullptr, 0, 100);
        return true;
      }
      if (!failed_in_foreground) {
        failed_in_foreground = true;
        return true;
      }
    }
    failed_in_foreground = false;
    if (n <= 0) {
      // A terminal that reads nothing has hung up: nobody is left to play. The main thread
      // ends the game; the end of a pipe or file only leaves it without keys.
      if (shared.keyboard_is_terminal) {
        shared.keyboard_hung_up.store(true);
        wake_main_thread();
      }
      more = false;
      decoder.flush(codes);
    }
    for (ssize_t i = 0; i < n; ++i) {
      decoder.feed(bytes[i], codes);
    }
  }
  ready.insert(ready.end(), codes.begin(), codes.end());
  return more;
}

}  // namespace

int take_key() {
  // A sequence begun before a drop goes with the keys typed before it.
  return key_drops::next_code(read_keys, [] {
    decoder.flush(codes);
    codes.clear();
  });
}

}  // namespace console
