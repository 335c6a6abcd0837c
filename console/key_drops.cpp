// The count of the drops of keys typed, for both wings (key_drops.h), and the one answer to
// whether the key the keyboard thread returned last was typed before the last drop.

#include "console/key_drops.h"

#include <atomic>

#include "console/console.h"

namespace console {
namespace {

std::atomic<unsigned> drops{0};
// The count under which the code take_key returned last was read.
std::atomic<unsigned> last_returned_under{0};

}  // namespace

unsigned key_drops::count() {
  return drops.load();
}

void key_drops::add() {
  drops.fetch_add(1);
}

void key_drops::returned_under(unsigned under) {
  last_returned_under.store(under);
}

int key_drops::next_code(const read_codes& read, const std::function<void()>& dropped) {
  // Only the keyboard thread takes keys, so this state is its own.
  static std::deque<int> ready;
  static bool input_gone = false;
  // The count of drops under which the codes in ready were read.
  static unsigned read_under = 0;

  for (;;) {
    if (read_under != drops.load()) {
      ready.clear();
      if (dropped) {
        dropped();
      }
      read_under = drops.load();
    }
    if (!ready.empty()) {
      break;
    }
    if (input_gone) {
      return end_of_input;
    }
    input_gone = !read(ready, read_under);
  }
  const int code = ready.front();
  ready.pop_front();
  returned_under(read_under);
  return code;
}

bool key_typed_before_drop() {
  return last_returned_under.load() != drops.load();
}

}  // namespace console
