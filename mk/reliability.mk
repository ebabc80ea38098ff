# Reliability checks: fuzzing, the sanitized test suite and the comparison of builds.
#   make fuzz             both fuzz targets, FUZZTIME seconds each (clang++ with libFuzzer)
#   make test-sanitize    the whole test suite built with AddressSanitizer and UBSan (g++, or
#                         SANCXX=clang++ SANDIR=build-sanitize-clang)
#   make compare-builds   g++ and clang++, Debug and Release, g++ -O3 -march=native: every
#                         example and golden input must give the same bytes as g++ Release
FUZZTIME ?= 60
FUZZJOBS ?= 1
FUZZFLAGS ?=
FUZZDIR := build-fuzz
SANCXX ?= g++
SANDIR ?= build-sanitize
SANFLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all -O1

.PHONY: fuzz fuzz-build fuzz-reader fuzz-simulation test-sanitize compare-builds

fuzz: fuzz-reader fuzz-simulation

fuzz-build:
	cmake -S tests/fuzz -B $(FUZZDIR) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZDIR) -j $(JOBS)

# Each target grows its own corpus under $(FUZZDIR), seeded from tests/fuzz/corpus, the saved
# findings and the examples; anything it finds is left in $(FUZZDIR)/findings-<target>/.
# With FUZZJOBS > 1 that many processes run in parallel (fork mode), going on after a finding.
fuzzseeds = $(addprefix $(CURDIR)/,tests/fuzz/corpus $(wildcard tests/fuzz/regressions) examples)
fuzz-reader fuzz-simulation: fuzz-%: fuzz-build
	mkdir -p $(FUZZDIR)/corpus-$* $(FUZZDIR)/findings-$*
	cd $(FUZZDIR) && ./$*_fuzz -max_total_time=$(FUZZTIME) \
	    $(if $(filter-out 1,$(FUZZJOBS)),-fork=$(FUZZJOBS) -ignore_crashes=1 -ignore_timeouts=1) \
	    -max_len=8192 -timeout=10 -dict=$(CURDIR)/tests/fuzz/fluidline.dict \
	    -print_final_stats=1 -artifact_prefix=findings-$*/ $(FUZZFLAGS) \
	    corpus-$* $(fuzzseeds)
	@if ls $(FUZZDIR)/findings-$*/ | grep -q .; then \
	    echo "fuzz-$*: findings in $(FUZZDIR)/findings-$*/"; exit 1; fi

test-sanitize:
	cmake -S . -B $(SANDIR) -DCMAKE_CXX_COMPILER=$(SANCXX) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_FLAGS="$(SANFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANFLAGS)" >/dev/null
	cmake --build $(SANDIR) -j $(JOBS)
	cd $(SANDIR) && ctest --output-on-failure -j $(JOBS)

compare-builds:
	JOBS=$(JOBS) bash tests/reliability/compare-builds.sh
