# Thin wrapper over CMake. `make` builds the release tree; `make test` installs
# what is missing, builds and runs every test; `make bench` runs the
# micro-benchmarks and `make bench-mcp` the whole-program MCP benchmark;
# `make run` serves MCP on stdio; `make install PREFIX=...` installs quorvane.
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: all release test bench bench-mcp run install asan asan-test clean deps

all: release

deps:
	@scripts/install-deps

build/release/CMakeCache.txt:
	cmake -S . -B build/release -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

release: build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS)

test: deps
	$(MAKE) release
	cd build/release && ctest --output-on-failure -j $(JOBS)

bench: build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS) --target quorvane_bench
	build/release/quorvane_bench $(BENCH_ARGS)

# The MCP server over stdio, driven by the MCP client SDK (needs `make deps`).
bench-mcp: deps build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS) --target quorvane quorvane_mcp_seed
	node bench/mcp/mcp_bench.mjs $(BENCH_ARGS)

# Builds and serves MCP on stdin/stdout over the default database.
run: release
	build/release/quorvane

PREFIX ?= /usr/local
install: release
	cmake --install build/release --prefix "$(PREFIX)"

build/asan/CMakeCache.txt:
	cmake -S . -B build/asan -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON

# Sanitizer build of the C++ unit tests (AddressSanitizer + UBSan).
asan: deps build/asan/CMakeCache.txt
	cmake --build build/asan -j $(JOBS) --target core_tests cli_tests
	cd build/asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
