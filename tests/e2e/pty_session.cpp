#include "tests/e2e/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace e2e {
namespace {

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The strings as the null-terminated pointer array that execve takes; it points into strings,
// which must outlive it.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The descriptor moved to 3 or above, close-on-exec, so that setting up the standard streams
// cannot overwrite it (a test runner may have started with one of them closed). Async-signal-safe.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// Opens a pipe whose ends are both above the standard streams. False when it failed.
bool pipe_above_standard_streams(int (&ends)[2]) {
  if (pipe2(ends, O_CLOEXEC) < 0) {
    return false;
  }
  ends[0] = above_standard_streams(ends[0]);
  ends[1] = above_standard_streams(ends[1]);
  return ends[0] >= 0 && ends[1] >= 0;
}

// What the forked child needs to set itself up; everything in it is made before the fork.
struct ChildSetup {
  int slave;
  const int (&streams)[3];
  const sigset_t& blocked;
  const char* path;
  char* const* argv;
  char* const* envp;
  // Where the session leader writes the program's pid when the program runs in a group of its
  // own; -1 when the child is the program.
  int pid_report;
};

[[noreturn]] void exec_program(const ChildSetup& setup) {
  close_range(3, ~0U, 0);
  execve(setup.path, setup.argv, setup.envp);
  _exit(127);
}

// The session leader of run_in_foreground_group: makes the program's group the terminal's
// foreground group, then waits for the program (not for its stops) and ends as it did.
[[noreturn]] void lead_program_group(const ChildSetup& setup) {
  int go[2];
  if (!pipe_above_standard_streams(go)) {
    _exit(126);
  }
  const pid_t program = fork();
  if (program < 0) {
    _exit(126);
  }
  if (program == 0) {
    setpgid(0, 0);
    // The program starts only once its group has the terminal.
    char byte = 0;
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    exec_program(setup);
  }
  // Both sides set the group, so that it exists whichever of them runs first.
  setpgid(program, program);
  // The leader hands the terminal away from its own group, which is then in the background.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, nullptr);
  if (tcsetpgrp(setup.slave, program) < 0 ||
      write(setup.pid_report, &program, sizeof program) != sizeof program ||
      write(go[1], "g", 1) != 1) {
    kill(program, SIGKILL);
    _exit(126);
  }
  close_range(3, ~0U, 0);
  int status = 0;
  while (waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) {
      _exit(126);
    }
  }
  if (WIFEXITED(status)) {
    _exit(WEXITSTATUS(status));
  }
  const int sig = WTERMSIG(status);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  kill(getpid(), sig);
  _exit(126);
}

// Only async-signal-safe calls from here to the exec: the parent may have other threads.
[[noreturn]] void run_child(const ChildSetup& setup) {
  if (setsid() < 0 || ioctl(setup.slave, TIOCSCTTY, 0) < 0) {
    _exit(126);
  }
  // The sources are all 3 or above, so no dup2 here overwrites one still to be copied.
  for (int fd = 0; fd < 3; ++fd) {
    if (setup.streams[fd] == PtySession::kClosed) {
      close(fd);
    } else if (dup2(setup.streams[fd] >= 0 ? setup.streams[fd] : setup.slave, fd) < 0) {
      _exit(126);
    }
  }
  // A program killed by SIGQUIT would otherwise leave a core file in the test's directory.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);

  // A test runner may have ignored or blocked signals; the program must meet them as a shell
  // would give them to it, or Ctrl-C could not end it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGHUP, SIGCHLD, SIGTERM}) {
    sigaction(sig, &dfl, nullptr);
  }
  sigprocmask(SIG_SETMASK, &setup.blocked, nullptr);

  if (setup.pid_report >= 0) {
    lead_program_group(setup);
  }
  exec_program(setup);
}

// The pid that the session leader reports once the program's group has the terminal; -1 when
// the leader gave up (its end of the pipe closes) or did not answer in time.
pid_t read_program_pid(int fd) {
  pid_t pid = -1;
  pollfd pfd{fd, POLLIN, 0};
  if (poll(&pfd, 1, 10000) == 1 && read(fd, &pid, sizeof pid) == sizeof pid) {
    return pid;
  }
  return -1;
}

}  // namespace

PtySession::PtySession(unsigned short rows, unsigned short cols) : rows_(rows), cols_(cols) {
  sigemptyset(&blocked_);
}

