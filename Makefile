# The two commands: `make run` builds and starts the server, `make test`
# builds and runs every test. Both first install the Debian packages they
# lack (as root; anyone else is told the command), see below.
BUILD_DIR ?= build
PORT ?=
PREFIX ?=
TEST_JOBS ?= 8
CTEST_ARGS ?=
CMAKE_FLAGS ?=
# WERROR=ON makes every compiler warning an error (.ci/run sets it). Off for
# everyone else: a user's `make run` must not stop on a warning that a newer
# compiler finds. A build folder follows the value of the last make call.
WERROR ?= OFF

FUZZ_SECONDS ?= 60

.PHONY: all packages build run test test-asan test-tsan asan-build tsan-build fuzz fuzz-build bench demo install package \
  clean windows test-windows format format-apply

all: build

# The groups of dist/debian-build-deps that each target needs: its own and
# those of every target it makes on its way (test-windows builds the Windows
# programs and the Linux end-to-end tests, so it needs both compilers).
# `packages` runs once per make call, for all the goals given, before the
# first cmake call. Not a target-specific value: a prerequisite with a value
# of its own would replace the goal's (`windows` dropped test-windows's
# Wine), and `packages` is made only once, in the first goal's context.
GROUPS_all = build
GROUPS_build = build
GROUPS_run = build
GROUPS_install = build
GROUPS_test = build test
GROUPS_test-asan = build test
GROUPS_test-tsan = build test
GROUPS_asan-build = build test
GROUPS_tsan-build = build test
GROUPS_demo = build demo
GROUPS_bench = build bench
GROUPS_fuzz = build fuzz
GROUPS_fuzz-build = build fuzz
GROUPS_package = build package
GROUPS_windows = build windows
GROUPS_test-windows = build windows wine
GROUPS_format = format
GROUPS_format-apply = format
PACKAGE_GROUPS = $(sort $(foreach goal,$(or $(MAKECMDGOALS),all),$(GROUPS_$(goal))))
# tools/build-deps.sh checks and installs them; BUILD_DEPS=echo shows which
# groups a make call would ask for without touching any package.
BUILD_DEPS ?= sh tools/build-deps.sh

packages:
	@$(if $(PACKAGE_GROUPS),$(BUILD_DEPS) $(PACKAGE_GROUPS),true)

# Order-only: checking the packages never makes the build folder out of date.
$(BUILD_DIR)/CMakeCache.txt: | packages
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOMBRIDGE_WERROR=$(WERROR) $(CMAKE_FLAGS)

# Configures the build folder $(1) again when its COMBRIDGE_WERROR is not
# $(WERROR), so that a folder first made without it cannot hide a warning
# from CI.
werror_sync = @grep -qx 'COMBRIDGE_WERROR:BOOL=$(WERROR)' $(1)/CMakeCache.txt || \
  cmake -S . -B $(1) -DCOMBRIDGE_WERROR=$(WERROR)

build: packages $(BUILD_DIR)/CMakeCache.txt
	$(call werror_sync,$(BUILD_DIR))
	cmake --build $(BUILD_DIR) -j $$(nproc)

run: build
	./$(BUILD_DIR)/combridge $(PORT)

test: build
	ctest --test-dir $(BUILD_DIR) -j $(TEST_JOBS) --output-on-failure $(CTEST_ARGS)

# The same tests under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer, each in its own build folder. asan-build and
# tsan-build only build them (.ci/run builds ahead while the normal suite
# runs).
test-asan:
	$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS=-DCOMBRIDGE_SANITIZE=address,undefined
test-tsan:
	$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS=-DCOMBRIDGE_SANITIZE=thread
asan-build:
	$(MAKE) build BUILD_DIR=build-asan CMAKE_FLAGS=-DCOMBRIDGE_SANITIZE=address,undefined
tsan-build:
	$(MAKE) build BUILD_DIR=build-tsan CMAKE_FLAGS=-DCOMBRIDGE_SANITIZE=thread

