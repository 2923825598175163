# The two commands: `make run` builds and starts the server, `make test`
# builds and runs every test. Both first install the Debian packages they
# lack (as root; anyone else is told the command), see below.
BUILD_DIR ?= build
PORT ?=
PREFIX ?=
TEST_JOBS ?= 8
CTEST_ARGS ?=
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60

.PHONY: all packages build run test test-asan test-tsan fuzz bench demo install package clean windows test-windows

all: build

# The groups of dist/debian-build-deps that a target needs. A target's value
# holds for everything built on its behalf, so `make test` checks the build
# and test groups at once, before the first cmake call.
PACKAGE_GROUPS = build
test test-asan test-tsan: PACKAGE_GROUPS = build test
demo: PACKAGE_GROUPS = build demo
bench: PACKAGE_GROUPS = build bench
fuzz: PACKAGE_GROUPS = build fuzz
package: PACKAGE_GROUPS = build package
windows: PACKAGE_GROUPS = build windows
test-windows: PACKAGE_GROUPS = build windows wine

packages:
	@sh tools/build-deps.sh $(PACKAGE_GROUPS)

# Order-only: checking the packages never makes the build folder out of date.
$(BUILD_DIR)/CMakeCache.txt: | packages
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: packages $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $$(nproc)

run: build
	./$(BUILD_DIR)/combridge $(PORT)

test: build
	ctest --test-dir $(BUILD_DIR) -j $(TEST_JOBS) --output-on-failure $(CTEST_ARGS)

# The same tests under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer, each in its own build folder.
test-asan:
	$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS=-DCOMBRIDGE_SANITIZE=address,undefined
test-tsan:
	$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS=-DCOMBRIDGE_SANITIZE=thread

# The libFuzzer target for the control stream, built with clang in its own
# folder, run for FUZZ_SECONDS from the committed corpus. New inputs go to
# build-fuzz/corpus, so the committed corpus stays as it is.
fuzz: packages
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCOMBRIDGE_FUZZ=ON
	cmake --build build-fuzz --target control_stream_fuzz -j $$(nproc)
	mkdir -p build-fuzz/corpus
	./build-fuzz/tests/fuzz/control_stream_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=build-fuzz/ \
	  build-fuzz/corpus tests/fuzz/corpus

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
	cmake -S . -B $(WIN_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN_BUILD_DIR) -j $$(nproc)

# Their tests under Wine: the unit tests of the Windows build, then the
# end-to-end tests of the Linux build against combridge.exe.
test-windows: windows $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --target e2e_tests -j $$(nproc)
	tests/windows/run.sh $(WIN_BUILD_DIR) $(BUILD_DIR)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win
