// Ctrl-Z and a continue right behind it, again and again: runs the real game in a
// pseudo-terminal as a stoppable foreground job (a session leader of its own that hands the
// terminal to the game's group and never takes it back, as in the end-to-end tests), sends it
// SIGTSTP, then after a gap a SIGCONT, and counts the pairs after which the game is stopped
// (state T) although its continue came after the stop. The gaps go round from 0 to MAX_GAP_US
// in steps of STEP_US. Not a test: a measurement, run by bench/stop-storm.
//
// Usage: stop_storm GAME [PAIRS [MAX_GAP_US [STEP_US]]]   (defaults 1000, 300, 10)
// Exit status: 0 when no continue was lost, 1 when some were, 2 when the run itself failed.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The state letter of /proc/PID/stat (after the name in parentheses, which may hold blanks).
char state_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// The number of the system call the main thread is in, from /proc/PID/syscall; nothing while
// it runs or when the file cannot be read.
std::optional<long> call_of(pid_t pid) {
  const std::string line = read_file("/proc/" + std::to_string(pid) + "/syscall");
  char* end = nullptr;
  const long number = std::strtol(line.c_str(), &end, 10);
  if (end == line.c_str()) {
    return std::nullopt;
  }
  return number;
}

// The game's side of the pseudo-terminal, read all along by a thread of its own, so that the
// game never waits for the terminal to take its output.
class Terminal {
 public:
  explicit Terminal(int master) : master_(master), reader_([this] { read_all(); }) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Call once the game is gone: the reader then sees the terminal closed.
  ~Terminal() { reader_.join(); }

