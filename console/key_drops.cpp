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

bool key_typed_before_drop() {
  return last_returned_under.load() != drops.load();
}

}  // namespace console
