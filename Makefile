# SPDX-License-Identifier: MIT
# The two commands a newcomer needs: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
CMAKE_FLAGS ?=
# cmake --build runs make again below this one; without this, that make
# names every directory it enters ("Entering directory ...") before the
# program's screen.
MAKEFLAGS += --no-print-directory

.PHONY: all configure build run test unit e2e asan tsan tsan-threads tsan-threads-build test-repeat bench fuzz install uninstall deb format \
	pictures clean

all: build

# Configuring also links compile_commands.json (the compile commands of the
# optimised build, for editors and clang tools) at the checkout root.
configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json

# Warnings are errors. A compiler newer than those the tree was tried with
# may find one they did not: a build that stops says how to go on.
BUILD_FAILED = { echo "The build failed. If it stopped on a warning (-Werror), build with warnings as warnings:" \
	"make CMAKE_FLAGS=-DVAZEZA_WERROR=OFF $(or $(MAKECMDGOALS),build)" >&2; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS) || $(BUILD_FAILED)

# The program alone, none of the tests and tools, then started here.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vazeza || $(BUILD_FAILED)
	@$(BUILD)/vazeza

# Every test: unit and end-to-end on the optimised build, then the unit
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# A build without GoogleTest has no tests, and ctest then fails rather than
# passing on nothing.
test: build asan
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS) -L unit

# (Only the unit-test binaries: nothing else of this build is run.)
asan:
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVAZEZA_SANITIZE=address,undefined >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests || $(BUILD_FAILED)

# The unit tests under ThreadSanitizer, which watches the scan's worker
# threads, the order keeper and the committer for races and lock-order
# inversions; any report fails its test. Not part of `make test`: it is
# slow, and the other sanitizers cannot share a build with it.
tsan:
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAZEZA_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="second_deadlock_stack=1 $(TSAN_OPTIONS)" ctest --test-dir $(TSAN_BUILD) \
	  --output-on-failure --no-tests=error -j $(JOBS) -L unit

# The tests of the work on several threads (the pipeline, the scan, L and W
# on workers) alone under ThreadSanitizer: the part of `make tsan` that
# .ci/run adds to `make test`, quick enough for a machine of two cores.
TSAN_TESTS ?= OrderedPipeline|WorkQueue|WriteBehind|RecordsBehind|ScanFast|ScanFaults|LoadFast|SaveFast|SaveBatches|SaveEnd|LoadFaults

tsan-threads: tsan-threads-build
	TSAN_OPTIONS="second_deadlock_stack=1 $(TSAN_OPTIONS)" ctest --test-dir $(TSAN_BUILD) \
	  --output-on-failure --no-tests=error -j $(JOBS) -L unit -R '$(TSAN_TESTS)'

tsan-threads-build:
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAZEZA_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target pipeline_tests search_tests results_tests || $(BUILD_FAILED)

# Every test passes every time: `make test-repeat` runs the unit and
# end-to-end tests of the optimised build and the thread tests under
# ThreadSanitizer REPEAT times in each of REPEAT_MODES: plain, pinned (every
# test and the program on one core, REPEAT_CORE, with taskset) and loaded
# (beside a busy loop on every core, which the run starts and kills itself). It names each
# test that failed at least once, with the cases that failed in it and in
# how many passes, keeps the output of each failed pass in
# $(BUILD)/test-repeat, and fails if any test failed. REPEAT_LABELS picks the
# optimised build's tests (a ctest label pattern), REPEAT_EXCLUDE leaves
# some out (a name pattern), REPEAT_TSAN=0 leaves the thread tests out. The
# target takes no lock; REPEAT_LOCK=FILE runs each pass of the optimised
# build's tests under `flock FILE`, held for that pass alone, for a machine
# whose users share a lock around whole-suite runs. For example:
#   make test-repeat REPEAT=20 REPEAT_MODES=pinned REPEAT_LABELS=e2e
REPEAT         ?= 10
REPEAT_MODES   ?= plain pinned loaded
REPEAT_LABELS  ?= unit|e2e
REPEAT_EXCLUDE ?=
REPEAT_TSAN    ?= 1
REPEAT_LOCK    ?=
REPEAT_CORE    ?= 0

