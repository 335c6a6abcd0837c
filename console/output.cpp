// The game's text on its way to standard output, the same on every platform: the writer seam,
// the lock around the text, and the loop that writes all of a text, with each wing's say on
// when to wait for room and when to give up.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "console/console.h"
#include "console/output.h"
#include "console/wing_output.h"

namespace console {
namespace {

output_writer writer_in_use = wing::write_to_platform;
std::timed_mutex text_lock_itself;
constexpr std::chrono::seconds longest_write{1};

}  // namespace

namespace shared_output {

std::ptrdiff_t write_some(const char* bytes, std::size_t size) {
  return writer_in_use(bytes, size);
}

sent write_bytes(std::string_view text) {
  while (!text.empty()) {
    const std::ptrdiff_t n = write_some(text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (wing::must_cut_short()) {
        return sent::cut_short;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      switch (wing::wait_for_room()) {
        case wing::room::made:
          continue;
        case wing::room::cut_short:
          return sent::cut_short;
        case wing::room::never:
          return sent::failed;
      }
    }
    return sent::failed;
  }
  return sent::all;
}

std::timed_mutex& text_lock() {
  return text_lock_itself;
}

void hold_for_good() {
  // Never unlocked: the process ends holding it.
  (void)text_lock_itself.try_lock_for(longest_write);
}

}  // namespace shared_output

output_writer set_output_writer(output_writer writer) {
  const output_writer previous = writer_in_use;
  writer_in_use = writer != nullptr ? writer : wing::write_to_platform;
  return previous;
}

bool write_all(std::string_view text) {
  return wing::send(text) != shared_output::sent::failed;
}

}  // namespace console
