// What a pass and a key cost in system calls, counted under strace -f: a pass on the main thread
// is its wait, one look at the terminal's foreground and its write (without signalfd the wait
// wakes every 50 ms, and each of its rounds looks at the pending signals once), and a key on the
// keyboard thread is the poll that sees it and the read that takes it. Counts, not times: a busy
// machine slows the game under strace, but adds no call to a pass. Skipped where strace is
// missing or may not trace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"

#ifndef YUMBLE_SIGNALFD
#define YUMBLE_SIGNALFD 0
#endif

namespace e2e {
namespace {

using namespace std::chrono_literals;

// One call of strace's log: the thread that made it, its name, and the rest of its line.
struct call {
  long thread;
  std::string name;
  std::string line;
};

// The calls in the log, in order, as far as the first signal delivered to the game (the
// SIGTERM that ends it). A call that another thread's call cut in two is counted where it
// began.
std::vector<call> read_calls(const std::string& path) {
  std::vector<call> calls;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    long thread = 0;
    std::string rest;
    if (!(fields >> thread) || !std::getline(fields >> std::ws, rest)) {
      continue;
    }
    if (rest.rfind("---", 0) == 0) {
      break;
    }
    const std::size_t open = rest.find('(');
    if (rest.rfind("<...", 0) == 0 || rest.rfind("+++", 0) == 0 || open == std::string::npos) {
      continue;
    }
    calls.push_back({thread, rest.substr(0, open), rest});
  }
  return calls;
}

std::string names(const std::vector<call>& calls) {
  std::string out;
  for (const call& c : calls) {
    out += (out.empty() ? "" : ", ") + c.name;
  }
  return out;
}

std::optional<std::string> find_strace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (access(path, X_OK) == 0) {
      return std::string(path);
    }
  }
  return std::nullopt;
}

// Whether strace may trace here (a container may forbid it): it traces /bin/true, run directly.
bool strace_may_trace(const std::string& strace) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execl(strace.c_str(), strace.c_str(), "-f", "-o", "/dev/null", "/bin/true",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Whether the game is built with a sanitizer, whose runtime makes system calls of its own on the
// game's threads (its maps, pipes and reports): the count is then not the game's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The futex calls of the game's lock, which the two threads contend for only when a key comes
// while a pass runs, are the lock's, not the wait's or the key's.
bool counted(const call& c) {
  return c.name != "futex";
}

TEST(SystemCallsTest, APassCostsTheWaitOneLookAtTheForegroundAndTheWriteAndAKeyTwoCalls) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's runtime makes system calls of its own";
  }
  const std::optional<std::string> strace = find_strace();
  if (!strace) {
    GTEST_SKIP() << "strace not found";
  }
  if (!strace_may_trace(*strace)) {
    GTEST_SKIP() << "strace may not trace here";
  }
  char dir_template[] = "/tmp/yumble-calls-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string log = std::string(dir_template) + "/game.strace";

  PtySession session;
  ASSERT_TRUE(session.start(*strace, {"-f", "-qq", "-o", log, YUMBLE_BINARY})) << session.error();
  ASSERT_TRUE(session.wait_for(kPrompt, 30s)) << "no prompt";
  ASSERT_TRUE(session.type("1\r"));
  // Five passes or so, and a Left now and then in between.
  constexpr int keys = 6;
  session.pump(1500ms);
  for (int i = 0; i < keys; ++i) {
    ASSERT_TRUE(session.type("\x1b[D"));
    session.pump(600ms);
  }

  // The game is strace's child; strace ends as it does.
  std::ifstream children("/proc/" + std::to_string(session.pid()) + "/task/" +
                         std::to_string(session.pid()) + "/children");
  long game = 0;
  ASSERT_TRUE(children >> game) << "the game under strace is gone";
  ASSERT_EQ(kill(static_cast<pid_t>(game), SIGTERM), 0);
  ASSERT_TRUE(session.wait_exit(30s)) << "strace did not end with the game";

  const std::vector<call> calls = read_calls(log);
  std::remove(log.c_str());
  rmdir(dir_template);
  ASSERT_FALSE(calls.empty()) << "strace logged nothing";
  // The game's main thread has the process's id, the first one in the log.
  const long main_thread = calls.front().thread;

  // The main thread's passes: from the write of the first frame on, each pass is the calls up
  // to and including its write. The lose screen's pass also drops the keys typed (an ioctl to
  // flush them, after one more look at the foreground); at difficulty 1 a catch in these few
  // seconds is rare, and such a pass is left out.
  std::vector<std::vector<call>> passes;
  std::vector<call> pass;
  bool playing = false;
  bool keyboard_started = false;
  long keyboard = 0;
  std::vector<call> keyboard_calls;
  for (const call& c : calls) {
    if (c.thread != main_thread) {
      if (keyboard == 0 && keyboard_started) {
        keyboard = c.thread;
      }
      // From its first wait for a key on.
      if (c.thread == keyboard && counted(c) && (!keyboard_calls.empty() || c.name == "poll")) {
        keyboard_calls.push_back(c);
      }
      continue;
    }
    if (c.name.rfind("clone", 0) == 0) {
      keyboard_started = true;
      continue;
    }
    if (!keyboard_started || !counted(c)) {
      continue;
    }
    if (!playing) {
      playing = c.name == "write";
      continue;
    }
    pass.push_back(c);
    if (c.name == "write") {
      bool drops_keys = false;
      for (const call& p : pass) {
        drops_keys = drops_keys || p.line.find("TCFLSH") != std::string::npos;
      }
      if (!drops_keys) {
        passes.push_back(pass);
      }
      pass.clear();
    }
  }
  ASSERT_GE(passes.size(), 3U) << "too few passes under strace to count";
  for (const std::vector<call>& p : passes) {
    std::map<std::string, int> of;
    for (const call& c : p) {
      ++of[c.name];
    }
    SCOPED_TRACE("a pass of " + std::to_string(p.size()) + " calls: " + names(p));
    EXPECT_EQ(of["write"], 1);
    EXPECT_EQ(of["ioctl"], 1) << "one look at the foreground";
    EXPECT_GE(of["poll"], 1);
    if (YUMBLE_SIGNALFD) {
      EXPECT_LE(p.size(), 3U);
    } else {
      // Every 50 ms round of the wait looks at the pending signals, and at nothing else.
      EXPECT_EQ(of["rt_sigpending"], of["poll"]);
      EXPECT_EQ(p.size(), 2U + 2U * static_cast<std::size_t>(of["poll"]));
    }
  }

  // The keyboard thread's calls: a poll that sees each key and a read that takes it, and the
  // poll it waits in at the end.
  ASSERT_NE(keyboard, 0) << "no keyboard thread in the log";
  int reads = 0;
  for (const call& c : keyboard_calls) {
    reads += c.name == "read" ? 1 : 0;
  }
  EXPECT_GE(reads, 1) << names(keyboard_calls);
  EXPECT_LE(keyboard_calls.size(), 2U * keys + 1U) << names(keyboard_calls);
}

}  // namespace
}  // namespace e2e
