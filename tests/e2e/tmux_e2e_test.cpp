// Plays the real game in a tmux pane, a terminal that keeps a history of what scrolls off its
// screen, and checks that play adds nothing to that history and that the shell's screen comes
// back whole when the game ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 50ms;
constexpr std::string_view kPane = "yumble";
constexpr int kPaneWidth = 80;
constexpr int kPaneHeight = 30;
// The shell prints it; its command line spells it apart, so only the shell's output matches.
constexpr std::string_view kMarker = "MARKER";
constexpr std::string_view kEchoMarker = R"(echo "MAR""KER")";

struct Ran {
  bool started = false;  // the program could be run at all
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv (looked up on PATH) with no shell, and collects its output.
Ran run(const std::vector<std::string>& argv) {
  Ran ran;
  int out_pipe[2];
  int err_pipe[2];
  int exec_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(exec_pipe, O_CLOEXEC) != 0) {
    ran.err = std::string("pipe: ") + std::strerror(errno);
    return ran;
  }
  std::vector<std::string> storage = argv;
  std::vector<char*> pointers;
  pointers.reserve(storage.size() + 1);
  for (std::string& arg : storage) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  // A tmux started from a tmux pane would otherwise talk to that pane's server.
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TMUX=", 5) != 0) {
      environment.push_back(*entry);
    }
  }
  environment.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    execvpe(pointers[0], pointers.data(), environment.data());
    const int error = errno;
    (void)!write(exec_pipe[1], &error, sizeof error);
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(exec_pipe[1]);
  if (pid < 0) {
    ran.err = std::string("fork: ") + std::strerror(errno);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(exec_pipe[0]);
    return ran;
  }

  std::array<pollfd, 2> fds = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::array<std::string*, 2> into = {&ran.out, &ran.err};
  int open_fds = 2;
  const auto deadline = Clock::now() + 20s;
  while (open_fds > 0 && Clock::now() < deadline) {
    if (poll(fds.data(), fds.size(), 100) <= 0) {
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) {
      close(fd.fd);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ran.started = read(exec_pipe[0], &exec_error, sizeof exec_error) != sizeof exec_error;
  close(exec_pipe[0]);
  if (!ran.started) {
    ran.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(exec_error);
  }
  ran.status = status;
  return ran;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// A private tmux server with one pane of fixed size that runs a plain shell, the game's
// output logged as the pane gets it.
class TmuxTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = testing::TempDir() + "yumble-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr) << std::strerror(errno);
    dir_ = dir;
    socket_ = dir_ + "/socket";
    log_ = dir_ + "/pane.log";

    const Ran version = tmux({"-V"});
    ASSERT_TRUE(version.started && WIFEXITED(version.status) && WEXITSTATUS(version.status) == 0)
        << "this test needs tmux, which does not run here (" << version.err
        << "); Debian: apt-get install tmux";

    server_started_ = true;
    ASSERT_NO_FATAL_FAILURE(
        ok(tmux({"new-session", "-d", "-s", std::string(kPane), "-x", std::to_string(kPaneWidth),
                 "-y", std::to_string(kPaneHeight), "env", "-u", "ENV", "PS1=$ ", "/bin/sh"})));
    ASSERT_EQ(display("#{pane_width}x#{pane_height}"),
              std::to_string(kPaneWidth) + "x" + std::to_string(kPaneHeight));
    ASSERT_NO_FATAL_FAILURE(
        ok(tmux({"pipe-pane", "-o", "-t", std::string(kPane), "cat >> '" + log_ + "'"})));
  }

  void TearDown() override {
    if (server_started_) {
      tmux({"kill-server"});
    }
    if (!dir_.empty()) {
      std::remove(log_.c_str());
      std::remove(socket_.c_str());
      rmdir(dir_.c_str());
    }
  }

  Ran tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    return run(args);
  }

  static void ok(const Ran& ran) {
    ASSERT_TRUE(ran.started) << ran.err;
    ASSERT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0)
        << describe_wait_status(ran.status) << ": " << ran.err;
  }

  // A format of tmux's, such as #{history_size}, for the pane.
  std::string display(const std::string& format) const {
    const Ran ran = tmux({"display-message", "-p", "-t", std::string(kPane), format});
    std::string value = ran.out;
    while (!value.empty() && value.back() == '\n') {
      value.pop_back();
    }
    return value;
  }

  std::optional<int> history_size() const {
    const std::string value = display("#{history_size}");
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoi(value);
  }

  // The lines the pane shows now, trailing blanks cut.
  std::vector<std::string> screen() const { return lines_of(tmux({"capture-pane", "-p"}).out); }

  // Types text as it stands, then presses Enter.
  void type_line(const std::string& text) const {
    ASSERT_NO_FATAL_FAILURE(ok(tmux({"send-keys", "-t", std::string(kPane), "-l", text})));
    ASSERT_NO_FATAL_FAILURE(ok(tmux({"send-keys", "-t", std::string(kPane), "Enter"})));
  }

  // Everything the pane has been sent since the log was opened.
  std::string log() const {
    std::ifstream file(log_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // Polls done until it holds or timeout passes.
  static bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(kPoll);
    }
    return true;
  }

  bool screen_has_line(std::string_view wanted) const {
    const std::vector<std::string> lines = screen();
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  }

  std::string screen_text() const {
    std::string text;
    for (const std::string& line : screen()) {
      text += line + "\n";
    }
    return text;
  }

  std::string dir_;
  std::string socket_;
  std::string log_;
  bool server_started_ = false;
};

