# Thin wrapper over CMake. `make` builds the release tree; `make test` installs
# what is missing, builds and runs every test; `make bench` runs the
# micro-benchmarks, `make bench-mcp` the whole-program MCP benchmark and
# `make bench-commands` those of extract and embed;
# `make bench-store` the stats and wiki commands on a large memory;
# `make run` serves MCP on stdio; `make install PREFIX=...` installs quorvane;
# `make wheel` packages the Python module as a wheel in build/release/dist
# (these three build only what they need: the program, or the module).
# WERROR=1 (as CI runs it) turns compiler warnings into errors; every run of
# `make`, `make test` or `make asan` sets its build tree to the WERROR it is
# given (off by default).
BUILD_TYPE ?= Release
WERROR ?= 0
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
export CCACHE_BASEDIR := $(CURDIR)
WERROR_OPTION := $(if $(filter 1 ON on yes true,$(WERROR)),ON,OFF)

# Configures build tree $(1) anew when its QUORVANE_WERROR differs from WERROR.
define sync_werror
	@grep -q '^QUORVANE_WERROR:BOOL=$(WERROR_OPTION)$$' $(1)/CMakeCache.txt || \
	  cmake -S . -B $(1) -DQUORVANE_WERROR=$(WERROR_OPTION) >/dev/null
endef

.PHONY: all release program test bench bench-mcp bench-python bench-commands bench-store run install wheel asan asan-test clean deps

all: release

deps:
	@scripts/install-deps

build/release/CMakeCache.txt:
	cmake -S . -B build/release -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVANE_WERROR=$(WERROR_OPTION)

release: build/release/CMakeCache.txt
	$(call sync_werror,build/release)
	cmake --build build/release -j $(JOBS)

# The program alone, without the tests and tools of `release`.
program: build/release/CMakeCache.txt
	$(call sync_werror,build/release)
	cmake --build build/release -j $(JOBS) --target quorvane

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

# `stats` and `wiki` on a synthetic memory of 100k edges (EDGES=... for another size).
bench-store: build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS) --target quorvane quorvane_fixture_db
	bench/store_commands/run.sh $(EDGES)

# The Python module: per-call overhead against the engine called directly,
# and Quorvane(path) construction on stores of 1k and 1M edges (built once
# under build/release/bench-data).
bench-python: build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS) --target quorvane_py quorvane_bench
	/usr/bin/python3 bench/python/binding_bench.py build/release $(BENCH_ARGS)

# extract over a generated ~100 MiB session log and embed --facts over 10k
# facts, both against the fake model service on 127.0.0.1.
bench-commands: build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS) --target quorvane quorvane_fake_model_server
	/usr/bin/python3 bench/commands/model_commands_bench.py build/release $(BENCH_ARGS)

# An abi3 wheel of the Python module (CPython 3.8 and later), built offline:
# quorvane-<version>-cp38-abi3-linux_x86_64.whl in build/release/dist.
wheel: build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS) --target quorvane_py
	scripts/build-wheel build/release/py/quorvane.abi3.so build/release/dist

# Builds the program and serves MCP on stdin/stdout over the default
# database. Standard output carries the protocol alone: the build and make's
# own lines go to stderr (with `make -C DIR`, add -s or --no-print-directory:
# make prints its "Entering directory" line on stdout before reading this file).
run:
	@$(MAKE) --no-print-directory program >&2
	@exec build/release/quorvane

PREFIX ?= /usr/local
install: program
	cmake --install build/release --prefix "$(PREFIX)"

build/asan/CMakeCache.txt:
	cmake -S . -B build/asan -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON \
	  -DQUORVANE_WERROR=$(WERROR_OPTION)

# Sanitizer build of the C++ unit tests (AddressSanitizer + UBSan).
asan: deps build/asan/CMakeCache.txt
	$(call sync_werror,build/asan)
	cmake --build build/asan -j $(JOBS) --target core_tests cli_tests
	cd build/asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
