# The two commands of the README. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test run bench clean

setup:
	@bash scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure --timeout 120 -j $(JOBS)

run: build
	@if [ -x $(BUILD)/bin/trelmora ]; then exec $(BUILD)/bin/trelmora; \
	else echo "The desktop program is not built yet: only its libraries, tests and the relay harness exist."; exit 1; fi

bench: build
	@bash scripts/bench

clean:
	rm -rf $(BUILD)
