# The commands of the README. Each installs what is missing first: `run` and `install` what
# building and running the program need, `test` and `bench` also what the tests need.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local

.PHONY: setup program build test run bench install clean

# scripts/setup's options, set by the target that asks for it (and passed on to what it needs).
setup:
	@bash scripts/setup $(SETUP_OPTIONS)

# The program alone, without the tests and benchmarks.
program: setup
	@cmake -S . -B $(BUILD) -G Ninja -DTRELMORA_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target trelmora

# Everything: the program, every test and every benchmark.
build: SETUP_OPTIONS = --test
build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DTRELMORA_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure --timeout 120 -j $(JOBS)

# Without a display scripts/run starts a virtual one, whose packages running then needs too.
run: SETUP_OPTIONS = $(if $(DISPLAY)$(WAYLAND_DISPLAY),,--virtual-display)
run: program
	@bash scripts/run $(BUILD)/bin/trelmora

bench: build
	@bash scripts/bench

# Per user by default, so that the program can update itself there; stripped of debug information.
install: program
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

clean:
	rm -rf $(BUILD)
