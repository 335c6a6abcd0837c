// What one pass of the main loop and the key decoder cost, measured with Google Benchmark.
// Run through `make bench`; docs/performance.md records the figures and how to read them.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"
#include "game/pass.h"
#include "game/screen.h"
#include "input/keyboard.h"
#include "movers/movers.h"
#include "state/state.h"

namespace {

// A fixed seed, so every run plays the same games.
constexpr std::uint32_t bench_seed = 20240601;

// The player is steered each tick in this order, as a person pressing a key every second would.
constexpr direction steering[] = {left, up, right, down};

void start_game(int chosen_difficulty) {
  console::seed_random(bench_seed);
  difficulty = chosen_difficulty;
  restart_game();
}

// Counts what the console layer would write, without writing it.
std::int64_t bytes_written = 0;
std::ptrdiff_t count_output(const char* /*bytes*/, std::size_t size) {
  bytes_written += static_cast<std::int64_t>(size);
  return static_cast<std::ptrdiff_t>(size);
}

// A pass as the main loop makes it: the lock, tick and the frame as lines, and the bytes that
// bring the terminal from the frame before to it (only what changed). A lost game is
// restarted outside the timed region, as a key press would do it.
void run_pass_at_difficulty(benchmark::State& state) {
  start_game(static_cast<int>(state.range(0)));
  const console::output_writer previous = console::set_output_writer(count_output);
  console::show(run_pass().lines);  // the first screen, whole: the console knows no other yet
  bytes_written = 0;
  std::int64_t losses = 0;
  std::size_t turn = 0;
  for (auto _ : state) {
    if (!alive) {
      state.PauseTiming();
      restart_game();
      ++losses;
      state.ResumeTiming();
    }
    player.dir = steering[turn++ % 4];
    const screen drawn = run_pass();
    console::show(drawn.lines);
    benchmark::DoNotOptimize(drawn.lines.data());
  }
  console::set_output_writer(previous);
  state.counters["bytes_per_pass"] =
      benchmark::Counter(static_cast<double>(bytes_written), benchmark::Counter::kAvgIterations);
  state.counters["losses_per_tick"] =
      benchmark::Counter(static_cast<double>(losses), benchmark::Counter::kAvgIterations);
}
BENCHMARK(run_pass_at_difficulty)->DenseRange(1, 4)->ArgName("difficulty");

// tick alone: what the pass costs without drawing, the bytes and the lock.
void tick_alone(benchmark::State& state) {
  start_game(static_cast<int>(state.range(0)));
  std::size_t turn = 0;
  for (auto _ : state) {
    if (!alive) {
      state.PauseTiming();
      restart_game();
      state.ResumeTiming();
    }
    player.dir = steering[turn++ % 4];
    tick();
    benchmark::DoNotOptimize(board.data());
  }
}
BENCHMARK(tick_alone)->DenseRange(1, 4)->ArgName("difficulty");

// cppcheck-suppress constParameterCallback ; the benchmark library passes a mutable State
void draw_frame_alone(benchmark::State& state) {
  start_game(1);
  for (auto _ : state) {
    const screen drawn = draw_frame();
    benchmark::DoNotOptimize(drawn.lines.data());
  }
}
BENCHMARK(draw_frame_alone);

// A deterministic pseudo-random stream of what a keyboard and a noisy line send: both spellings
// of the arrows, letters, F-keys in their several spellings, keys with modifiers, sequences no
// key uses, overlong sequences, lone Escapes and raw junk bytes.
std::string mixed_key_stream(std::size_t size) {
  static const char* const pieces[] = {
      // arrows, both spellings
      "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD",
      // character keys
      "a", "q", "Z", " ", "7", "\r", "\x7f", "\x03",
      // F1, F4, F5, F12, and F1 and F5 as the Linux console sends them
      "\x1bOP", "\x1bOS", "\x1b[15~", "\x1b[24~", "\x1b[[A", "\x1b[[E",
      // with modifiers; Home, End, Insert, PgDn
      "\x1b[1;5A", "\x1b[1;3D", "\x1bO5C", "\x1b[3;2~", "\x1b[H", "\x1b[F", "\x1b[2~", "\x1b[6~",
      // sequences no key uses, one of them longer than the decoder keeps
      "\x1b[99~", "\x1b[?25h", "\x1b[1;2;3A", "\x1b[Z",
      "\x1b[0000000000000000000000000000000000000001A",
      // lone Escapes
      "\x1b", "\x1bx", "\x1b\x1b[A"};
  constexpr std::size_t piece_count = sizeof pieces / sizeof pieces[0];
  std::string stream;
  stream.reserve(size + 64);
  std::uint32_t x = 12345;
  while (stream.size() < size) {
    x = x * 1664525u + 1013904223u;
    const std::uint32_t r = x >> 8;
    if (r % 8 == 0) {
      // Junk: one to four arbitrary bytes, ESC and high bytes included.
      for (std::uint32_t i = 0; i <= (r >> 3) % 4; ++i) {
        x = x * 1664525u + 1013904223u;
        stream.push_back(static_cast<char>(x >> 24));
      }
    } else {
      stream += pieces[(r >> 3) % piece_count];
    }
  }
  stream.resize(size);
  return stream;
}

void decode_mixed_stream(benchmark::State& state) {
  const std::string stream = mixed_key_stream(static_cast<std::size_t>(state.range(0)));
  std::vector<int> codes;
  codes.reserve(stream.size() * 2);
  std::size_t keys = 0;
  for (auto _ : state) {
    console::key_decoder decoder;
    codes.clear();
    for (const char byte : stream) {
      decoder.feed(static_cast<unsigned char>(byte), codes);
    }
    decoder.flush(codes);
    keys = codes.size();
    benchmark::DoNotOptimize(codes.data());
  }
  const auto total = static_cast<double>(state.iterations()) * static_cast<double>(stream.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  // Seconds per byte, shown with an SI prefix: "15n" is 15 ns.
  state.counters["time_per_byte"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["codes_out"] = static_cast<double>(keys);
}
BENCHMARK(decode_mixed_stream)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