  bool type(const std::string& text) const {
    return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Waits up to `limit` for text to show up in the output from `from` on.
  bool wait_for_text(const std::string& text, std::size_t from, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        if (output_.find(text, from) != std::string::npos) {
          return true;
        }
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  std::size_t size() {
    const std::lock_guard<std::mutex> hold(lock_);
    return output_.size();
  }

 private:
  // Until the game's side is closed: the game and its session leader are gone.
  void read_all() {
    char bytes[4096];
    for (;;) {
      const ssize_t n = ::read(master_, bytes, sizeof bytes);
      if (n > 0) {
        const std::lock_guard<std::mutex> hold(lock_);
        output_.append(bytes, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  }

  int master_;
  std::mutex lock_;
  std::string output_;
  std::thread reader_;
};

// The session leader: the game in a group of its own that has the terminal, so that a SIGTSTP
// stops it for real (a group with no parent outside it in the session would not stop), and a
// parent that waits for its end only. Writes the game's pid to report. Only async-signal-safe
// calls after the fork.
[[noreturn]] void lead(const char* game, int slave, int report) {
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) {
    ::_exit(126);
  }
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(slave, fd);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (const int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGHUP, SIGTERM}) {
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int go[2];
  if (::pipe(go) != 0) {
    ::_exit(126);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    char byte = 0;
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(go[0]);
    ::close(go[1]);
    ::close(report);
    ::close(slave);
    char* const argv[] = {const_cast<char*>(game), nullptr};  // NOLINT: execv's signature
    ::execv(game, argv);
    ::_exit(127);
  }
  if (pid < 0) {
    ::_exit(126);
  }
  ::setpgid(pid, pid);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, nullptr);
  if (::tcsetpgrp(slave, pid) < 0 || ::write(report, &pid, sizeof pid) != sizeof pid ||
      ::write(go[1], "g", 1) != 1) {
    ::_exit(126);
  }
  ::close(report);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

// The system call the main thread is found in most often while the game plays undisturbed:
// the wait between its passes.
std::optional<long> waiting_call(pid_t pid) {
  std::map<long, int> seen;
  const auto until = Clock::now() + milliseconds(1000);
  while (Clock::now() < until) {
    const std::optional<long> call = call_of(pid);
    if (call && state_of(pid) == 'S') {
      ++seen[*call];
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::optional<long> most;
  int count = 0;
  for (const auto& [call, times] : seen) {
    if (times > count) {
      most = call;
      count = times;
    }
  }
  return most;
}

enum class outcome { back, left_stopped, unsettled };

// After the continue: back in the wait between passes, or stopped. Nothing stops the game after
// a continue but a stop it lost the continue to, so one look at state T settles it.
outcome after_continue(pid_t pid, long waiting) {
  const auto until = Clock::now() + milliseconds(2000);
  while (Clock::now() < until) {
    const char state = state_of(pid);
    if (state == 'T' || state == 't') {
      return outcome::left_stopped;
    }
    if (state == 'S' && call_of(pid) == waiting) {
      return outcome::back;
    }
    std::this_thread::sleep_for(microseconds(200));
  }
  return outcome::unsettled;
}

struct tally {
  int pairs = 0;
  int left_stopped = 0;
  int unsettled = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s GAME [PAIRS [MAX_GAP_US [STEP_US]]]\n", argv[0]);
    return 2;
  }
  const char* game = argv[1];
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int max_gap = argc > 3 ? std::atoi(argv[3]) : 300;
  const int step = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;

  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_row = 30;
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0) {
    std::perror("openpty");
    return 2;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  int report[2];
  if (::pipe(report) != 0) {
    std::perror("pipe");
    return 2;
  }
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::close(master);
    ::close(report[0]);
    lead(game, slave, report[1]);
  }
  ::close(slave);
  ::close(report[1]);
  pid_t pid = -1;
  if (leader < 0 || ::read(report[0], &pid, sizeof pid) != sizeof pid) {
    std::fprintf(stderr, "the game did not start\n");
    return 2;
  }
  ::close(report[0]);

  int status = 2;
  {
    Terminal terminal(master);
    std::optional<long> waiting;
    if (!terminal.wait_for_text("Enter difficulty", 0, milliseconds(5000)) ||
        !terminal.type("4\r") || !terminal.wait_for_text("Score", 0, milliseconds(5000)) ||
        !(waiting = waiting_call(pid))) {
      std::fprintf(stderr, "the game never came to play, or its wait was never seen\n");
    } else {
      std::map<int, tally> by_gap;
      tally all;
      for (int pair = 0; pair < pairs; ++pair) {
        const int gap = (pair % (max_gap / step + 1)) * step;
        ::kill(pid, SIGTSTP);
        const auto gap_end = Clock::now() + microseconds(gap);
        while (Clock::now() < gap_end) {
        }
        ::kill(pid, SIGCONT);
        const outcome seen = after_continue(pid, *waiting);
        tally& at = by_gap[gap];
        ++at.pairs;
        ++all.pairs;
        if (seen == outcome::left_stopped) {
          ++at.left_stopped;
          ++all.left_stopped;
          // Continue it again, so that the storm goes on.
          ::kill(pid, SIGCONT);
          if (after_continue(pid, *waiting) != outcome::back) {
            std::fprintf(stderr, "pair %d: the game did not come back from a second SIGCONT\n",
                         pair);
            break;
          }
        } else if (seen == outcome::unsettled) {
          ++at.unsettled;
          ++all.unsettled;
        }
      }
      std::printf("gap_us pairs left_stopped unsettled\n");
      for (const auto& [gap, at] : by_gap) {
        std::printf("%6d %5d %12d %9d\n", gap, at.pairs, at.left_stopped, at.unsettled);
      }
      std::printf("pairs %d, left stopped after the continue %d (%.2f%%), unsettled %d\n",
                  all.pairs, all.left_stopped,
                  all.pairs > 0 ? 100.0 * all.left_stopped / all.pairs : 0.0, all.unsettled);
      status = all.pairs == pairs && all.left_stopped == 0 && all.unsettled == 0 ? 0 : 1;
      if (all.pairs != pairs) {
        status = 2;
      }
    }
    // The reader sees the terminal close once both are gone.
    ::kill(pid, SIGKILL);
    ::kill(leader, SIGKILL);
  }
  ::close(master);
  int ended = 0;
  while (::waitpid(leader, &ended, 0) < 0 && errno == EINTR) {
  }
  return status;
}
