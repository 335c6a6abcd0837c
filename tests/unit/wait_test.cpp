// The main loop's wait: with no event to handle, wait_for returns once its time has passed,
// and leaves nothing still to wait.

#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace
