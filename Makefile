# Thin wrapper over CMake: `make test` and `make run` are the two set-up commands.
TEST_DIR    := build/test
RELEASE_DIR := build/release
BENCH_DIR   := build/bench
FUZZ_DIR    := build/fuzz
FUZZ_SECONDS ?= 30
CMAKE_GEN   := -G Ninja

.PHONY: all deps test run bench fuzz build format clean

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
	$(MAKE) --no-print-directory fuzz

# A short, bounded run of the fuzzers over the readers of outside bytes (clang's libFuzzer).
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
	    -DLUMENFOLD_SANITIZE=ON -DLUMENFOLD_TESTS=OFF -DLUMENFOLD_FUZZ=ON
	cmake --build $(FUZZ_DIR) --target settings_reader_fuzz settings_fuzz_corpus
	rm -rf $(FUZZ_DIR)/corpus && mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/tests/fuzz/settings_fuzz_corpus $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/tests/fuzz/settings_reader_fuzz -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=65536 -print_final_stats=1 $(FUZZ_DIR)/corpus > $(FUZZ_DIR)/fuzz.log 2>&1; \
	    status=$$?; tail -n 12 $(FUZZ_DIR)/fuzz.log; exit $$status

# The main job: a sun drawn onto the built-in dusk sky with the "screen" glue, as a PNG.
run: build
	$(RELEASE_DIR)/hosts/lumenfold render -o build/lumenfold-sun.png --set glue=screen

bench: deps
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	    -DLUMENFOLD_TESTS=OFF -DLUMENFOLD_BENCHMARKS=ON
	cmake --build $(BENCH_DIR)
	$(BENCH_DIR)/bench/lumenfold_bench

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