PtySession::~PtySession() {
  if (running()) {
    // The child leads its own session and process group, and the program may lead another;
    // take anything they started along.
    kill(-pid_, SIGKILL);
    kill(-child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) {
    close(master_);
  }
  if (slave_ >= 0) {
    close(slave_);
  }
}

void PtySession::redirect(int child_fd, int source) {
  if (child_fd >= 0 && child_fd < 2) {
    streams_[child_fd] = source;
  }
}

void PtySession::block_in_child(int sig) {
  sigaddset(&blocked_, sig);
}

void PtySession::run_in_foreground_group() {
  own_group_ = true;
}

bool PtySession::start(const std::string& path, const std::vector<std::string>& args) {
  if (pid_ > 0 || master_ >= 0) {
    error_ = "start called twice";
    return false;
  }
  for (const int source : streams_) {
    if (source >= 0 && source < 3) {
      error_ = "redirect needs a descriptor of 3 or above";
      return false;
    }
  }
  if (access(path.c_str(), X_OK) != 0) {
    error_ = errno_text(("cannot execute " + path).c_str());
    return false;
  }
  winsize size{};
  size.ws_row = rows_;
  size.ws_col = cols_;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) < 0) {
    error_ = errno_text("openpty");
    return false;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  if (tcgetattr(slave_, &before_) < 0) {
    error_ = errno_text("tcgetattr");
    return false;
  }

  // Everything the child needs is built here, because it may not allocate after the fork.
  std::vector<std::string> arg_storage;
  arg_storage.push_back(path);
  arg_storage.insert(arg_storage.end(), args.begin(), args.end());
  const std::vector<char*> argv = pointers_to(arg_storage);

  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TERM=", 5) != 0) {
      env_storage.emplace_back(*entry);
    }
  }
  env_storage.emplace_back("TERM=xterm");
  const std::vector<char*> envp = pointers_to(env_storage);

  int pid_report[2] = {-1, -1};
  if (own_group_ && !pipe_above_standard_streams(pid_report)) {
    error_ = errno_text("pipe2");
    return false;
  }
  const ChildSetup setup{slave_,      streams_,    blocked_,     path.c_str(),
                         argv.data(), envp.data(), pid_report[1]};

  started_ = Clock::now();
  child_ = fork();
  if (child_ < 0) {
    error_ = errno_text("fork");
    return false;
  }
  if (child_ == 0) {
    run_child(setup);
  }
  pid_ = child_;
  if (own_group_) {
    close(pid_report[1]);
    pid_ = read_program_pid(pid_report[0]);
    close(pid_report[0]);
    if (pid_ <= 0) {
      error_ = "the session leader did not start the program in its own foreground group";
      pid_ = child_;
      return false;
    }
  }
  return true;
}

bool PtySession::type(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      error_ = errno_text("write to master");
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool PtySession::send_signal(int sig) {
  if (pid_ <= 0 || status_ || kill(pid_, sig) < 0) {
    error_ = status_ ? "the program has ended" : errno_text("kill");
    return false;
  }
  return true;
}

bool PtySession::resize(unsigned short rows, unsigned short cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (master_ < 0 || ioctl(master_, TIOCSWINSZ, &size) < 0) {
    error_ = errno_text("resize");
    return false;
  }
  rows_ = rows;
  cols_ = cols;
  return true;
}

void PtySession::close_master() {
  if (master_ >= 0) {
    close(master_);
    master_ = -1;
  }
}

bool PtySession::stop_output() {
  if (slave_ < 0 || tcflow(slave_, TCOOFF) < 0) {
    error_ = errno_text("tcflow TCOOFF");
    return false;
  }
  return true;
}

std::size_t PtySession::fill_output() {
  // A descriptor of its own: O_NONBLOCK on the parent's slave would reach the program through
  // the open file description that they share.
  const char* name = slave_ >= 0 ? ttyname(slave_) : nullptr;
  const int fd = name ? open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd < 0) {
    error_ = errno_text("open the slave to fill it");
    return 0;
  }
  std::size_t filled = 0;
  const std::string block(512, 'x');
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (errno != EAGAIN && errno != EWOULDBLOCK) {
    error_ = errno_text("fill the terminal's output");
    filled = 0;
  }
  close(fd);
  return filled;
}

bool PtySession::start_output() {
  if (slave_ < 0 || tcflow(slave_, TCOON) < 0) {
    error_ = errno_text("tcflow TCOON");
    return false;
  }
  return true;
}

