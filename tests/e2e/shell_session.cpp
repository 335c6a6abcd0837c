/*
 * Drives an interactive dash on a pseudo-terminal and runs the game under it as a job, so tests
 * can stop, resume and interrupt it as a user would. Helpers record the output size before typing
 * and then search only from that offset, so text from earlier commands can't satisfy a wait. SetUp
 * records the terminal modes that later checks compare against, and run_game must come before the
 * helpers that act on the game. Groups seen in the foreground are remembered so that TearDown can
 * kill what is left.
 */
#include "tests/e2e/shell_session.h"

#include <csignal>

#include "tests/e2e/proc_info.h"

namespace e2e {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kShellPrompt = "$ ";

}  // namespace

void ShellTest::SetUp() {
  // Unsetting ENV keeps dash from running a startup file, and PS1 fixes the prompt to the text
  // that kShellPrompt waits for.
  ASSERT_TRUE(session_.start("/usr/bin/env", {"-u", "ENV", "PS1=$ ", "/bin/dash", "-i"}))
      << session_.error();
  found_ = shell_modes();
  ASSERT_FALSE(found_.empty()) << "the shell did not report its modes; output:\n" << output();
}

void ShellTest::TearDown() {
  for (const pid_t game : games_) {
    // The pid of a game that has ended may belong to another process by now, so it is killed only
    // while it is still in the shell's session. SIGKILL also ends a stopped game.
    if (process_session(game) == session_.pid()) {
      kill(game, SIGKILL);
    }
  }
}

std::string ShellTest::shell_modes() {
  const std::size_t from = session_.output().size();
  // The split quotes keep the terminal's echo of this line from containing MODES=, so answer()
  // matches only what echo prints.
  if (!session_.type("echo \"M\"\"ODES=$(stty -g)\"\n")) {
    return "";
  }
  return answer("MODES=", from);
}

std::string ShellTest::answer(std::string_view marker, std::size_t from) {
  std::size_t at = std::string::npos;
  std::size_t end = std::string::npos;
  session_.wait_for(
      [&](const std::string& out) {
        at = out.find(marker, from);
        // A marker whose line end has not arrived yet keeps the wait going, so a value is never
        // returned cut short.
        end = at == std::string::npos ? at : out.find(kLineEnd, at);
        return end != std::string::npos;
      },
      10s);
  if (end == std::string::npos) {
    return "";
  }
  // With MODES= at 40 and the line end at 50, this takes 4 characters from 46. An empty value
  // looks the same to the caller as a timeout.
  return session_.output().substr(at + marker.size(), end - at - marker.size());
}

std::optional<std::string> ShellTest::command_output(std::string_view command) {
  // The marker printed after the command's own output ends it; spelled apart on the command
  // line, it matches only what echo prints.
  const std::size_t from = session_.output().size();
  const std::string line = std::string(command) + R"(; echo "D""ONE")";
  if (!session_.type(line + "\n")) {
    return std::nullopt;
  }
  const std::string done_line = std::string(kLineEnd) + "DONE" + std::string(kLineEnd);
  const std::string echoed = line + std::string(kLineEnd);
  // Waiting for the prompt after the marker means the shell is ready for the next command. The
  // marker must start a line, so output without a final line end runs into the timeout.
  if (!session_.wait_for(done_line, 10s, from) ||
      !session_.wait_for(kShellPrompt, 10s, session_.output().find(done_line, from))) {
    return std::nullopt;
  }
  const std::string& out = session_.output();
  const std::size_t echo_at = out.find(echoed, from);
  const std::size_t begin = echo_at == std::string::npos ? from : echo_at + echoed.size();
  // The line end before DONE stays in the result as the end of the output's last line. If the
  // command prints nothing, that line end is the echoed command's own, so begin equals end and the
  // result is empty.
  const std::size_t end = out.find(done_line, from) + kLineEnd.size();
  return begin <= end ? out.substr(begin, end - begin) : std::string();
}

void ShellTest::run_game() {
  const std::size_t from = session_.output().size();
  ASSERT_TRUE(session_.type(std::string(YUMBLE_BINARY) + "\n"));
  ASSERT_TRUE(session_.wait_for(kPrompt, 5s, from)) << "no prompt; output:\n" << output();
  // The shell has made the game's process group, led by the game, the foreground group.
  game_ = session_.foreground_group();
  ASSERT_GT(game_, 0) << "no foreground group";
  ASSERT_NE(game_, session_.pid()) << "the shell still has the terminal at the game's prompt";
  games_.push_back(game_);
}

