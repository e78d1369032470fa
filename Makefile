# Two commands for a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
FILE ?= samples/sample.log

.PHONY: deps configure build run test bench fuzz format clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The program alone: tests and benchmarks have their own targets.
build: configure
	@cmake --build $(BUILD) --target rillview -j $(JOBS)

run: build
	./$(BUILD)/rillview "$(FILE)"

test: configure
	@cmake --build $(BUILD) --target tests -j $(JOBS)
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: configure
	@bash bench/run-all.sh $(BUILD)

# Each fuzzer for FUZZ_SECONDS, in a clang build of its own (FUZZ_BUILD).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh fuzz
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
