#pragma once

// What /proc tells about a running process and its threads (Linux).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The state letter of /proc/PID/stat: R running, S sleeping, T stopped, Z ended but not yet
// reaped, and so on; nothing once the process is gone.
std::optional<char> process_state(pid_t pid);

// The session the process belongs to, from /proc/PID/stat; nothing once it is gone.
std::optional<pid_t> process_session(pid_t pid);

// The ids of the process's threads, the main thread (whose id is pid) among them; empty once
// the process is gone.
std::vector<pid_t> thread_ids(pid_t pid);

// The value of a line of /proc/PID/task/TID/status, such as "VmRSS" or "SigBlk", without its
// name and the blanks after it; nothing when the thread or the line is not there.
std::optional<std::string> status_field(pid_t pid, pid_t tid, std::string_view field);

// A signal set of that file ("SigBlk", "SigCgt", ...): bit n-1 stands for signal n.
std::optional<std::uint64_t> signal_mask(pid_t pid, pid_t tid, std::string_view field);

// The resident memory of a process in kibibytes (VmRSS).
std::optional<long> resident_kib(pid_t pid);

// The system call a thread is in, by number, with its first argument, from
// /proc/PID/task/TID/syscall; nothing while it runs in user space or when that cannot be read.
struct SystemCall {
  long number = -1;
  unsigned long long first_argument = 0;
};
std::optional<SystemCall> current_system_call(pid_t pid, pid_t tid);

// The process's count of write calls made (syscw, whatever they took) and of bytes written
// (wchar), from /proc/PID/io. A call still blocked in the kernel is not counted yet.
struct WriteCounts {
  long long calls = 0;
  long long bytes = 0;
};
std::optional<WriteCounts> write_counts(pid_t pid);

}  // namespace e2e
