// Starts the real game on a terminal that another program left in modes unfit for the prompt or
// for play (stty raw, no output processing, no signal keys, no echo, carriage returns ignored)
// and checks that the game sets what it needs whatever it found, and gives the found modes back
// exactly.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "game/screen.h"
#include "maze/maze.h"
#include "tests/common/board_reading.h"
#include "tests/e2e/game_screen.h"
#include "tests/e2e/proc_info.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/screen_model.h"
#include "tests/e2e/terminal_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The modes a terminal was left in before the game started: its usual ones, changed.
struct FoundModes : NamedCase {
  void (*change)(termios&);
};

class TerminalModesTest : public TerminalTest, public testing::WithParamInterface<FoundModes> {};

constexpr int kScreenRows = 24;
constexpr int kScreenCols = 80;
// A key that steers nothing and that no frame shows: its echo would stand out.
constexpr std::string_view kIdleKey = "z";

// Whether a row of the screen shows maze row r where the maze stands: every cell as the maze has
// it, but for a ghost, which the first tick may have moved onto any cell that is no wall, and
// nothing right of the maze.
bool shows_maze_row(const std::string& line, int r) {
  const std::string_view want = maze[static_cast<std::size_t>(r)];
  if (line.size() < want.size() || line.find_first_not_of(' ', want.size()) != std::string::npos) {
    return false;
  }
  for (std::size_t c = 0; c < want.size(); ++c) {
    if (line[c] != want[c] && (!is_ghost_glyph(line[c]) || want[c] == wall)) {
      return false;
    }
  }
  return true;
}

// Whether every bit of `bits` is set in `word`.
bool all_set(tcflag_t word, tcflag_t bits) {
  return (word & bits) == bits;
}

TEST_P(TerminalModesTest, PromptsAndPlaysAsOnAUsualTerminalAndGivesTheFoundModesBack) {
  session_.change_modes_at_start(GetParam().change);
  ASSERT_NO_FATAL_FAILURE(launch());

  // At the prompt: a line with echo, which a carriage return ends, and output processing.
  const std::optional<termios> at_prompt = session_.termios_now();
  ASSERT_TRUE(at_prompt);
  EXPECT_TRUE(all_set(at_prompt->c_lflag, ICANON | ECHO | ISIG) &&
              all_set(at_prompt->c_iflag, ICRNL) && (at_prompt->c_iflag & (IGNCR | INLCR)) == 0 &&
              all_set(at_prompt->c_oflag, OPOST | ONLCR))
      << "at the prompt: " << termios_difference(session_.termios_before(), *at_prompt);

  // The Enter key sends a carriage return. The person sees the answer and a fresh line.
  const std::size_t answered_at = session_.output().size();
  ASSERT_TRUE(session_.type("3\r"));
  const auto first_frame_drawn = [&](const std::string& out) {
    return out.find(kPassEnd, answered_at) != std::string::npos;
  };
  ASSERT_TRUE(session_.wait_for(first_frame_drawn, 10s))
      << "no frame after the answer came with a carriage return; output:\n"
      << output();
  const std::string& out = session_.output();
  EXPECT_EQ(printable(out.substr(answered_at, 3)), printable("3\r\n"))
      << "the terminal did not echo the answer on its line";

  // Every row of the first frame starts at column 0: without output processing each line end
  // would only move down, and the rows would climb across the screen like stairs.
  const std::size_t frame_end = out.find(kPassEnd, answered_at) + kPassEnd.size();
  ScreenModel screen(kScreenRows, kScreenCols);
  screen.feed(std::string_view(out).substr(0, frame_end));
  for (int r = 0; r < kRows; ++r) {
    EXPECT_TRUE(shows_maze_row(screen.line(r), r))
        << "row " << r << " shows \"" << screen.line(r) << "\" instead of \"" << maze[r] << "\"";
  }
  const std::optional<board_reading::number_read> score =
      board_reading::number_after(screen.trimmed_line(kRows), score_label);
  ASSERT_TRUE(score) << "the score line reads \"" << screen.trimmed_line(kRows) << "\"";
  EXPECT_EQ(score->value, 0);
  EXPECT_TRUE(screen.unknown().empty()) << printable(screen.unknown().front());

  // In play the keys come one at a time and unechoed, the signal keys still work.
  const std::optional<termios> in_play = session_.termios_now();
  ASSERT_TRUE(in_play);
  EXPECT_TRUE(is_raw(*in_play)) << "in play: "
                                << termios_difference(session_.termios_before(), *in_play);
  const std::size_t key_at = session_.output().size();
  ASSERT_TRUE(session_.type(kIdleKey));
  // The terminal echoes as the key comes; a second and a half leaves a loaded machine ample time.
  EXPECT_FALSE(session_.wait_for(kIdleKey, 1500ms, key_at))
      << "the key was echoed in play:\n"
      << printable(session_.output().substr(key_at));

  const std::size_t interrupted_at = session_.output().size();
  ASSERT_TRUE(session_.type("\x03"));
  ASSERT_NO_FATAL_FAILURE(expect_end(5s, "Ctrl-C", died_of, SIGINT));
  // The game's screen is given back, whatever the found modes do to the bytes that do it.
  EXPECT_NE(session_.output().find(std::string(kScreenSwitch) + "l", interrupted_at),
            std::string::npos)
      << output();
}

