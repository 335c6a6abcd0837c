// The main loop's wait: with no event to handle, wait_for returns once its time has passed,
// and leaves nothing still to wait; a redraw asked for ends it at once, with the time still to
// wait left.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "console/console.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(wait_test, waits_out_the_time_and_leaves_nothing_to_wait) {
  struct wait_case {
    const char* name;
    nanoseconds left;
  };
  const wait_case cases[] = {
      {"nothing to wait", nanoseconds::zero()},
      {"a time already past", milliseconds(-5)},
      {"less than a millisecond", nanoseconds(300'000)},
      {"a short wait", milliseconds(20)},
      {"a longer wait", milliseconds(150)},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.name);
    nanoseconds left = c.left;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(console::wait_for(left), console::wake::time_up);
    const nanoseconds waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(left, nanoseconds::zero());
    EXPECT_GE(waited, c.left);
    // Far more than any of the waits: a wait of a fixed length would show here.
    EXPECT_LT(waited, c.left + milliseconds(900));
  }
}

// On Windows the keyboard thread's note wakes the wait through an event object that needs no
// set-up; the POSIX backend's wake-up pipe is made by open_terminal, which the unit tests leave
// alone, and is played through by the end-to-end tests instead.
#ifdef _WIN32
TEST(wait_test, a_redraw_asked_from_another_thread_ends_the_wait_at_once_with_the_time_left) {
  const nanoseconds asked = std::chrono::seconds(10);
  const milliseconds asked_after(100);
  nanoseconds left = asked;
  const auto started = std::chrono::steady_clock::now();
  std::thread keyboard([asked_after] {
    std::this_thread::sleep_for(asked_after);
    console::request_redraw();
  });
  const console::wake woken = console::wait_for(left);
  const nanoseconds waited = std::chrono::steady_clock::now() - started;
  keyboard.join();
  EXPECT_EQ(woken, console::wake::redraw);
  EXPECT_GE(waited, asked_after);
  EXPECT_LT(waited, std::chrono::seconds(2));
  // What is left is the time asked for less the time waited, as the wait measured it. The wait
  // may begin a little after the thread that asks for the redraw has begun its sleep, and then
  // measures a little less than that sleep.
  EXPECT_LE(left, asked - asked_after + milliseconds(50));
  EXPECT_LT(left, asked);
  EXPECT_GE(left + waited, asked);

  // The redraw was taken: the next wait waits out its time.
  nanoseconds next = milliseconds(50);
  const auto next_started = std::chrono::steady_clock::now();
  EXPECT_EQ(console::wait_for(next), console::wake::time_up);
  EXPECT_GE(std::chrono::steady_clock::now() - next_started, milliseconds(50));
}
#endif

}  // namespace
