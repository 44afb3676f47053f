# Thin wrapper over CMake: `make test` and `make run` are the two set-up commands.
TEST_DIR    := build/test
RELEASE_DIR := build/release
BENCH_DIR   := build/bench
CMAKE_GEN   := -G Ninja

.PHONY: all deps test run bench build format clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DLUMENFOLD_TESTS=OFF
	cmake --build $(RELEASE_DIR)

test: deps
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	    -DLUMENFOLD_SANITIZE=ON -DLUMENFOLD_WERROR=ON
	cmake --build $(TEST_DIR)
	cd $(TEST_DIR) && ctest --output-on-failure -j2

# Until the command-line host exists, the main job is a snapshot: the sun drawn onto the
# built-in dusk sky with the "screen" glue, written as a PNG.
run: build
	$(RELEASE_DIR)/hosts/lumenfold-snapshot build/lumenfold-sun.png glue=10

bench: deps
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	    -DLUMENFOLD_TESTS=OFF -DLUMENFOLD_BENCHMARKS=ON
	cmake --build $(BENCH_DIR)
	$(BENCH_DIR)/bench/lumenfold_bench

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
