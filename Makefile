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
# `make windows` and `make test-windows`: the MinGW-w64 cross build of every program, the window
# against a static Qt built once into a cache outside the tree (scripts/build-qt-mingw.sh).
WINDOWS_BUILD ?= build-windows
# `make bench-windows`: the windows' benchmark, cross-built against the same Qt and run under Wine.
WINDOWS_BENCH_BUILD ?= build-windows-bench
FUZZ_SECONDS ?= 60
# Every fuzz/*Fuzzer.cpp is a harness.
FUZZERS = $(basename $(notdir $(wildcard fuzz/*Fuzzer.cpp)))

# Any report fails the run: ASan stops at the first error and at exit for leaks, UBSan at the first
# finding (the build also makes every check fatal).
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

# Options of the simulated device of `make demo` (speech needs espeak-ng; without it texts are
# only printed).
DEMO_OPTIONS ?= --speak

.PHONY: all setup configure build run demo test check test-sanitized build-sanitized check-sanitized \
	windows qt-windows build-windows package-windows test-windows check-windows fuzz bench bench-windows package \
	install clean screenshots soak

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
	bash scripts/setup.sh test
	$(MAKE) --no-print-directory check
	$(MAKE) --no-print-directory test-sanitized

# The whole suite once more, built with the sanitizers in a build directory of its own.
test-sanitized: setup
	bash scripts/setup.sh test
	$(MAKE) --no-print-directory build-sanitized
	$(MAKE) --no-print-directory check-sanitized

# The steps of `make test`, `make windows` and `make test-windows` one by one, each without what
# comes before it (.ci/run times them): a build, or a suite run on a build as it is.
check:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --timeout 120

build-sanitized:
	cmake -S . -B $(SANITIZED_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPA_SANITIZE=ON
	cmake --build $(SANITIZED_BUILD) -j$(JOBS)

check-sanitized:
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZED_BUILD) --output-on-failure -j$(JOBS) --timeout 300

# The windows' pictures in docs/, made anew by the window tests that show those steps (offscreen).
screenshots: build
	PA_SCREENSHOT_DIR=$(CURDIR)/docs ctest --test-dir $(BUILD) --output-on-failure \
	  -R 'SendRightAfterStartGoesTo192_168_100_120|AGroupWhereEveryThirdFailsThenSendAgainReachesOnlyTheFailed'

# Cross-builds every program for 64-bit Windows and packs pacommander-<version>-win64.zip and the
# installer pacommander-<version>-win64.exe, and beside them the source they come from,
# pacommander-<version>-source.tar.gz, to which THIRD-PARTY-NOTICES points for Qt's LGPL. The
# first run builds the static Qt (long; see docs/building.md).
windows:
	bash scripts/setup.sh windows
	$(MAKE) --no-print-directory build-windows
	$(MAKE) --no-print-directory package-windows

# The cross-built suite under Wine, on an Xvfb display of its own, on loopback only.
test-windows: windows
	$(MAKE) --no-print-directory check-windows

# The static Qt alone (build-windows makes it too when it is missing).
qt-windows:
	bash scripts/build-qt-mingw.sh >/dev/null

build-windows:
	bash scripts/configure-windows.sh $(WINDOWS_BUILD)
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)

package-windows:
	cd $(WINDOWS_BUILD) && cpack && cpack --config CPackSourceConfig.cmake

check-windows:
	xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash scripts/test-windows.sh $(WINDOWS_BUILD) $(JOBS)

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

# A term of the schedule runner with restarts, reloads and pauses (a test the suite leaves out for
# its length): nothing sent twice, no bell lost but to a stop, the record whole.
soak: build
	./$(BUILD)/tests/schedule/schedule_tests --gtest_also_run_disabled_tests --gtest_filter='*Soak*'

# The benchmarks, then the ratios measured in the same run (see docs/benchmarks.md).
bench:
	bash scripts/setup.sh build bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPA_BUILD_BENCH=ON \
	  -DPA_BUILD_TESTS=OFF -DPA_BUILD_WINDOW=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target pa_bench campus_bench window_bench
	./$(BENCH_BUILD)/bench/pa_bench $(BENCH_ARGS)
	./$(BENCH_BUILD)/bench/campus_bench
	QT_QPA_PLATFORM=offscreen ./$(BENCH_BUILD)/bench/window_bench

# The windows' first paint and the operators' table, against the static Qt of the Windows build
# (to compare one Qt build with another), under Wine on an Xvfb of its own.
bench-windows:
	bash scripts/setup.sh windows
	bash scripts/configure-windows.sh $(WINDOWS_BENCH_BUILD) -DPA_BUILD_BENCH=ON -DPA_BUILD_TESTS=OFF
	cmake --build $(WINDOWS_BENCH_BUILD) -j$(JOBS) --target window_bench
	xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash -c \
	  'source scripts/wine-prefix.sh $(WINDOWS_BENCH_BUILD) && wine $(WINDOWS_BENCH_BUILD)/bench/window_bench.exe; status=$$?; wineserver --kill; exit $$status'

# The Debian package of every program, made from the plain build: $(BUILD)/package/*.deb.
package:
	bash scripts/setup.sh package
	$(MAKE) build
	cmake --build $(BUILD) --target package
	@ls -1 $(BUILD)/package/*.deb

# Installs every program with its man page, the desktop entry, the icons and the bash completion
# under PREFIX (or CMAKE_INSTALL_PREFIX; otherwise the prefix the build was configured with,
# /usr/local by default), staged below DESTDIR when one is given.
PREFIX ?= $(CMAKE_INSTALL_PREFIX)
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

clean:
	rm -rf $(BUILD) $(SANITIZED_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WINDOWS_BUILD) $(WINDOWS_BENCH_BUILD)
