# The face of the build: CMake does the work in build/.
BUILD_DIR ?= build
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build play install test fuzz clean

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

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS)

# libFuzzer targets built with clang, each run for FUZZ_RUNS inputs.
FUZZ_DIR ?= build-fuzz
FUZZ_RUNS ?= 300000
fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G "$(GENERATOR)" -DYUMBLE_FUZZ=ON -DYUMBLE_TESTS=OFF
	cmake --build $(FUZZ_DIR) --parallel $(JOBS)
	fuzz/run $(FUZZ_DIR) $(FUZZ_RUNS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
