# Benchmarks (never part of CI):
#   make bench [BASE=<git rev>] [BENCHREPS=n]   the table of the lines in bench/lines/: events,
#                                               ns per event, events per second, peak memory;
#                                               with BASE, the same for that revision and the
#                                               speed-up (scripts/bench.sh; builds in build-bench/)
#   make microbench [MICROFLAGS=...]            the Google Benchmark micro benchmarks
BASE ?=
BENCHREPS ?= 3
MICROFLAGS ?=

.PHONY: bench microbench

bench:
	bash scripts/bench.sh $(if $(BASE),--base $(BASE)) --reps $(BENCHREPS)

microbench:
	cmake -S . -B build-bench/current -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-bench/current -j $(JOBS) --target microbench
	./build-bench/current/bench/microbench $(MICROFLAGS)
