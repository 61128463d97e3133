# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The second build of `make test`, under AddressSanitizer (leaks included) and UBSan.
SANITIZED_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# `make bench`: a Release build of its own; BENCH_ARGS go to the benchmark program
# (e.g. BENCH_ARGS=--benchmark_filter=Command).
BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
# `make windows` and `make test-windows`: the MinGW-w64 cross build, its tests run under Wine with
# the Wine state kept inside the build tree.
WINDOWS_BUILD ?= build-windows
# No display, no desktop menu entries, no offers to download .NET or a browser engine.
WINE_ENV = WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine-prefix WINEDEBUG=-all WINEARCH=win64 \
	WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY=
FUZZ_SECONDS ?= 60
FUZZERS = ReplyReaderFuzzer SetCookieFuzzer ExchangeFuzzer UrlFuzzer

# Any report fails the run: ASan stops at the first error and at exit for leaks, UBSan at the first
# finding (the build also makes every check fatal).
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

# Options of the simulated device of `make demo` (speech needs espeak-ng; without it texts are
# only printed).
DEMO_OPTIONS ?= --speak

.PHONY: all setup configure build run demo test test-sanitized windows test-windows fuzz bench clean

all: build

setup:
	bash scripts/setup.sh build

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/src/window/pacommander

# The window against a simulated device on 127.0.0.1:8080, stopped when the window closes.
demo: build
	bash scripts/setup.sh demo || echo "demo: espeak-ng could not be installed; texts are printed, not spoken"
	bash scripts/demo.sh $(BUILD) $(DEMO_OPTIONS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --timeout 120
	$(MAKE) test-sanitized

# The whole suite once more, built with the sanitizers in a build directory of its own.
test-sanitized: setup
	cmake -S . -B $(SANITIZED_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPA_SANITIZE=ON
	cmake --build $(SANITIZED_BUILD) -j$(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZED_BUILD) --output-on-failure -j$(JOBS) --timeout 300

# Cross-builds every Qt-free program for 64-bit Windows and packs pacmd-<version>-win64.zip.
windows:
	bash scripts/setup.sh windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)
	cd $(WINDOWS_BUILD) && cpack -G ZIP

# The cross-built suite under Wine, on loopback only. The Wine server and Wine's own services are
# started before ctest and stopped after it: started by the first test instead, they would hold
# ctest's output open until they time out.
test-windows: windows
	mkdir -p $(WINDOWS_BUILD)/wine-prefix
	-$(WINE_ENV) wineserver --kill 2>/dev/null
	$(WINE_ENV) wineserver --persistent
	$(WINE_ENV) wineboot --init
	$(WINE_ENV) ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j$(JOBS) --timeout 120; \
	  status=$$?; $(WINE_ENV) wineserver --kill; exit $$status

# Each fuzzer for FUZZ_SECONDS, starting from the seed corpus in fuzz/corpus; inputs it learns go
# to fuzz/corpus-work, and any failing input to fuzz/artifacts (replay it in the regression test).
fuzz:
	bash scripts/setup.sh fuzz
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	@mkdir -p fuzz/artifacts
	@for fuzzer in $(FUZZERS); do \
	  mkdir -p fuzz/corpus-work/$$fuzzer; \
	  echo "== $$fuzzer for $(FUZZ_SECONDS) s"; \
	  ./$(FUZZ_BUILD)/$$fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -dict=fuzz/$$fuzzer.dict -artifact_prefix=fuzz/artifacts/$$fuzzer- -print_final_stats=1 \
	    fuzz/corpus-work/$$fuzzer fuzz/corpus/$$fuzzer || exit 1; \
	done

# The benchmarks, then the ratios measured in the same run (see the README's performance section).
bench:
	bash scripts/setup.sh build bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPA_BUILD_BENCH=ON \
	  -DPA_BUILD_TESTS=OFF -DPA_BUILD_WINDOW=OFF
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target pa_bench
	./$(BENCH_BUILD)/bench/pa_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(SANITIZED_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WINDOWS_BUILD)
