#pragma once

#include <sys/types.h>
#include <termios.h>
#include <csignal>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Runs one program on the slave side of a fresh pseudo-terminal, as if a person sat at it: the
// test types into the master side and everything the program writes is kept, with the time each
// piece arrived. The parent holds the slave open for the whole session, so the terminal's modes
// can be read at any time (also after the program is gone) and reads never fail with EIO.
class PtySession {
 public:
  explicit PtySession(unsigned short rows = 24, unsigned short cols = 80);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Where the program's standard input (0) or output (1) goes instead of the terminal: a
  // descriptor of this process, which the program gets a copy of, or kClosed. Standard error
  // stays on the terminal. Call before start.
  static constexpr int kClosed = -1;
  void redirect(int child_fd, int source);
  // The program starts with sig blocked, as a parent that blocked it would leave it. Call before
  // start.
  void block_in_child(int sig);
  // The program starts with sig ignored, as nohup or trap '' leave it. Call before start.
  void ignore_in_child(int sig);
  // The terminal is given the modes that change makes of its usual ones before the program
  // starts, as another program (stty raw) may have left it; termios_before() tells them. Call
  // before start.
  void change_modes_at_start(std::function<void(termios&)> change);
  // The program runs in a process group of its own, which is the terminal's foreground group,
  // under a session leader that waits for it without ever taking the terminal back and then
  // ends as it did (exit status or signal), so that wait_exit reports the program's end. Unlike
  // the session leader itself, or a job under an interactive shell, the program is then stopped
  // by SIGTSTP's default action (its group is not orphaned) and stays the foreground group while
  // it is stopped. pid() is the program's. Call before start.
  void run_in_foreground_group();
  // Under run_in_foreground_group: the session leader makes its own group the terminal's
  // foreground group, as a shell takes its terminal back, while the program goes on in the
  // background. False when the leader could not be told.
  bool take_terminal_back() const;
  // After take_terminal_back: the session leader makes the program's group the foreground
  // group again, as a shell's fg does before it continues the job. False when the leader could
  // not be told.
  bool give_terminal_back() const;
  // Waits until the terminal's foreground group is the program's. False when timeout passes
  // first.
  bool wait_for_foreground(std::chrono::milliseconds timeout);
  // After take_terminal_back: waits until the terminal's foreground group is another than the
  // program's, or the program has gone (it may end as soon as it sees its terminal taken).
  // False when timeout passes first.
  bool wait_for_terminal_taken_back(std::chrono::milliseconds timeout);

  // Opens the terminal and starts path with args. False, with error() saying why, when the
  // program is not executable or the terminal or the fork failed. Call at most once.
  bool start(const std::string& path, const std::vector<std::string>& args = {});

  // Writes bytes to the master side, as typing them would. False when the write failed.
  bool type(std::string_view bytes);

  // Sends sig to the program alone (not to its process group). False when it could not be sent.
  bool send_signal(int sig);

  // Gives the terminal a new size, as resizing its window does: the program's foreground group
  // gets SIGWINCH. False when the size could not be set.
  bool resize(unsigned short rows, unsigned short cols);

  // Closes the master side, as closing a terminal window does: the terminal hangs up. Nothing
  // can be typed or read after this.
  void close_master();

  // Suspends the terminal's output, as a terminal that takes no more bytes (or Ctrl-S) does:
  // from then on every write to the terminal blocks, whoever makes it, until start_output.
  // False when the terminal refused.
  bool stop_output();
  bool start_output();
  // Fills the terminal's output until it takes no more, as a terminal that stopped reading
  // leaves it: the program's next write finds no room. The filler bytes are read as output
  // later, like the program's. Returns how many went in; 0 on failure.
  std::size_t fill_output();

  // The terminal's foreground process group (as its master side sees it), or -1.
  pid_t foreground_group() const;

  // Reads until the output contains needle (searched from `from`) or timeout passes.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from = 0);
  // Reads until done(output) holds or timeout passes. done is checked before the first read.
  bool wait_for(const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds timeout);

  // Reads for the whole duration, keeping what arrives.
  void pump(std::chrono::milliseconds duration);

  // Waits for the program to end, reading its output meanwhile so that it never blocks on a
  // full terminal buffer. Returns the wait status, or nothing if it still runs after timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The same, but reads nothing from the terminal, neither while it waits nor after the end:
  // what the program wrote stays unread.
  std::optional<int> wait_exit_without_reading(std::chrono::milliseconds timeout);

  const std::string& output() const { return output_; }
  // When the byte at offset arrived; the end of the output maps to the last arrival.
  Clock::time_point arrival_time(std::size_t offset) const;
  Clock::time_point start_time() const { return started_; }

  // The terminal's modes just before the program started, now, and when its end was seen.
  const termios& termios_before() const { return before_; }
  std::optional<termios> termios_now() const;
  const std::optional<termios>& termios_after() const { return after_; }

  // The program's process id.
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  const std::optional<int>& exit_status() const { return status_; }
  const std::string& error() const { return error_; }

 private:
  // Waits up to timeout_ms for output and reads one chunk. False when nothing came.
  bool read_some(int timeout_ms);
  std::optional<int> wait_child(std::chrono::milliseconds timeout, bool reading);
  void reap(int status, bool reading);

  unsigned short rows_;
  unsigned short cols_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  // The process this one forked and waits for: the program, or its session leader.
  pid_t child_ = -1;
  bool own_group_ = false;
  // What the program's descriptors 0, 1 and 2 are: -2 for the terminal, else as redirect() says.
  int streams_[3] = {-2, -2, -2};
  sigset_t blocked_{};
  sigset_t ignored_{};
  std::function<void(termios&)> change_modes_;
  termios before_{};
  std::optional<termios> after_;
  std::optional<int> status_;
  std::string output_;
  // (offset of the first byte of a chunk, its arrival time), in arrival order.
  std::vector<std::pair<std::size_t, Clock::time_point>> chunks_;
  Clock::time_point started_{};
  std::string error_;
};

// Lists every field in which a and b differ (the four flag words, the line discipline, each
// control character and both speeds); empty when they are the same.
std::string termios_difference(const termios& a, const termios& b);

// "exited with status N" or "killed by signal N (name)".
std::string describe_wait_status(int status);

}  // namespace e2e
