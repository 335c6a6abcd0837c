# The face of the build: CMake does the work in build/.
BUILD_DIR ?= build
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build play install test test-nosignalfd lint sanitize fuzz bench windows test-windows clean

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)"

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

play: $(BUILD_DIR)/CMakeCache.txt
	@cmake --build $(BUILD_DIR) --parallel $(JOBS) --target yumble
	@./$(BUILD_DIR)/yumble

# Installs bin/yumble and the man page under PREFIX; DESTDIR, BINDIR (e.g. games) and MANDIR
# (relative to PREFIX, or absolute) are honoured.
PREFIX ?= /usr/local
install: $(BUILD_DIR)/CMakeCache.txt
	cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_BINDIR=$(or $(BINDIR),bin) -DCMAKE_INSTALL_MANDIR=$(or $(MANDIR),share/man)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target yumble
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A build configured before GoogleTest was installed is configured again, once; without
# GoogleTest, make test says what is missing.
test: build
	@if [ ! -e $(BUILD_DIR)/yumble_unit_tests ]; then \
	  cmake -S . -B $(BUILD_DIR) >/dev/null && cmake --build $(BUILD_DIR) --parallel $(JOBS); fi
	@if [ ! -e $(BUILD_DIR)/yumble_unit_tests ]; then \
	  echo "make test: the tests are not built: CMake found no GoogleTest, or YUMBLE_TESTS is off" \
	       "(Debian: apt-get install libgtest-dev libgmock-dev)" >&2; exit 1; fi
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error --parallel $(JOBS)

# The POSIX backend as macOS and the BSDs build it, without signalfd (YUMBLE_SIGNALFD=OFF), in a
# build of its own, and the end-to-end tests run against it: Ctrl-Z, fg, bg and the rest of the
# way the game meets its terminal.
NOSIGNALFD_DIR ?= build-nosfd
test-nosignalfd:
	cmake -S . -B $(NOSIGNALFD_DIR) -G "$(GENERATOR)" -DYUMBLE_SIGNALFD=OFF
	cmake --build $(NOSIGNALFD_DIR) --parallel $(JOBS)
	ctest --test-dir $(NOSIGNALFD_DIR) -L e2e --output-on-failure --no-tests=error --parallel $(JOBS)

# clang-format in check mode, clang-tidy (.clang-tidy) and cppcheck over every tracked source;
# any finding fails.
LINT_DIR ?= build-lint
lint:
	cmake -S . -B $(LINT_DIR) -G "$(GENERATOR)" >/dev/null
	tools/lint $(LINT_DIR)

# The whole test suite, end-to-end tests included, under each clang preset of CMakePresets.json
# (asan: AddressSanitizer with UndefinedBehaviorSanitizer; tsan: ThreadSanitizer), each built in
# build-PRESET. The test presets make a reporting process exit at once with status 86 and write
# every report, also the game's own under the end-to-end tests, to build-PRESET/sanitizer-logs/;
# any report there fails the run, even one that the test running the game did not notice.
SANITIZERS ?= asan tsan
sanitize:
	@status=0; for preset in $(SANITIZERS); do \
	  dir=build-$$preset; \
	  echo "== $$preset: configure, build and test in $$dir"; \
	  if [ -f $$dir/CMakeCache.txt ]; then cmake --preset $$preset || exit 1; \
	  else cmake --preset $$preset -G "$(GENERATOR)" || exit 1; fi; \
	  cmake --build --preset $$preset --parallel $(JOBS) || exit 1; \
	  rm -rf $$dir/sanitizer-logs && mkdir -p $$dir/sanitizer-logs || exit 1; \
	  ctest --preset $$preset --no-tests=error --parallel $(JOBS) || status=1; \
	  for report in $$dir/sanitizer-logs/*; do \
	    [ -f "$$report" ] || continue; \
	    echo "== $$preset: sanitizer report $$report:"; cat "$$report"; status=1; \
	    [ -s "$$report" ] || echo "(empty: the process was ended while it reported)"; \
	  done; \
	done; exit $$status

# libFuzzer targets built with clang, each run for FUZZ_RUNS inputs.
FUZZ_DIR ?= build-fuzz
FUZZ_RUNS ?= 300000
fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G "$(GENERATOR)" -DYUMBLE_FUZZ=ON -DYUMBLE_TESTS=OFF
	cmake --build $(FUZZ_DIR) --parallel $(JOBS)
	fuzz/run $(FUZZ_DIR) $(FUZZ_RUNS)

# Google Benchmark of tick, the frame and the key decoder, in an optimised build of its own;
# BENCH_ARGS goes to the benchmark (e.g. --benchmark_repetitions=5). bench/measure times the
# running game against the floor program built here.
BENCH_DIR ?= build-bench
BENCH_ARGS ?=
bench:
	cmake -S . -B $(BENCH_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DYUMBLE_BENCH=ON -DYUMBLE_TESTS=OFF
	cmake --build $(BENCH_DIR) --parallel $(JOBS)
	$(BENCH_DIR)/bench/yumble_bench $(BENCH_ARGS)

# yumble.exe for 64-bit Windows, cross-built with MinGW-w64 (cmake/mingw-w64.cmake), and its
# unit and end-to-end tests run under Wine (cmake/wine-run): the game in a console of its own,
# the console layer in the test program, and the game in a tmux pane.
WINDOWS_DIR ?= build-windows
windows:
	cmake -S . -B $(WINDOWS_DIR) -G "$(GENERATOR)" -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS)

test-windows: windows
	ctest --test-dir $(WINDOWS_DIR) --output-on-failure --no-tests=error --parallel $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(NOSIGNALFD_DIR) $(FUZZ_DIR) $(BENCH_DIR) $(WINDOWS_DIR) $(LINT_DIR) build-asan build-tsan build-debug
