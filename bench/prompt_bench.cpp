// How fast the prompt reads its standard input: console::read_line on a pipe that a thread of
// the benchmark fills with long lines, as `head -c 1G /dev/zero | yumble` floods the prompt.
// Run through `make bench`; docs/performance.md records the figures.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "console/console.h"

namespace {

// Reads lines of state.range(0) bytes (the line end included) from standard input, made a
// pipe; all but the first longest_line + 1 bytes of each are read and dropped, as the prompt
// drops the rest of an overlong answer.
void read_line_from_a_pipe(benchmark::State& state) {
  const auto line_size = static_cast<std::size_t>(state.range(0));
  int ends[2];
  if (::pipe(ends) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  const int saved_input = ::dup(STDIN_FILENO);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The reader closes the pipe at the end: the last write fails instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::string line(line_size - 1, 'x');
    line += '\n';
    while (!stop.load()) {
      std::size_t sent = 0;
      while (sent < line.size()) {
        const ssize_t n = ::write(ends[1], line.data() + sent, line.size() - sent);
        if (n <= 0) {
          return;
        }
        sent += static_cast<std::size_t>(n);
      }
    }
  });

  // What an earlier case left read ahead goes first: the timed lines are all of this case.
  std::string line;
  const std::size_t kept = std::min(line_size - 1, console::longest_line + 1);
  while (console::read_line(line) && line.size() != kept) {
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    if (!console::read_line(line)) {
      state.SkipWithError("the input ended");
      break;
    }
    ++lines;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(lines * line_size));

  stop = true;
  ::dup2(saved_input, STDIN_FILENO);  // closes the read end: the writer's next write fails
  ::close(saved_input);
  writer.join();
  ::close(ends[1]);
}
BENCHMARK(read_line_from_a_pipe)
    ->Arg(2)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->ArgName("line_bytes")
    ->UseRealTime();

}  // namespace