TEST_F(TmuxTest, PlayAddsNothingToTheHistoryAndTheShellsScreenComesBackAfterCtrlC) {
  ASSERT_TRUE(poll_until([&] { return screen_has_line("$"); }, 10s))
      << "no shell prompt in the pane:\n"
      << screen_text();
  ASSERT_NO_FATAL_FAILURE(type_line(std::string(kEchoMarker)));
  ASSERT_TRUE(poll_until([&] { return screen_has_line(kMarker); }, 10s)) << screen_text();

  ASSERT_NO_FATAL_FAILURE(type_line(YUMBLE_BINARY));
  const std::string prompt(kPrompt.substr(0, kPrompt.size() - 1));  // its blank is cut
  ASSERT_TRUE(poll_until([&] { return screen_has_line(prompt); }, 10s)) << screen_text();
  // The prompt is on the game's own screen, alone on it.
  EXPECT_EQ(display("#{alternate_on}"), "1");
  EXPECT_EQ(screen_has_line(kMarker), false) << screen_text();
  const std::optional<int> history_before = history_size();
  ASSERT_TRUE(history_before) << display("#{history_size}");

  ASSERT_NO_FATAL_FAILURE(type_line("2"));
  // Several seconds of play, counted in whole passes as the pane got them.
  constexpr std::size_t kPasses = 5;
  std::string sent;
  poll_until(
      [&] {
        sent = log();
        return whole_passes(sent).size() >= kPasses || !passes_are_well_formed(sent);
      },
      30s);
  ASSERT_TRUE(passes_are_well_formed(sent));
  ASSERT_GE(whole_passes(sent).size(), kPasses) << "whole passes that reached the pane:\n"
                                                << printable(sent);
  const std::string in_play = screen_text();
  EXPECT_NE(in_play.find(" =========="), std::string::npos) << "the pane does not show the maze:\n"
                                                            << in_play;
  // Each pass that erased the whole screen would have pushed a screenful into the history.
  const std::optional<int> history_in_play = history_size();
  ASSERT_TRUE(history_in_play);
  EXPECT_EQ(*history_in_play, *history_before)
      << "the history grew by " << *history_in_play - *history_before << " lines over "
      << whole_passes(sent).size() << " passes";

  ASSERT_NO_FATAL_FAILURE(ok(tmux({"send-keys", "-t", std::string(kPane), "C-c"})));
  // The game has gone once the shell prompts again after its last pass.
  ASSERT_TRUE(poll_until(
      [&] {
        sent = log();
        const std::size_t last_pass_end = sent.rfind(kPassEnd);
        return last_pass_end != std::string::npos &&
               sent.find("$ ", last_pass_end) != std::string::npos;
      },
      10s))
      << "no shell prompt after Ctrl-C:\n"
      << printable(sent);
  const std::vector<Pass> passes = split_passes(sent);
  ASSERT_FALSE(passes.empty());
  EXPECT_EQ(printable(passes.back().after.substr(0, kLeaveScreen.size())), printable(kLeaveScreen));
  // The pane shows the shell's screen as it was before the game, and nothing of it: not the
  // maze, not the prompt, not a colour of the game's.
  std::vector<std::string> after;
  ASSERT_TRUE(poll_until(
      [&] {
        after = screen();
        while (!after.empty() && after.back().empty()) {
          after.pop_back();
        }
        return !after.empty() && after.back() == "$";
      },
      10s))
      << screen_text();
  std::string shown;
  for (const std::string& line : after) {
    shown += line + "\n";
  }
  auto shows = [&](std::string_view line) {
    return std::find(after.begin(), after.end(), line) != after.end();
  };
  EXPECT_TRUE(shows(kMarker)) << "the shell's earlier output is gone:\n" << shown;
  EXPECT_EQ(shown.find(prompt), std::string::npos) << shown;
  EXPECT_EQ(shown.find("=="), std::string::npos) << "the maze stayed on the screen:\n" << shown;
  EXPECT_EQ(shown.find("Score:"), std::string::npos) << shown;
  EXPECT_EQ(display("#{alternate_on}"), "0");
  // With its attributes: the shell's screen shows none of the game's colours.
  const std::string attributed = tmux({"capture-pane", "-p", "-e", "-t", std::string(kPane)}).out;
  EXPECT_EQ(attributed.find("\x1b["), std::string::npos) << printable(attributed);
  EXPECT_EQ(history_size(), history_before) << "the history grew when the game ended";
}