# The libFuzzer targets, built with clang in their own folder, each run for
# FUZZ_SECONDS from its committed corpus: the control stream's, the telnet
# stream's (tests/fuzz/telnet-corpus) and the web view's requests and
# terminal frames (tests/fuzz/web-corpus), two at a time (a fuzzer is one
# process on one core, so on two cores each gets the same FUZZ_SECONDS of a
# core as one after the other, in less time); each one's output is shown
# whole when it ends. New inputs go to build-fuzz/corpus,
# build-fuzz/telnet-corpus and build-fuzz/web-corpus, so the committed
# corpora stay as they are. FUZZ_DIR names another build folder.
# fuzz-build only builds them.
FUZZ_DIR ?= build-fuzz
fuzz-build: packages
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCOMBRIDGE_FUZZ=ON \
	  -DCOMBRIDGE_WERROR=$(WERROR)
	cmake --build $(FUZZ_DIR) --target control_stream_fuzz telnet_stream_fuzz web_request_fuzz -j $$(nproc)
fuzz: fuzz-build
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/telnet-corpus $(FUZZ_DIR)/web-corpus
	$(MAKE) --no-print-directory -j 2 --output-sync=target fuzz-control fuzz-telnet fuzz-web FUZZ_DIR=$(FUZZ_DIR)

# The three runs of `make fuzz`, made by it once the fuzzers are built.
.PHONY: fuzz-control fuzz-telnet fuzz-web
fuzz-control:
	./$(FUZZ_DIR)/tests/fuzz/control_stream_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/ \
	  $(FUZZ_DIR)/corpus tests/fuzz/corpus
fuzz-telnet:
	./$(FUZZ_DIR)/tests/fuzz/telnet_stream_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/telnet- \
	  $(FUZZ_DIR)/telnet-corpus tests/fuzz/telnet-corpus
fuzz-web:
	./$(FUZZ_DIR)/tests/fuzz/web_request_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/web- \
	  $(FUZZ_DIR)/web-corpus tests/fuzz/web-corpus

# The newcomer's first session: virtual devices, the server on a free port,
# two bridges, bytes through them, the status listing, the end.
demo: build
	./tools/demo.sh $(BUILD_DIR)

# The programs, the systemd unit and the manual pages; PREFIX=/usr/local by
# default.
install: build
	cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package combridge_<version>_<arch>.deb in the build folder, made
# of what install puts in place (under /usr). Needs dpkg-dev.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The C++ benchmarks, then latency, throughput and CPU next to socat
# (bench/bridge_latency.py; BENCH_ARGS=--quick for a short run).
BENCH_ARGS ?=
bench: build
	@for b in $(BUILD_DIR)/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] && "$$b"; done; true
	python3 bench/bridge_latency.py --binary $(BUILD_DIR)/combridge $(BENCH_ARGS)

# The Windows programs, cross-built with MinGW-w64: build-win/combridge.exe
# and build-win/combridge-ctl.exe.
WIN_BUILD_DIR ?= build-win
windows: packages
	cmake -S . -B $(WIN_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DCOMBRIDGE_WERROR=$(WERROR)
	cmake --build $(WIN_BUILD_DIR) -j $$(nproc)

# Their tests under Wine: the unit tests of the Windows build, then the
# end-to-end tests of the Linux build against combridge.exe.
test-windows: windows $(BUILD_DIR)/CMakeCache.txt
	$(call werror_sync,$(BUILD_DIR))
	cmake --build $(BUILD_DIR) --target e2e_tests -j $$(nproc)
	tests/windows/run.sh $(WIN_BUILD_DIR) $(BUILD_DIR)

# The layout of the C++ files (.clang-format): `make format` fails, showing
# where, when a tracked file is not laid out as clang-format lays it out;
# `make format-apply` rewrites them in place.
# Outside a git checkout the list is empty, and clang-format without files
# would wait for standard input: that is an error of its own.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)
FORMAT_CHECK_FILES = @test -n "$(FORMAT_FILES)" || { echo "make $@: no tracked C++ files (not a git checkout?)" >&2; exit 2; }
format: packages
	$(FORMAT_CHECK_FILES)
	@echo "clang-format --dry-run --Werror: $(words $(FORMAT_FILES)) tracked C++ files"
	@clang-format --dry-run --Werror $(FORMAT_FILES)
format-apply: packages
	$(FORMAT_CHECK_FILES)
	@echo "clang-format -i: $(words $(FORMAT_FILES)) tracked C++ files"
	@clang-format -i $(FORMAT_FILES)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win