test-repeat: build $(if $(filter 1,$(REPEAT_TSAN)),tsan-threads-build)
	TSAN_OPTIONS="second_deadlock_stack=1 $(TSAN_OPTIONS)" tools/test_repeat.py \
	  --repeat $(REPEAT) --modes "$(REPEAT_MODES)" --core $(REPEAT_CORE) --jobs $(JOBS) --log-dir $(BUILD)/test-repeat \
	  $(if $(REPEAT_LOCK),--lock $(REPEAT_LOCK) --locked-suite,--suite) \
	  '$(BUILD):$(REPEAT_LABELS)::$(REPEAT_EXCLUDE)' \
	  $(if $(filter 1,$(REPEAT_TSAN)),--suite '$(TSAN_BUILD):unit:$(TSAN_TESTS)')

unit: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) -L unit

e2e: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) -L e2e

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
	@if [ -L compile_commands.json ]; then rm -f compile_commands.json; fi

# Installing and packaging. `make install` builds the program alone and
# puts bin/vazeza, share/vazeza/VAZEZA.HLP and share/man/man1/vazeza.1
# under PREFIX; a staged install goes under DESTDIR (`DESTDIR=/tmp/stage
# make install`). `make uninstall`, with the same PREFIX and DESTDIR,
# removes those files again (and share/vazeza once empty). `make deb`
# builds the Debian package from debian/ with dpkg-buildpackage (hardening
# flags from dpkg-buildflags, the unit tests run) in $(BUILD)/deb, from a
# copy of the tree made there, and checks it with lintian. `make pictures`
# redraws the README's screens (docs/screens/*.svg) from the program's own
# grid.
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vazeza || $(BUILD_FAILED)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall: configure
	DESTDIR="$(DESTDIR)" cmake -DPREFIX="$(PREFIX)" -P $(BUILD)/cmake_uninstall.cmake

deb:
	tools/deb.sh $(BUILD)/deb

# The house style: `make format` rewrites the C++ sources with clang-format;
# the lint tests (`ctest -L lint`) check it and the licence lines.
format:
	tools/format.sh

pictures: build
	$(BUILD)/tools/screens/vazeza_screens docs/screens

# The benchmark (never part of `make test`): the headless drivers and the
# micro-benchmarks built optimised, the corpus made once under the temporary
# directory, then the comparison with grep, ripgrep and the read floors.
BENCH_BUILD ?= build-bench
BENCH_DIR   ?= $(if $(TMPDIR),$(TMPDIR),/tmp)/vazeza-bench
BENCH_RUNS  ?= 5

bench:
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVAZEZA_BENCH=ON -DVAZEZA_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	python3 bench/make_corpus.py --dir $(BENCH_DIR)
	python3 bench/compare.py --build $(BENCH_BUILD) --dir $(BENCH_DIR) --runs $(BENCH_RUNS)
	$(BENCH_BUILD)/bench/micro_bench --benchmark_min_time=0.5

# Fuzzing with clang's libFuzzer: builds the targets of fuzz/ in build-fuzz
# (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for
# FUZZ_SECONDS (60 by default) from its seeds in fuzz/corpus/<target>. New
# inputs collect in build-fuzz/corpus/<target>, a crashing input in
# build-fuzz/crashes; the first target that finds something stops the run
# and shows its log. `make fuzz FUZZ_TARGETS=keys FUZZ_SECONDS=600` runs one.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= line_reader match record_file keys paths scan

fuzz:
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVAZEZA_FUZZ=ON -DVAZEZA_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	@mkdir -p $(FUZZ_BUILD)/crashes
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t >$(FUZZ_BUILD)/$$t.log 2>&1 \
	    || { tail -60 $(FUZZ_BUILD)/$$t.log; exit 1; }; \
	  grep -E 'number_of_executed_units|new_units_added' $(FUZZ_BUILD)/$$t.log; \
	done
