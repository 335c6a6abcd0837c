// What reaches standard output, seen through the console's writer seam: a pass goes out in one
// write call whatever its size, short and interrupted writes lose nothing, and a failed write
// is reported.

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "console/console.h"
#include "game/loop.h"
#include "game_fixture.h"

namespace {

// What the fake standard output took, one entry per write call.
std::vector<std::string> calls;
// At most this many bytes are taken per call.
std::size_t take_at_most = 1u << 20;
// Every call with an index in this set fails with errno set to fail_errno instead.
std::vector<std::size_t> failing_calls;
int fail_errno = EINTR;

std::ptrdiff_t fake_output(const char* bytes, std::size_t size) {
  const std::size_t index = calls.size();
  calls.emplace_back();
  for (const std::size_t failing : failing_calls) {
    if (failing == index) {
      errno = fail_errno;
      return -1;
    }
  }
  const std::size_t taken = size < take_at_most ? size : take_at_most;
  calls.back().assign(bytes, taken);
  return static_cast<std::ptrdiff_t>(taken);
}

std::string everything_written() {
  std::string all;
  for (const std::string& call : calls) {
    all += call;
  }
  return all;
}

class output_test : public game_test {
 protected:
  void SetUp() override {
    game_test::SetUp();
    calls.clear();
    take_at_most = 1u << 20;
    failing_calls.clear();
    previous_ = console::set_output_writer(fake_output);
  }
  void TearDown() override { console::set_output_writer(previous_); }

 private:
  console::output_writer previous_ = nullptr;
};

TEST_F(output_test, each_pass_goes_out_in_one_write_of_at_most_600_bytes) {
  struct pass_case {
    const char* name;
    bool alive;
    int score;
  };
  // The highest score: all 146 pellets and 4 power pellets.
  const pass_case cases[] = {
      {"a tick", true, 0},
      {"a tick with the highest score", true, 1660},
      {"the lose screen", false, 1660},
  };
  for (const pass_case& c : cases) {
    SCOPED_TRACE(c.name);
    start(2);
    alive = c.alive;
    score = c.score;
    calls.clear();
    ASSERT_TRUE(write_pass());
    ASSERT_EQ(calls.size(), 1u);
    const std::string& pass = calls.front();
    EXPECT_EQ(pass.rfind(console::pass_start, 0), 0u);
    EXPECT_EQ(pass.substr(pass.size() - console::pass_end.size()), console::pass_end);
    EXPECT_LE(pass.size(), 600u);
  }
}

TEST_F(output_test, short_and_interrupted_writes_lose_nothing) {
  std::string pass;
  draw_frame(pass);
  struct write_case {
    const char* name;
    std::size_t take_at_most;
    std::vector<std::size_t> interrupted_calls;
  };
  const write_case cases[] = {
      {"a byte at a time", 1, {}},
      {"a row's length at a time", 21, {}},
      {"all but the last byte, then the rest", pass.size() - 1, {}},
#ifndef _WIN32
      {"interrupted before anything was taken", pass.size(), {0, 1}},
      {"interrupted between short writes", 100, {1, 3, 4}},
#endif
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    take_at_most = c.take_at_most;
    failing_calls = c.interrupted_calls;
    fail_errno = EINTR;
    EXPECT_TRUE(console::write_all(pass));
    EXPECT_EQ(everything_written(), pass);
  }
}

TEST_F(output_test, a_failed_write_is_reported_and_not_retried) {
  failing_calls = {0};
  fail_errno = EPIPE;
  EXPECT_FALSE(write_pass());
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
