# Thin wrapper over CMake. `make test` and `make run` are the two set-up
# commands on a fresh Debian machine: both install what is missing first.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RUN_DIR := build/release
BENCH_DIR := build/bench

.PHONY: deps run-deps test driver run package bench configure-test configure-release configure-bench clean

deps:
	bash scripts/install-deps test

run-deps:
	bash scripts/install-deps run

# The sanitized test build uses clang: it compiles this code about twice as
# fast as g++ with the same sanitizers. It is also a unity build (sixteen
# sources compiled as one), which takes about a third of the compile time;
# so the helpers of a source's anonymous namespace need names of their own
# within its library or test folder. The release build compiles every
# source on its own, which keeps each file's includes complete.
configure-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=ON -DFERROW_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16

# The application alone: no tests, no benchmarks. Built with the flags a
# Debian package is built with (dpkg-buildflags with every hardening feature:
# fortified functions, stack protector, read-only relocations bound at
# start; position-independent executables are the compiler's default), with
# debug information that `make package` moves into a debug-symbols package.
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
configure-release: run-deps
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROW_TESTS=OFF -DFERROW_BENCH=OFF \
	  -DCMAKE_C_FLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)"

configure-bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROW_TESTS=OFF -DFERROW_BENCH=ON

test: configure-test
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# The engine driver alone (build/test/tests/ferrow-driver), in the test
# build: cards run through the engine without a window.
driver: configure-test
	cmake --build $(TEST_DIR) -j $(JOBS) --target ferrow-driver

run: configure-release
	cmake --build $(RUN_DIR) -j $(JOBS) --target ferrow
	exec $(RUN_DIR)/src/app/ferrow

# A .deb of the application in build/release (install it with
# `apt install ./build/release/ferrow_*.deb`), its program stripped, and
# beside it ferrow-dbgsym_*.ddeb with the program's debug symbols (found by
# build id below /usr/lib/debug/.build-id once installed).
package: configure-release
	cmake --build $(RUN_DIR) -j $(JOBS) --target ferrow
	cd $(RUN_DIR) && cpack -G DEB

# Every benchmark at its default size (about three quarters of an hour on
# eight busy processors), each ending in "RESULT" lines: what, against what,
# the ratio, the goal and whether it was met; the lines are gathered again at
# the end. Sizes and rounds come from FERROW_BENCH_* variables (see the head
# of each bench/*.cpp) for a quick run. A bench that cannot run (no root, no
# loop device, no cgroup controller it needs) says why and fails the target
# after the rest ran.
bench: configure-bench
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@log=$(BENCH_DIR)/bench-results.txt; failed=$(BENCH_DIR)/bench-failed.txt; : > $$log; : > $$failed; \
	for b in $(BENCH_DIR)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; \
	  { "$$b" || echo "$${b##*/}" >> $$failed; } 2>&1 | tee -a $$log; \
	done; \
	echo; grep '^RESULT' $$log; \
	[ ! -s $$failed ] || { echo "benches that could not run:" $$(cat $$failed); exit 1; }

clean:
	rm -rf build
