# Thin front end over CMake + Ninja. `make test` installs what is missing,
# builds everything and runs every test; `make demo` builds the tools and runs
# them on the bundled samples.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test demo asan clean bench bench-wrf format fuzz package

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The Debian packages of the deliverables under $(BUILD)/packages/.
package: build
	cmake --build $(BUILD) --target debian_packages

demo: build
	bash scripts/demo $(BUILD)

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DTESSOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

bench:
	bash scripts/install-deps --bench
	$(MAKE) build CMAKE_FLAGS="-DTESSOR_BENCH=ON -DCMAKE_BUILD_TYPE=Release" BUILD=build-bench

# The WRF processing's speed goals, each against its peer in the same run.
bench-wrf: bench
	sh bench/wrf-job/run_goals.sh build-bench

# Every fuzz target under AFL++ with the sanitizers, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz build-fuzz

clean:
	rm -rf $(BUILD)

# Formats every tracked C and C++ source with the committed .clang-format.
format:
	git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format -i
