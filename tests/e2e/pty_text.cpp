// The texts that the pseudo-terminal session gives for failure messages: why a system call failed,
// how two sets of terminal modes differ, and what a wait status says about a program's end.

#include "tests/e2e/pty_text.h"

#include <sys/wait.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/e2e/pty_session.h"

namespace e2e {

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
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
