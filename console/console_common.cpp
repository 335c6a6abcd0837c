// The parts of the console layer that are the same on every platform: the writer seam and the
// lock around the game's text, the clock and the game's pseudo-random numbers.

#include <chrono>
#include <ctime>
#include <random>

#include "console/console.h"
#include "console/output.h"

namespace console {
namespace {

output_writer writer_in_use = shared_output::write_to_platform;
std::timed_mutex text_lock_itself;
constexpr std::chrono::seconds longest_write{1};

std::int64_t calendar_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

clock_reader clock_in_use = calendar_seconds;

std::mt19937& generator() {
  static std::mt19937 engine;
  return engine;
}

}  // namespace

namespace shared_output {

std::ptrdiff_t write_some(const char* bytes, std::size_t size) {
  return writer_in_use(bytes, size);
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
  writer_in_use = writer != nullptr ? writer : shared_output::write_to_platform;
  return previous;
}

std::int64_t clock_seconds() {
  return clock_in_use();
}

clock_reader set_clock_reader(clock_reader reader) {
  const clock_reader previous = clock_in_use;
  clock_in_use = reader != nullptr ? reader : calendar_seconds;
  return previous;
}

void seed_random(std::uint32_t seed) {
  generator().seed(seed);
}

void seed_random_from_clock() {
  seed_random(static_cast<std::uint32_t>(clock_seconds()));
}

int random_number() {
  return static_cast<int>(generator()() >> 1);
}

}  // namespace console