pid_t PtySession::foreground_group() const {
  return master_ >= 0 ? tcgetpgrp(master_) : -1;
}

bool PtySession::read_some(int timeout_ms) {
  if (master_ < 0) {
    // Nothing to read any more; wait out the time so that callers polling in a loop do not spin.
    poll(nullptr, 0, timeout_ms);
    return false;
  }
  pollfd pfd{master_, POLLIN, 0};
  const int ready = poll(&pfd, 1, timeout_ms);
  if (ready <= 0 || (pfd.revents & POLLIN) == 0) {
    return false;
  }
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) {
    return false;
  }
  chunks_.emplace_back(output_.size(), Clock::now());
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::wait_for(std::string_view needle,
                          std::chrono::milliseconds timeout,
                          std::size_t from) {
  return wait_for(
      [&](const std::string& out) {
        return out.size() >= from && out.find(needle, from) != std::string::npos;
      },
      timeout);
}

bool PtySession::wait_for(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done(output_)) {
    if (Clock::now() >= deadline) {
      return false;
    }
    read_some(std::min(milliseconds_until(deadline), 50));
  }
  return true;
}

void PtySession::pump(std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    read_some(std::min(milliseconds_until(deadline), 50));
  }
}

void PtySession::reap(int status, bool reading) {
  status_ = status;
  // What the program wrote before it ended is still queued on the master; take all of it.
  while (reading && read_some(50)) {
  }
  after_ = termios_now();
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  return wait_child(timeout, true);
}

std::optional<int> PtySession::wait_exit_without_reading(std::chrono::milliseconds timeout) {
  return wait_child(timeout, false);
}

std::optional<int> PtySession::wait_child(std::chrono::milliseconds timeout, bool reading) {
  if (status_ || child_ <= 0) {
    return status_;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(child_, &status, WNOHANG);
    if (r == child_) {
      reap(status, reading);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      error_ = errno_text("waitpid");
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    const int wait_ms = std::min(milliseconds_until(deadline), 20);
    if (reading) {
      read_some(wait_ms);
    } else {
      poll(nullptr, 0, wait_ms);
    }
  }
}

Clock::time_point PtySession::arrival_time(std::size_t offset) const {
  auto after = std::upper_bound(
      chunks_.begin(), chunks_.end(), offset,
      [](std::size_t value, const std::pair<std::size_t, Clock::time_point>& chunk) {
        return value < chunk.first;
      });
  if (after == chunks_.begin()) {
    return started_;
  }
  return std::prev(after)->second;
}

std::optional<termios> PtySession::termios_now() const {
  termios now{};
  if (slave_ < 0 || tcgetattr(slave_, &now) < 0) {
    return std::nullopt;
  }
  return now;
}

std::string termios_difference(const termios& a, const termios& b) {
  std::ostringstream out;
  auto flags = [&](const char* name, tcflag_t x, tcflag_t y) {
    if (x != y) {
      out << name << ": 0" << std::oct << x << " vs 0" << y << " (bits 0" << (x ^ y) << ")"
          << std::dec << "; ";
    }
  };
  flags("c_iflag", a.c_iflag, b.c_iflag);
  flags("c_oflag", a.c_oflag, b.c_oflag);
  flags("c_cflag", a.c_cflag, b.c_cflag);
  flags("c_lflag", a.c_lflag, b.c_lflag);
  if (a.c_line != b.c_line) {
    out << "c_line: " << int{a.c_line} << " vs " << int{b.c_line} << "; ";
  }
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) {
      out << "c_cc[" << i << "]: " << int{a.c_cc[i]} << " vs " << int{b.c_cc[i]} << "; ";
    }
  }
  if (cfgetispeed(&a) != cfgetispeed(&b)) {
    out << "input speed: " << cfgetispeed(&a) << " vs " << cfgetispeed(&b) << "; ";
  }
  if (cfgetospeed(&a) != cfgetospeed(&b)) {
    out << "output speed: " << cfgetospeed(&a) << " vs " << cfgetospeed(&b) << "; ";
  }
  return out.str();
}

std::string describe_wait_status(int status) {
  std::ostringstream out;
  if (WIFEXITED(status)) {
    out << "exited with status " << WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out << "killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
  } else {
    out << "wait status 0x" << std::hex << status;
  }
  return out.str();
}

}  // namespace e2e
