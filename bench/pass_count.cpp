// Runs passes of the main loop through the real director, as the game's loop wires it, with the
// bytes of each pass swallowed by the output writer seam instead of written: no system call, no
// terminal. bench/count-pass runs it under callgrind and divides the instructions counted inside
// director::on_wake by the passes, so that the cost of a pass is a count, not a time.
//
// Usage: yumble_pass_count [passes] [difficulty]   (default 2000 passes at difficulty 1)
// Prints the passes run, the passes whose screen was a whole one, the bytes written and a
// checksum of them, so that two builds can be shown to write the same bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "game/director.h"
#include "game/pass.h"
#include "game/screen.h"
#include "input/keyboard.h"
#include "movers/movers.h"
#include "state/state.h"

namespace {

std::uint64_t bytes_written = 0;
std::uint64_t checksum = 1469598103934665603ull;  // FNV-1a over every byte written
std::uint64_t whole_screens = 0;

std::ptrdiff_t swallow(const char* bytes, std::size_t size) {
  const std::string_view text(bytes, size);
  if (text.rfind("\x1b[H", 0) == 0) {
    ++whole_screens;
  }
  for (const char c : text) {
    checksum = (checksum ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  bytes_written += size;
  return static_cast<std::ptrdiff_t>(size);
}

// The player steered a new way each pass, as a player at the keys would.
constexpr direction steering[] = {left, up, right, down};

}  // namespace

int main(int argc, char** argv) {
  const long passes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  const long chosen = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
  if (passes < 1 || chosen < 1 || chosen > 4) {
    std::fprintf(stderr, "usage: %s [passes] [difficulty 1-4]\n", argv[0]);
    return 2;
  }
  difficulty = static_cast<std::int32_t>(chosen);
  console::seed_random(12345);
  restart_game();
  console::set_output_writer(swallow);

  // The hooks of game/loop.cpp, on a terminal of 80 columns and 24 rows.
  director decide(draw_answered_prompt("Enter difficulty(1-4): ", "1"),
                  {[] {
                     return std::optional<screen_size>(screen_size{80, 24});
                   },
                   [](const screen& s) { (void)console::show(s.lines); },
                   [](const std::function<void()>& what) {
                     const std::lock_guard<std::mutex> hold(game_lock);
                     what();
                   },
                   [] { return alive.load(); }, run_pass_under_lock, draw_without_tick});
  // The answered prompt on the terminal, as the game leaves it before its first pass.
  (void)console::show(draw_answered_prompt("Enter difficulty(1-4): ", "1").lines);

  long losses = 0;
  for (long i = 0; i < passes; ++i) {
    if (!alive && lose_screen_shown) {
      // A key after the lose screen: the next game, outside the counted pass.
      restart_game();
      ++losses;
    }
    player.dir = steering[i % 4];
    const std::chrono::nanoseconds no_wait_left(0);
    (void)decide.on_wake(console::wake::time_up, no_wait_left);
  }
  std::printf(
      "passes %ld, difficulty %ld, whole screens %llu, games lost %ld, bytes %llu,"
      " checksum %016llx\n",
      passes, chosen, static_cast<unsigned long long>(whole_screens), losses,
      static_cast<unsigned long long>(bytes_written), static_cast<unsigned long long>(checksum));
  return 0;
}
