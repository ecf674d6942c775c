# make test   install missing packages, build x86-64 (sanitizers) and i386,
#             run every test in both
# make bench  optimized build, run the benchmarks (BENCH_REPS repetitions,
#             JSON in build/release/bench-results), print the ratio table;
#             fails when a benchmark fails. BENCH_ARGS passes more flags
#             (BENCH_ARGS=--benchmark_filter=Cdr).
# make fuzz   libFuzzer builds of the fuzz targets (clang)
# make test-tsan  ThreadSanitizer build (build/tsan) of the multi-threaded
#             tests, each run TSAN_REPEAT times (scripts/tsan-threads); not
#             part of make test
JOBS    ?= $(shell nproc)
BUILD   ?= build
CCACHE  := $(shell command -v ccache 2>/dev/null)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCH  := $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CONFIG  := cmake -G Ninja -S . -Wno-dev $(LAUNCH)
BENCH_OUT      ?= $(BUILD)/release/bench-results
BENCH_REPS     ?= 5
BENCH_MIN_TIME ?= 0.2
BENCH_ARGS     ?=
CTEST   := ctest --output-on-failure -j $(JOBS) --timeout 900

.PHONY: all deps test test-x64 test-i386 configure-x64 configure-i386 bench fuzz clean \
        configure-tsan test-tsan

all: test

deps:
	@scripts/install-deps

configure-x64: deps
	@$(CONFIG) -B $(BUILD)/x64 -DCMAKE_BUILD_TYPE=Debug -DJIX_SANITIZE=ON -DJIX_SHARED_LAYERS=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null

configure-i386: deps
	@PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
	  $(CONFIG) -B $(BUILD)/i386 -DCMAKE_BUILD_TYPE=Debug -DJIX_SHARED_LAYERS=ON \
	  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
	  -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 \
	  -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null

test-x64: configure-x64
	@cmake --build $(BUILD)/x64 -j $(JOBS)
	@cd $(BUILD)/x64 && $(CTEST)

test-i386: configure-i386
	@cmake --build $(BUILD)/i386 -j $(JOBS)
	@cd $(BUILD)/i386 && $(CTEST)

test: test-x64 test-i386

configure-tsan: deps
	@$(CONFIG) -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DJIX_TSAN=ON -DJIX_SHARED_LAYERS=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" >/dev/null

# The test programs scripts/tsan-threads runs (its list names the tests).
TSAN_TARGETS = $(shell sed -n 's/^\([a-z_]*_[A-Za-z]*Test\) .*/\1/p' scripts/tsan-threads | sort -u)

test-tsan: configure-tsan
	@cmake --build $(BUILD)/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@TSAN_JOBS=$(JOBS) scripts/tsan-threads $(BUILD)/tsan

bench: deps
	@$(CONFIG) -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DJIX_TESTS=OFF \
	  -DJIX_BENCH=ON >/dev/null
	@cmake --build $(BUILD)/release -j $(JOBS)
	@rm -rf $(BENCH_OUT) && mkdir -p $(BENCH_OUT)
	@set -e; for b in $(BUILD)/release/bench/bench_*; do \
	  [ -x "$$b" ] || continue; \
	  echo "== $$(basename $$b)"; \
	  "$$b" --benchmark_repetitions=$(BENCH_REPS) \
	    --benchmark_min_time=$(BENCH_MIN_TIME) \
	    --benchmark_display_aggregates_only=true \
	    --benchmark_enable_random_interleaving=true \
	    --benchmark_out=$(BENCH_OUT)/$$(basename $$b).json \
	    --benchmark_out_format=json $(BENCH_ARGS); \
	done
	@scripts/bench-ratios $(BENCH_OUT)/*.json

fuzz: deps
	@$(CONFIG) -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DJIX_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD)