TEST_F(TmuxTest, CtrlLRepairsTheScreenAfterAnotherProgramWroteOnIt) {
  ASSERT_TRUE(poll_until([&] { return screen_has_line("$"); }, 10s)) << screen_text();
  ASSERT_NO_FATAL_FAILURE(type_line(YUMBLE_BINARY));
  const std::string prompt(kPrompt.substr(0, kPrompt.size() - 1));  // its blank is cut
  ASSERT_TRUE(poll_until([&] { return screen_has_line(prompt); }, 10s)) << screen_text();
  // At difficulty 1 the ghosts creep inside their house for the first ticks and the player
  // stands at the bottom: no pass of the first seconds touches row 3.
  ASSERT_NO_FATAL_FAILURE(type_line("1"));
  std::string sent;
  ASSERT_TRUE(poll_until(
      [&] {
        sent = log();
        return whole_passes(sent).size() >= 2;
      },
      30s))
      << printable(sent);

  // Another program writes on the game's terminal, over row 3 of the maze.
  constexpr std::string_view kScrawl = "XXXXXXXX";
  {
    const std::string tty = display("#{pane_tty}");
    const int fd = open(tty.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << tty << ": " << std::strerror(errno);
    const std::string bytes = "\x1b[4;3H" + std::string(kScrawl);
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    close(fd);
    ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
  }
  const auto scrawled = [&] { return screen_text().find(kScrawl) != std::string::npos; };
  ASSERT_TRUE(poll_until(scrawled, 10s)) << screen_text();

  ASSERT_NO_FATAL_FAILURE(ok(tmux({"send-keys", "-t", std::string(kPane), "C-l"})));
  EXPECT_TRUE(poll_until([&] { return !scrawled(); }, 10s)) << "Ctrl-L left:\n" << screen_text();
  const std::vector<std::string> lines = screen();
  ASSERT_GT(lines.size(), 3u);
  std::string row3(maze[3]);
  row3.erase(row3.find_last_not_of(' ') + 1);
  EXPECT_EQ(lines[3], row3) << screen_text();
  ASSERT_NO_FATAL_FAILURE(ok(tmux({"send-keys", "-t", std::string(kPane), "C-c"})));
}

}  // namespace
}  // namespace e2e
