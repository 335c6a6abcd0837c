// Starts the program of a PtySession: opens the pseudo-terminal, forks a child that makes it the
// controlling terminal of a new session and sets up the program's streams, signals and limits
// (or leads the program's own foreground group), and ends whatever is left when the session ends.

#include "tests/e2e/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/pty_text.h"

namespace e2e {
namespace {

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
  const sigset_t& ignored;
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

// Where the session leader keeps the terminal open for take_terminal_back.
constexpr int kLeaderTerminal = 3;

// Gives sig its handler (a function, or SIG_DFL) and unblocks it. Async-signal-safe.
void handle_unblocked(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// The session leader's answer to take_terminal_back: its own group takes the terminal, as a
// shell does when it takes its terminal back. Async-signal-safe.
void take_terminal(int /*sig*/) {
  const int saved = errno;
  tcsetpgrp(kLeaderTerminal, getpgrp());
  errno = saved;
}

// The program the session leader leads, for give_terminal_back; set once, before the handler.
volatile pid_t led_program = -1;

// The session leader's answer to give_terminal_back: the program's group takes the terminal
// again, as a shell's fg gives it. Async-signal-safe.
void give_terminal(int /*sig*/) {
  const int saved = errno;
  tcsetpgrp(kLeaderTerminal, led_program);
  errno = saved;
}

// The session leader of run_in_foreground_group: makes the program's group the terminal's
// foreground group, then waits for the program (not for its stops) and ends as it did. SIGUSR1
// has it take the terminal back meanwhile.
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
  if (dup2(setup.slave, kLeaderTerminal) < 0) {
    kill(program, SIGKILL);
    _exit(126);
  }
  close_range(kLeaderTerminal + 1, ~0U, 0);
  led_program = program;
  handle_unblocked(SIGUSR1, take_terminal);
  handle_unblocked(SIGUSR2, give_terminal);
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
  handle_unblocked(sig, SIG_DFL);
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
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&setup.ignored, sig) == 1) {
      sigaction(sig, &ignore, nullptr);
    }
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
  sigemptyset(&ignored_);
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

void PtySession::ignore_in_child(int sig) {
  sigaddset(&ignored_, sig);
}

void PtySession::change_modes_at_start(std::function<void(termios&)> change) {
  change_modes_ = std::move(change);
}

void PtySession::run_in_foreground_group() {
  own_group_ = true;
}

bool PtySession::take_terminal_back() const {
  return own_group_ && running() && kill(child_, SIGUSR1) == 0;
}

bool PtySession::give_terminal_back() const {
  return own_group_ && running() && kill(child_, SIGUSR2) == 0;
}

bool PtySession::wait_for_foreground(std::chrono::milliseconds timeout) {
  return wait_for([&](const std::string&) { return foreground_group() == pid_; }, timeout);
}

bool PtySession::wait_for_terminal_taken_back(std::chrono::milliseconds timeout) {
  return wait_for(
      [&](const std::string&) {
        // The program may see its terminal taken and end before a look here: then the session
        // leader has ended too, and the terminal has no foreground group left.
        const pid_t foreground = foreground_group();
        return (foreground > 0 && foreground != pid_) || (kill(pid_, 0) != 0 && errno == ESRCH);
      },
      timeout);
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
  if (change_modes_) {
    termios modes{};
    if (tcgetattr(slave_, &modes) < 0) {
      error_ = errno_text("tcgetattr");
      return false;
    }
    change_modes_(modes);
    if (tcsetattr(slave_, TCSANOW, &modes) < 0) {
      error_ = errno_text("tcsetattr");
      return false;
    }
  }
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
  const ChildSetup setup{slave_,       streams_,    blocked_,    ignored_,
                         path.c_str(), argv.data(), envp.data(), pid_report[1]};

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

}  // namespace e2e
