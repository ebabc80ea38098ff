# Thin wrapper around CMake: `make run` and `make test` do everything on a fresh machine.
BUILD ?= build
TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKEFLAGS ?=

.PHONY: all deps build run test clean

all: build

# The Debian packages the build needs, installed when missing (as root) or named.
deps:
	@bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKEFLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/fluidline < examples/sample.txt

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# Further targets (benchmarks, fuzzing, sanitizers, tools) live in mk/*.mk.
-include mk/*.mk
