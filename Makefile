# Thin wrapper over CMake. `make` builds the release tree; `make test` installs
# what is missing, builds and runs every test; `make bench` runs the benchmarks.
# WERROR=1 (as CI runs it) turns compiler warnings into errors; every run sets
# its build tree to the WERROR it is given (off by default).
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

.PHONY: all release test bench asan asan-test clean deps

all: release

deps:
	@scripts/install-deps

build/release/CMakeCache.txt:
	cmake -S . -B build/release -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVANE_WERROR=$(WERROR_OPTION)

release: build/release/CMakeCache.txt
	$(call sync_werror,build/release)
	cmake --build build/release -j $(JOBS)

test: deps
	$(MAKE) release
	cd build/release && ctest --output-on-failure -j $(JOBS)

bench: build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS) --target quorvane_bench
	build/release/quorvane_bench $(BENCH_ARGS)

build/asan/CMakeCache.txt:
	cmake -S . -B build/asan -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON \
	  -DQUORVANE_WERROR=$(WERROR_OPTION)

# Sanitizer build of the C++ unit tests (AddressSanitizer + UBSan).
asan: deps build/asan/CMakeCache.txt
	$(call sync_werror,build/asan)
	cmake --build build/asan -j $(JOBS) --target core_tests
	cd build/asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build