void ShellTest::answer_prompt(std::string_view line) {
  const std::size_t from = session_.output().size();
  ASSERT_TRUE(session_.type(line));
  ASSERT_TRUE(wait_for_whole_passes(session_, 1, 15s, from)) << "after the answer";
}

std::size_t ShellTest::suspend() {
  const std::size_t from = session_.output().size();
  EXPECT_TRUE(session_.type("\x1a"));
  EXPECT_TRUE(session_.wait_for(kStopped, 5s, from)) << "the game did not stop; output:\n"
                                                     << output();
  return from;
}

// Cutting the output at until but not at its front keeps the passes' offsets valid in the full
// output.
std::optional<Pass> ShellTest::last_whole_pass(std::size_t from, std::size_t until) const {
  const std::vector<Pass> passes =
      whole_passes(std::string_view(session_.output()).substr(0, until), from);
  if (passes.empty()) {
    return std::nullopt;
  }
  return passes.back();
}

void ShellTest::expect_modes_as_found() {
  EXPECT_EQ(shell_modes(), found_);
  const std::optional<termios> now = session_.termios_now();
  ASSERT_TRUE(now);
  EXPECT_EQ(termios_difference(session_.termios_before(), *now), "");
}

std::size_t ShellTest::resume() {
  const std::size_t from = session_.output().size();
  EXPECT_TRUE(session_.type("fg\n"));
  return from;
}

bool ShellTest::wait_for_game_state(const std::function<bool(std::optional<char>)>& done,
                                    std::chrono::milliseconds timeout) {
  return session_.wait_for([&](const std::string&) { return done(process_state(game_)); }, timeout);
}

void ShellTest::interrupt_and_check(std::size_t from, std::string_view way_out) {
  const std::size_t pressed = session_.output().size();
  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_TRUE(session_.wait_for(way_out, 5s, pressed)) << "no way out after Ctrl-C:\n" << output();
  // This offset lies past the way out, so the cut made in left_after_whole_pass still holds the
  // whole sequence.
  const std::size_t left = session_.output().find(way_out, pressed) + way_out.size();
  EXPECT_TRUE(left_after_whole_pass(from, left, way_out));
  // Keys typed before the shell prompts again could still reach the game on its way out.
  ASSERT_TRUE(session_.wait_for(kShellPrompt, 5s, left)) << "no shell prompt after the game:\n"
                                                         << output();
  const std::size_t asked = session_.output().size();
  // The status must be asked for before shell_modes() runs, since its echo would replace $?. The
  // expected 130 is 128 plus 2, the number of SIGINT.
  ASSERT_TRUE(session_.type("echo \"S\"\"TATUS=$?\"\n"));
  EXPECT_EQ(answer("STATUS=", asked), "130");
  EXPECT_EQ(shell_modes(), found_);
  // This ends the shell, so a test can type nothing more in the session after this method.
  ASSERT_TRUE(session_.type("exit\n"));
  const std::optional<int> status = session_.wait_exit(5s);
  ASSERT_TRUE(status) << "the shell did not exit; output:\n" << output();
}

testing::AssertionResult ShellTest::left_after_whole_pass(std::size_t from,
                                                          std::size_t until,
                                                          std::string_view way_out) const {
  const std::string_view upto = std::string_view(session_.output()).substr(0, until);
  const testing::AssertionResult well_formed = passes_are_well_formed(upto, from);
  if (!well_formed) {
    return well_formed;
  }
  const std::vector<Pass> passes = split_passes(upto, from);
  if (passes.empty() || !passes.back().whole) {
    return testing::AssertionFailure() << "no whole pass before the way out:\n"
                                       << printable(upto.substr(from));
  }
  if (passes.back().after.substr(0, way_out.size()) != way_out) {
    return testing::AssertionFailure()
           << "the last pass is followed by \"" << printable(passes.back().after)
           << "\" instead of \"" << printable(way_out) << "\"";
  }
  return testing::AssertionSuccess();
}

}  // namespace e2e