// As stty raw leaves a terminal: no line editing, no signal keys, no echo, no output
// processing, no carriage return made a line end, no flow control; keys one at a time.
void stty_raw(termios& modes) {
  cfmakeraw(&modes);
}
void no_output_processing(termios& modes) {
  modes.c_oflag &= ~tcflag_t{OPOST};
}
void no_signal_keys(termios& modes) {
  modes.c_lflag &= ~tcflag_t{ISIG};
}
void no_echo(termios& modes) {
  modes.c_lflag &= ~tcflag_t{ECHO};
}
// Carriage returns dropped as they come: the Enter key would never end the answer.
void carriage_returns_ignored(termios& modes) {
  modes.c_iflag |= IGNCR;
}

INSTANTIATE_TEST_SUITE_P(LeftBehind,
                         TerminalModesTest,
                         testing::Values(FoundModes{{"SttyRaw"}, stty_raw},
                                         FoundModes{{"NoOutputProcessing"}, no_output_processing},
                                         FoundModes{{"NoSignalKeys"}, no_signal_keys},
                                         FoundModes{{"NoEcho"}, no_echo},
                                         FoundModes{{"CarriageReturnsIgnored"},
                                                    carriage_returns_ignored}),
                         testing::PrintToStringParamName());

// A signal key as another program left it (stty intr undef, stty intr ^X), and what the keys do
// in play: `dead_key` delivers nothing, `key` delivers `sig` (SIGTSTP: the game stops).
struct SignalKeys : NamedCase {
  void (*change)(termios&);
  std::string_view dead_key;
  std::string_view key;
  int sig;
};

class SignalKeysTest : public TerminalTest, public testing::WithParamInterface<SignalKeys> {};

TEST_P(SignalKeysTest, AnUndefinedSignalKeyWorksInPlayAndARemappedOneStaysTheUsers) {
  const SignalKeys& keys = GetParam();
  session_.change_modes_at_start(keys.change);
  // In a group of its own, which Ctrl-Z's default action stops.
  session_.run_in_foreground_group();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(play("1\r"));

  if (!keys.dead_key.empty()) {
    const std::size_t typed_at = session_.output().size();
    ASSERT_TRUE(session_.type(keys.dead_key));
    // Two passes after the key, the game still plays: the key delivered no signal.
    ASSERT_NO_FATAL_FAILURE(wait_for_passes(2, typed_at));
    ASSERT_TRUE(session_.running());
  }

  ASSERT_TRUE(session_.type(keys.key));
  if (keys.sig != SIGTSTP) {
    ASSERT_NO_FATAL_FAILURE(expect_end(10s, printable(keys.key), died_of, keys.sig));
    return;
  }
  const bool stopped = session_.wait_for(
      [&](const std::string&) { return process_state(session_.pid()) == 'T'; }, 10s);
  const std::optional<termios> while_stopped = session_.termios_now();
  // Ended either way, so that a game that failed to stop does not outlive the test.
  ASSERT_TRUE(session_.send_signal(SIGTERM));
  ASSERT_TRUE(session_.send_signal(SIGCONT));
  ASSERT_TRUE(stopped) << "Ctrl-Z did not stop the game; output:\n" << output();
  ASSERT_TRUE(while_stopped);
  EXPECT_EQ(termios_difference(session_.termios_before(), *while_stopped), "")
      << "the shell does not get the modes it left while the game is stopped";
  ASSERT_NO_FATAL_FAILURE(expect_end(10s, "SIGTERM", died_of, SIGTERM));
}

constexpr cc_t kUndefined = _POSIX_VDISABLE;
constexpr cc_t control(char c) {
  return static_cast<cc_t>(c & 0x1f);
}

void intr_undefined(termios& modes) {
  modes.c_cc[VINTR] = kUndefined;
}
void quit_undefined(termios& modes) {
  modes.c_cc[VQUIT] = kUndefined;
}
void susp_undefined(termios& modes) {
  modes.c_cc[VSUSP] = kUndefined;
}
void intr_on_ctrl_x(termios& modes) {
  modes.c_cc[VINTR] = control('X');
}
// Ctrl-C taken for quit: the undefined interrupt cannot have it.
void intr_undefined_quit_on_ctrl_c(termios& modes) {
  modes.c_cc[VINTR] = kUndefined;
  modes.c_cc[VQUIT] = control('C');
}

INSTANTIATE_TEST_SUITE_P(
    LeftBehind,
    SignalKeysTest,
    testing::Values(SignalKeys{{"IntrUndefined"}, intr_undefined, "", "\x03", SIGINT},
                    SignalKeys{{"QuitUndefined"}, quit_undefined, "", "\x1c", SIGQUIT},
                    SignalKeys{{"SuspUndefined"}, susp_undefined, "", "\x1a", SIGTSTP},
                    SignalKeys{{"IntrOnCtrlX"}, intr_on_ctrl_x, "\x03", "\x18", SIGINT},
                    SignalKeys{{"IntrUndefinedQuitOnCtrlC"},
                               intr_undefined_quit_on_ctrl_c,
                               "",
                               "\x03",
                               SIGQUIT}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
