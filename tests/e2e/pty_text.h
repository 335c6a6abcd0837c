#pragma once

// The text of a failed system call, as PtySession's error() gives it; the session's other texts
// (termios_difference, describe_wait_status) are declared with the class in pty_session.h.

#include <string>

namespace e2e {

// what, then the text of errno: "openpty: No such file or directory".
std::string errno_text(const char* what);

}  // namespace e2e
