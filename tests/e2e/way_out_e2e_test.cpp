// Ends the real game in the ways a person or the system ends it (keys, signals, a hang-up, an
// output that fails or is piped away, an input with nothing to give) and checks that the
// terminal is left as the game found it, with the game's screen given back after its last pass.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/game_screen.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/terminal_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// On a pipe the game's lines end in a bare "\n".
constexpr std::string_view kPipeLineEnd = "\n";
constexpr std::string_view kPipeResetLine = "\x1b[0m\n";

// Reads the game's piped output into piped until `passes` passes are whole, failing at once
// on a pass that is laid out wrongly.
testing::AssertionResult read_whole_passes(const Pipe& pipe,
                                           std::string& piped,
                                           std::size_t passes) {
  pipe.read_until(
      piped,
      [&](const std::string& out) {
        return whole_passes(out, 0, kPipeLineEnd).size() >= passes ||
               !passes_are_well_formed(out, 0, false, kPipeLineEnd);
      },
      std::chrono::seconds(passes) + 10s);
  const testing::AssertionResult well_formed =
      passes_are_well_formed(piped, 0, false, kPipeLineEnd);
  if (!well_formed) {
    return well_formed;
  }
  if (whole_passes(piped, 0, kPipeLineEnd).size() < passes) {
    return testing::AssertionFailure() << "fewer than " << passes << " whole passes came:\n"
                                       << printable(piped);
  }
  return testing::AssertionSuccess();
}

TEST_P(WayOutTest, PutsTheTerminalBackAndLeavesTheGamesScreenAfterItsLastPass) {
  const WayOut& param = GetParam();
  // For the hang-up the keyboard is a terminal of its own, so that the game's screen, this
  // session's terminal, outlives it and shows what the game writes on its way out.
  Descriptor keyboard;
  Descriptor keyboard_slave;
  if (param.how == WayOut::hang_up) {
    ASSERT_EQ(openpty(&keyboard.fd, &keyboard_slave.fd, nullptr, nullptr, nullptr), 0);
    session_.redirect(STDIN_FILENO, keyboard_slave.fd);
  }
  ASSERT_NO_FATAL_FAILURE(launch());
  keyboard_slave.close_now();
  if (param.in_play && param.how == WayOut::hang_up) {
    const std::size_t from = session_.output().size();
    ASSERT_EQ(write(keyboard.fd, "3\r", 2), 2);
    ASSERT_NO_FATAL_FAILURE(wait_for_passes(1, from));
  } else if (param.in_play) {
    ASSERT_NO_FATAL_FAILURE(play("3\r"));
  }

  // Each way out comes just after a whole pass, so the next pass is a second away: Ctrl-C and
  // its kin also drop what the terminal holds unread, which could otherwise cut a pass short.
  switch (param.how) {
    case WayOut::typed:
      ASSERT_TRUE(session_.type(param.key));
      break;
    case WayOut::sent:
      ASSERT_TRUE(session_.send_signal(param.sig)) << session_.error();
      break;
    case WayOut::hang_up:
      keyboard.close_now();
      break;
  }
  if (param.sig != 0) {
    ASSERT_NO_FATAL_FAILURE(expect_end(5s, param.name, died_of, param.sig));
  } else {
    ASSERT_NO_FATAL_FAILURE(expect_end(5s, param.name, exited_with, 1));
  }

  const std::string& out = session_.output();
  if (param.in_play) {
    EXPECT_TRUE(ends_with_way_out(out, kLeaveScreen)) << output();
  } else {
    // The prompt is on the game's screen: no pass came, and only the way out from that screen
    // follows the prompt (after the terminal's echo of the key, which may come first).
    EXPECT_EQ(out.find(kPassStart, kTakeScreen.size()), std::string::npos) << output();
    std::string after_prompt = out.substr(out.rfind(kPrompt) + kPrompt.size());
    for (std::size_t at = after_prompt.find("^C"); at != std::string::npos;
         at = after_prompt.find("^C")) {
      after_prompt.erase(at, 2);
    }
    EXPECT_EQ(printable(after_prompt), printable(kLeaveScreen));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    WayOutTest,
    testing::Values(WayOut{{"CtrlC"}, WayOut::typed, "\x03", SIGINT, true},
                    WayOut{{"CtrlBackslash"}, WayOut::typed, "\x1c", SIGQUIT, true},
                    WayOut{{"Sigterm"}, WayOut::sent, "", SIGTERM, true},
                    WayOut{{"Sighup"}, WayOut::sent, "", SIGHUP, true},
                    WayOut{{"Sigsegv"}, WayOut::sent, "", SIGSEGV, true},
                    WayOut{{"KeyboardHangsUp"}, WayOut::hang_up, "", 0, true},
                    WayOut{{"CtrlCAtThePrompt"}, WayOut::typed, "\x03", SIGINT, false}),
    testing::PrintToStringParamName());

struct Hangup : NamedCase {
  bool in_play;
  // With SIGHUP blocked only the terminal's failing reads and writes tell the game it is gone;
  // with the output piped as well, only the failing reads.
  bool sighup_blocked;
  bool output_piped;
};

class HangupTest : public TerminalTest, public testing::WithParamInterface<Hangup> {};

TEST_P(HangupTest, ClosingTheTerminalEndsTheGameAtOnce) {
  const Hangup& param = GetParam();
  if (param.sighup_blocked) {
    session_.block_in_child(SIGHUP);
  }
  Pipe pipe;
  if (!param.output_piped) {
    ASSERT_NO_FATAL_FAILURE(launch());
    if (param.in_play) {
      ASSERT_NO_FATAL_FAILURE(play("2\r"));
    }
  } else {
    std::string piped;
    ASSERT_NO_FATAL_FAILURE(launch_into(pipe, piped));
    if (param.in_play) {
      ASSERT_TRUE(session_.type("2\r"));
      ASSERT_TRUE(read_whole_passes(pipe, piped, 1));
    }
  }
  session_.close_master();
  const std::optional<int> status = session_.wait_exit(5s);
  ASSERT_TRUE(status) << "still running 5 s after the terminal went away";
  if (param.sighup_blocked) {
    EXPECT_TRUE(exited_with(*status, 1)) << describe_wait_status(*status);
  } else {
    EXPECT_TRUE(exited_with(*status, 1) || died_of(*status, SIGHUP))
        << describe_wait_status(*status);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments,
    HangupTest,
    testing::Values(Hangup{{"AtThePromptWithSighupBlocked"}, false, true, false},
                    Hangup{{"InPlay"}, true, false, false},
                    Hangup{{"InPlayWithSighupBlocked"}, true, true, false},
                    Hangup{{"InPlayWithSighupBlockedAndOutputPiped"}, true, true, true}),
    testing::PrintToStringParamName());

// Standard output that takes nothing: the game must end with status 1 instead of writing on.
struct DeadOutput : NamedCase {
  enum { closed, broken_pipe, full_disk } kind;
};

class DeadOutputTest : public TerminalTest, public testing::WithParamInterface<DeadOutput> {};

TEST_P(DeadOutputTest, EndsWithStatusOneAndLeavesTheTerminalAlone) {
  Pipe pipe;
  int full = -1;
  switch (GetParam().kind) {
    case DeadOutput::closed:
      session_.redirect(STDOUT_FILENO, PtySession::kClosed);
      break;
    case DeadOutput::broken_pipe:
      ASSERT_GE(pipe.write_end, 0);
      pipe.close_read();
      session_.redirect(STDOUT_FILENO, pipe.write_end);
      break;
    case DeadOutput::full_disk:
      full = open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(full, 0);
      session_.redirect(STDOUT_FILENO, full);
      break;
  }
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  pipe.close_write();
  if (full >= 0) {
    close(full);
  }
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "its output failed", exited_with, 1));
  // Standard error is the terminal: nothing may be reported there either.
  EXPECT_EQ(session_.output(), "") << output();
}

