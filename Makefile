# Two commands for a fresh Debian 12 machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
FILE ?= samples/sample.log

PREFIX ?= /usr/local
# More settings for every configure step, e.g. -DRILLVIEW_WERROR=ON (as .ci/run gives).
CMAKE_OPTIONS ?=

.PHONY: deps configure build run test bench install package asan tsan fuzz format format-check clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_OPTIONS) >/dev/null

# The program alone: tests and benchmarks have their own targets.
build: configure
	@cmake --build $(BUILD) --target rillview -j $(JOBS)

run: build
	./$(BUILD)/rillview "$(FILE)"

test: configure
	@cmake --build $(BUILD) --target tests -j $(JOBS)
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer: all of it, or with
# ASAN_SUITE=core the core tests and the replays of the fuzz corpus alone (what .ci/run runs to
# stay within its time; the window tests and the install check are left to the plain run).
ASAN_SUITE ?= all
asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DRILLVIEW_SANITIZE=address,undefined $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(BUILD)-asan --target $(if $(filter core,$(ASAN_SUITE)),core_tests,tests) \
		-j $(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) \
		$(if $(filter core,$(ASAN_SUITE)),-L core)

# The tests that run work on threads (the label "threads", given in CMakeLists.txt), under
# ThreadSanitizer; TSAN_TESTS, a name pattern, narrows them.
TSAN_TESTS ?= .
tsan: deps
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DRILLVIEW_SANITIZE=thread $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(BUILD)-tsan --target tests -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp \
		QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -L threads -R '$(TSAN_TESTS)'

bench: configure
	@bash scripts/install-deps.sh bench
	@bash bench/run-all.sh $(BUILD)

# The program and its desktop files under PREFIX, staged under DESTDIR when it is set.
install: configure
	@cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package in $(BUILD)/, checked by lintian (an error fails it).
package: configure
	@bash scripts/install-deps.sh package
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB

# Each fuzzer for FUZZ_SECONDS, FUZZ_JOBS at once, in a clang build of its own (FUZZ_BUILD).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz:
	@bash scripts/install-deps.sh fuzz
	@FUZZ_JOBS=$(FUZZ_JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Debian 12's clang-format, as .ci/run checks with it.
CLANG_FORMAT ?= clang-format-14
format:
	@$(CLANG_FORMAT) -i $$(git ls-files '*.cpp' '*.h')

format-check:
	@$(CLANG_FORMAT) --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
