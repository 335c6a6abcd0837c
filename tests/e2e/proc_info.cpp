#include "tests/e2e/proc_info.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <ios>
#include <iterator>
#include <sstream>

namespace e2e {
namespace {

// The file's text; empty when it cannot be read, also when the process goes between the open
// and the read (the read then fails with ESRCH, which the stream reports by throwing).
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  try {
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The fields of /proc/PID/stat from the third (the state) on; the name before them is in
// parentheses and may hold blanks, so the fields start after its last closing parenthesis.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  std::vector<std::string> fields;
  if (name_end == std::string::npos) {
    return fields;
  }
  std::istringstream in(stat.substr(name_end + 1));
  for (std::string field; in >> field;) {
    fields.push_back(field);
  }
  return fields;
}

std::string task_path(pid_t pid, pid_t tid, std::string_view file) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + std::string(file);
}

}  // namespace

std::optional<char> process_state(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  if (fields.empty() || fields[0].empty()) {
    return std::nullopt;
  }
  return fields[0][0];
}

std::optional<pid_t> process_session(pid_t pid) {
  // The session is the sixth field: state, ppid, pgrp, session.
  const std::vector<std::string> fields = stat_fields(pid);
  if (fields.size() < 4) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::strtol(fields[3].c_str(), nullptr, 10));
}

std::vector<pid_t> thread_ids(pid_t pid) {
  std::vector<pid_t> ids;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (dir == nullptr) {
    return ids;
  }
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') {
      ids.push_back(static_cast<pid_t>(id));
    }
  }
  closedir(dir);
  return ids;
}

std::optional<std::string> status_field(pid_t pid, pid_t tid, std::string_view field) {
  std::istringstream status(read_file(task_path(pid, tid, "status")));
  const std::string name = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, name.size(), name) == 0) {
      const std::size_t value = line.find_first_not_of(" \t", name.size());
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> signal_mask(pid_t pid, pid_t tid, std::string_view field) {
  const std::optional<std::string> hex = status_field(pid, tid, field);
  if (!hex || hex->empty()) {
    return std::nullopt;
  }
  return std::strtoull(hex->c_str(), nullptr, 16);
}

std::optional<long> resident_kib(pid_t pid) {
  // "VmRSS:     1234 kB"
  const std::optional<std::string> rss = status_field(pid, pid, "VmRSS");
  if (!rss || rss->empty()) {
    return std::nullopt;
  }
  return std::strtol(rss->c_str(), nullptr, 10);
}

std::optional<SystemCall> current_system_call(pid_t pid, pid_t tid) {
  // "NUMBER ARG1 ARG2 ... SP PC" while in a system call, "running" or "-1 SP PC" otherwise.
  std::istringstream in(read_file(task_path(pid, tid, "syscall")));
  SystemCall call;
  std::string first;
  if (!(in >> call.number >> first) || call.number < 0) {
    return std::nullopt;
  }
  call.first_argument = std::strtoull(first.c_str(), nullptr, 16);
  return call;
}

std::optional<WriteCounts> write_counts(pid_t pid) {
  std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io"));
  WriteCounts counts;
  int found = 0;
  for (std::string name; io >> name;) {
    long long value = 0;
    io >> value;
    if (name == "syscw:") {
      counts.calls = value;
      ++found;
    } else if (name == "wchar:") {
      counts.bytes = value;
      ++found;
    }
  }
  if (found != 2) {
    return std::nullopt;
  }
  return counts;
}

}  // namespace e2e