INSTANTIATE_TEST_SUITE_P(Outputs,
                         DeadOutputTest,
                         testing::Values(DeadOutput{{"Closed"}, DeadOutput::closed},
                                         DeadOutput{{"BrokenPipe"}, DeadOutput::broken_pipe},
                                         DeadOutput{{"FullDisk"}, DeadOutput::full_disk}),
                         testing::PrintToStringParamName());

TEST_F(TerminalTest, OutputPipeBreakingInPlayEndsWithStatusOneAndRawModeUndone) {
  Pipe pipe;
  std::string piped;
  ASSERT_NO_FATAL_FAILURE(launch_into(pipe, piped));
  ASSERT_TRUE(session_.type("2\r"));
  ASSERT_TRUE(read_whole_passes(pipe, piped, 1));
  const std::optional<termios> playing = session_.termios_now();
  ASSERT_TRUE(playing);
  ASSERT_TRUE(is_raw(*playing));

  pipe.close_read();
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "its output pipe broke", exited_with, 1));
  // The terminal shows only the echo of the answer: no error, no frame.
  EXPECT_EQ(session_.output(), "2\r\n") << output();
}

TEST_F(TerminalTest, OutputPipedNeverTakesTheScreenAndEndsOnTheResetLine) {
  Pipe pipe;
  std::string piped;
  ASSERT_NO_FATAL_FAILURE(launch_into(pipe, piped));
  ASSERT_TRUE(session_.type("2\r"));
  ASSERT_TRUE(read_whole_passes(pipe, piped, 2));

  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_TRUE(pipe.read_to_end(piped, 5s)) << "the output pipe stayed open:\n" << printable(piped);
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));
  // A pipe has no screen to take: no alternate screen, and nothing that erases the screen.
  EXPECT_EQ(piped.find(kScreenSwitch), std::string::npos) << printable(piped);
  EXPECT_EQ(piped.find(kEraseScreen), std::string::npos) << printable(piped);
  EXPECT_TRUE(ends_with_way_out(piped, kPipeResetLine, kPipeLineEnd));
  EXPECT_EQ(session_.output(), "2\r\n") << output();
}

// Standard input that has nothing to give at the prompt.
struct EmptyInput : NamedCase {
  enum { dev_null, closed } kind;
};

class EmptyInputTest : public TerminalTest, public testing::WithParamInterface<EmptyInput> {};

TEST_P(EmptyInputTest, EndsAtThePromptWithStatusOneAndOnlyTheReset) {
  int null = -1;
  if (GetParam().kind == EmptyInput::dev_null) {
    null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    session_.redirect(STDIN_FILENO, null);
  } else {
    session_.redirect(STDIN_FILENO, PtySession::kClosed);
  }
  ASSERT_TRUE(session_.start(YUMBLE_BINARY)) << session_.error();
  if (null >= 0) {
    close(null);
  }
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "its input ended", exited_with, 1));
  EXPECT_EQ(session_.output(),
            std::string(kTakeScreen) + std::string(kPrompt) + std::string(kLeaveScreen))
      << output();
}

INSTANTIATE_TEST_SUITE_P(Inputs,
                         EmptyInputTest,
                         testing::Values(EmptyInput{{"DevNull"}, EmptyInput::dev_null},
                                         EmptyInput{{"Closed"}, EmptyInput::closed}),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
