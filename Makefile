# What a user types: make run, make test, make build, make bench.
BUILD_DIR ?= build
TSAN_DIR  ?= build-tsan
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-tsan check-locks bench clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the server from the repository root, where it finds data/config.trj.
run: build
	./$(BUILD_DIR)/tarnhold

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) --no-print-directory test-tsan

# The concurrency tests again, with the server and the tests built under
# ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNHOLD_SANITIZE=thread -DTARNHOLD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tsan_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) --timeout 600 -L tsan

# The lock contracts written in the headers, checked by clang's
# thread-safety analysis (needs clang: apt-get install clang).
check-locks: deps
	CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DTARNHOLD_TESTS=OFF -DTARNHOLD_BENCH=OFF -DCMAKE_CXX_FLAGS=-Wthread-safety
	cmake --build build-clang -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR) build-clang
