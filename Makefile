# Thin wrapper over CMake: `make test` and `make run` are the two set-up commands.
TEST_DIR    := build/test
RELEASE_DIR := build/release
BENCH_DIR   := build/bench
FUZZ_DIR    := build/fuzz
TSAN_DIR    := build/tsan
FUZZ_SECONDS ?= 30
FUZZ_CLI_SECONDS ?= 15
SHELL       := /bin/bash
CMAKE_GEN   := -G Ninja

.PHONY: all deps test run bench fuzz tsan build format clean gimp-install gimp-uninstall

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
	$(MAKE) --no-print-directory tsan
	$(MAKE) --no-print-directory fuzz

# The threaded tests under ThreadSanitizer: a data race fails the run.
tsan: deps
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENFOLD_TSAN=ON
	cmake --build $(TSAN_DIR) --target lumenfold_thread_tests
	cd $(TSAN_DIR) && ctest --output-on-failure

# A short, bounded run of the fuzzers over the readers of outside bytes (clang's libFuzzer):
# settings files, descriptor files and the command's values.
FUZZERS := settings_reader_fuzz descriptor_reader_fuzz command_values_fuzz image_reader_fuzz
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
	    -DLUMENFOLD_SANITIZE=ON -DLUMENFOLD_TESTS=OFF -DLUMENFOLD_FUZZ=ON
	cmake --build $(FUZZ_DIR) --target $(FUZZERS) settings_fuzz_corpus
	rm -rf $(FUZZ_DIR)/corpus && mkdir -p $(FUZZ_DIR)/corpus/settings
	$(FUZZ_DIR)/tests/fuzz/settings_fuzz_corpus $(FUZZ_DIR)/corpus/settings
	cp -r tests/fuzz/seeds/descriptor tests/fuzz/seeds/values tests/fuzz/seeds/images \
	    $(FUZZ_DIR)/corpus/
	# (A picture file of a few bytes may claim a picture of gigabytes, which the readers hold
	# in untouched pages until its samples turn out missing: allocations that large, and more
	# memory in use, are allowed there.)
	set -e; for f in settings_reader_fuzz:settings:$(FUZZ_SECONDS):65536:2048:2048 \
	        descriptor_reader_fuzz:descriptor:$(FUZZ_CLI_SECONDS):8192:2048:2048 \
	        command_values_fuzz:values:$(FUZZ_CLI_SECONDS):256:2048:2048 \
	        image_reader_fuzz:images:$(FUZZ_CLI_SECONDS):4096:65536:8192; do \
	    IFS=: read -r name corpus seconds length allocation memory <<< "$$f"; \
	    status=0; $(FUZZ_DIR)/tests/fuzz/$$name -max_total_time=$$seconds -max_len=$$length \
	        -malloc_limit_mb=$$allocation -rss_limit_mb=$$memory \
	        -print_final_stats=1 $(FUZZ_DIR)/corpus/$$corpus > $(FUZZ_DIR)/$$name.log 2>&1 \
	        || status=$$?; \
	    echo "== $$name"; tail -n 12 $(FUZZ_DIR)/$$name.log; [ $$status -eq 0 ] || exit $$status; \
	done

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

# The GIMP 2.10 plug-in, with the module beside it, in the user's plug-in folder (GIMP2_DIRECTORY
# when set, as GIMP itself reads it).
GIMP_USER_DIR   ?= $(or $(GIMP2_DIRECTORY),$(HOME)/.config/GIMP/2.10)
GIMP_PLUGIN_DIR := $(GIMP_USER_DIR)/plug-ins/lumenfold
gimp-install: build
	install -d $(GIMP_PLUGIN_DIR)
	install -m 755 $(RELEASE_DIR)/hosts/lumenfold-gimp $(GIMP_PLUGIN_DIR)/lumenfold
	install -m 644 $(RELEASE_DIR)/plugin/lumenfold.8bf $(GIMP_PLUGIN_DIR)/lumenfold.8bf
	@echo "Installed into $(GIMP_PLUGIN_DIR); restart GIMP: Filters > Light and Shadow > Lumenfold..."

gimp-uninstall:
	rm -rf $(GIMP_PLUGIN_DIR)
