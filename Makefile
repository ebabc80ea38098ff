# Thin wrapper around CMake: `make run` and `make test` do everything on a fresh machine.
BUILD ?= build
TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKEFLAGS ?=

.PHONY: all deps deps-base build build-sim run test clean

all: build

# The Debian packages the build needs, installed when missing (as root) or named.
deps:
	@bash scripts/install-deps.sh

# The few the simulator alone needs: CMake, make and a compiler.
deps-base:
	@bash scripts/install-deps.sh base

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKEFLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The simulator alone, without the tools, the tests or the packages they need.
build-sim: deps-base
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKEFLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target fluidline

# The sample's report up to its figures (the buffer content distributions follow them in the
# whole report, which is left in $(BUILD)/sample.out).
run: build-sim
	$(BUILD)/fluidline < examples/sample.txt > $(BUILD)/sample.out
	@sed '/ content distribution$$/,$$d' $(BUILD)/sample.out
	@echo "(the whole report, with the buffer content distributions: $(BUILD)/sample.out)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Further targets (benchmarks, fuzzing, sanitizers, tools) live in mk/*.mk.
-include mk/*.mk
