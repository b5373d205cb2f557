# What a user types: make run, make test, make build, make bench; make map
# and make install for world builders and operators.
BUILD_DIR ?= build
TSAN_DIR  ?= build-tsan
ASAN_DIR  ?= build-asan
FUZZ_DIR  ?= build-fuzz
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Where make install puts the server, its data and its systemd unit.
PREFIX    ?= /usr/local
# How long each fuzz target runs: `make fuzz`, and `make fuzz-quick` (which
# `make test` runs).
FUZZ_SECONDS ?= 300
FUZZ_QUICK_SECONDS ?= 20

.PHONY: all deps build run map install test test-tsan test-asan fuzz-build fuzz fuzz-quick check-locks format format-check bench clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds the server alone and starts it from the repository root, where it
# finds data/config.trj. Ctrl-C (or SIGTERM) shuts it down.
run: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tarnhold
	./$(BUILD_DIR)/tarnhold

# The bundled world checked by tarnhold-check and drawn as a map:
# $(BUILD_DIR)/world.dot and $(BUILD_DIR)/world.svg (docs/building-worlds.md).
map: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tarnhold-check
	$(BUILD_DIR)/tarnhold-check --dot $(BUILD_DIR)/world.dot data
	dot -Tsvg -o $(BUILD_DIR)/world.svg $(BUILD_DIR)/world.dot

# The server and tarnhold-check into $(PREFIX)/bin, the bundled data into
# $(PREFIX)/share/tarnhold, the systemd unit into $(PREFIX)/lib/systemd/system.
# DESTDIR works as usual for staging.
install: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tarnhold tarnhold-check
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory fuzz-quick

# The concurrency tests again, with the server and the tests built under
# ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNHOLD_SANITIZE=thread -DTARNHOLD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tsan_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) --timeout 600 -L tsan

# Every test again, with the server and the tests built under
# AddressSanitizer (leaks checked at exit) and UndefinedBehaviorSanitizer
# (its first report ends the program). -O1 and line tables only: half the
# build time of -O2 -g, and the reports still name every file and line.
test-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
	  -DTARNHOLD_SANITIZE=address,undefined -DTARNHOLD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) --timeout 600

# The libFuzzer targets of fuzz/, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer. `make fuzz` runs each for FUZZ_SECONDS, `make
# fuzz-quick` for FUZZ_QUICK_SECONDS; both start from the seeds in
# fuzz/corpus/ and fail on the first crash, leak or time-out (fuzz/run).
fuzz-build: deps
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNHOLD_FUZZ=ON -DTARNHOLD_TESTS=OFF -DTARNHOLD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	bash fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS)

fuzz-quick: fuzz-build
	bash fuzz/run $(FUZZ_DIR) $(FUZZ_QUICK_SECONDS) $(JOBS)

# The C++ sources in the house style of .clang-format. The end-to-end tests
# are left as they stand.
FORMAT_FILES = $(shell git ls-files -- '*.cpp' '*.h' ':(exclude)tests/e2e/*')

format: deps
	clang-format -i $(FORMAT_FILES)

format-check: deps
	clang-format --dry-run -Werror $(FORMAT_FILES)

# The lock contracts written in the headers, checked by clang's
# thread-safety analysis, which CMakeLists.txt turns on for every clang build
# (clang comes with scripts/install-deps).
check-locks: deps
	CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DTARNHOLD_TESTS=OFF -DTARNHOLD_BENCH=OFF
	cmake --build build-clang -j $(JOBS)

# Every microbenchmark, then a short load run (20 clients, 3 s) against the
# load tool's echo floor and the server; bench/README.md has the full runs.
bench: build
	@set -e; for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== load run: bench/load/smoke.sh $(BUILD_DIR)"
	@bash bench/load/smoke.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR) $(ASAN_DIR) $(FUZZ_DIR) build-clang
