// The POSIX wing's record of what the game has changed in its terminal: a change is recorded
// once something of it has reached the terminal, never before, so that an undo (the way out, a
// crash, Ctrl-Z) writes only what was done; and the game's colours are set on its own screen,
// after the switch to it and before its erase.

#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "console/posix/backend.h"
#include "console/sequences.h"

namespace {

using namespace console::posix;

// The game's text written to a pipe of the test's own, non-blocking, in place of the terminal;
// no modes are set (no terminal), and the game counts as in the foreground.
class terminal_record_test : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    saved_screen_ = shared.screen_fd;
    saved_terminal_ = shared.terminal_fd;
    saved_modes_ = shared.modes_fd;
    shared.screen_fd = fds_[1];
    shared.terminal_fd = -1;
    shared.modes_fd = -1;
    shared.changes.store(0);
  }
  void TearDown() override {
    shared.changes.store(0);
    shared.screen_fd = saved_screen_;
    shared.terminal_fd = saved_terminal_;
    shared.modes_fd = saved_modes_;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // Fills the pipe until it takes no more: the next write finds no room, as on a terminal that
  // stopped reading.
  void fill() {
    const std::string block(4096, 'x');
    while (::write(fds_[1], block.data(), block.size()) > 0) {
    }
    while (::write(fds_[1], "x", 1) > 0) {
    }
  }
  // What the game wrote since the last look.
  std::string written() {
    std::string out;
    char bytes[4096];
    ssize_t n = 0;
    while ((n = ::read(fds_[0], bytes, sizeof bytes)) > 0) {
      out.append(bytes, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_screen_ = -1;
  int saved_terminal_ = -1;
  int saved_modes_ = -1;
};

TEST_F(terminal_record_test, a_change_that_reached_the_terminal_is_recorded_and_undone) {
  apply(colours_set | screen_taken);
  EXPECT_EQ(written(), std::string(console::sequences::switch_to_own_screen) +
                           console::sequences::colours + console::sequences::erase_screen)
      << "the colours must be set on the game's own screen, before it is erased";
  EXPECT_EQ(shared.changes.load(), unsigned{colours_set | screen_taken});
  undo(shared.changes.load());
  EXPECT_EQ(written(), std::string(console::sequences::found_screen) + console::sequences::reset);
  EXPECT_EQ(shared.changes.load(), 0u);
}

TEST_F(terminal_record_test, a_change_that_never_reached_the_terminal_is_not_recorded_nor_undone) {
  fill();
  // Nothing goes out within the patience of the writes: the terminal takes nothing.
  apply(colours_set | screen_taken);
  EXPECT_EQ(shared.changes.load(), 0u) << "recorded as made, though nothing reached the terminal";
  (void)written();
  // An undo now, as a crash would make, writes nothing that was not done: no reset and line end
  // on a screen whose colours were never set.
  undo(shared.changes.load());
  EXPECT_EQ(written(), "");
}

}  // namespace

#endif  // _WIN32
