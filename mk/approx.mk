# The decomposition approximation for long lines (tools/approx).
#   make approx-sample   the cascade example simulated and approximated, side by side
#   make approx-bench    solve times of the cascade, random lines of 20 and 99 machines of
#                        every fit family and the two 99-machine lines of the README (hyperfine)
#   make approx-compare  the error table against long simulations (docs/approx.md)
#   make approx-flagfit  the self-check's thresholds fitted again on 600 random lines of seeds
#                        apart from the table's (records in $(BUILD)/approx-flagfit)
#   make approx-fuzz     FUZZLINES valid lines far from the random ones (N up to FUZZMAXN, every
#                        kind bench/fuzz.py draws) answered and checked: status, bounds,
#                        time; FUZZSEED the first seed. About 4 minutes for 300 lines at -j3
#   make approx-fuzz-sanitize  the same on 60 lines of up to 20 buffers with fluidline-approx
#                        built with AddressSanitizer and UBSan (in $(SANDIR))
APPROX := ./$(BUILD)/fluidline-approx
APPROXBENCH := $(BUILD)/approx-bench

FUZZLINES ?= 300
FUZZMAXN ?= 99
FUZZSEED ?= 0

.PHONY: approx-sample approx-bench approx-compare approx-flagfit approx-fuzz approx-fuzz-sanitize

approx-sample: build
	./$(BUILD)/fluidline < examples/cascade.txt | grep -E '^(throughput|mean content)'
	$(APPROX) examples/cascade.txt | grep -E '^(throughput|meancontent)'

approx-bench: build
	mkdir -p $(APPROXBENCH)
	for n in 20 99; do for f in exponential erlang hyper mixed; do \
	  python3 tools/approx/bench/randline.py $$n $$f 1 > $(APPROXBENCH)/line-$$n-$$f.txt; done; done
	hyperfine -N -i -w 1 -r 5 '$(APPROX) examples/cascade.txt' \
	  $(foreach l,20-exponential 20-erlang 20-hyper 20-mixed 99-exponential 99-erlang 99-hyper 99-mixed,\
	    '$(APPROX) $(APPROXBENCH)/line-$(l).txt') \
	  '$(APPROX) tools/approx/tests/data/long-99.txt' '$(APPROX) tools/approx/tests/data/equal-99.txt'

approx-compare: build
	python3 tools/approx/bench/compare.py $(BUILD) --jobs $(JOBS) --per 6 --ns 2,3,5,10,20 \
	  --runlength 2e6 --seedbase 500000
	python3 tools/approx/bench/compare.py $(BUILD) --jobs $(JOBS) --per 3 --ns 40,99 \
	  --runlength 1e6 --seedbase 500000

approx-flagfit: build
	mkdir -p $(BUILD)/approx-flagfit
	for s in 0 100000 200000 300000 400000; do \
	  python3 tools/approx/bench/compare.py $(BUILD) --jobs $(JOBS) --per 6 --ns 2,3,5,10,20 \
	    --runlength 2e6 --seedbase $$s --records $(BUILD)/approx-flagfit/lines-$$s.json \
	    >/dev/null 2>&1 || exit 1; done
	python3 tools/approx/bench/flagfit.py $(BUILD)/approx-flagfit/lines-*.json

approx-fuzz: build
	python3 tools/approx/bench/fuzz.py $(APPROX) --count $(FUZZLINES) --maxn $(FUZZMAXN) \
	  --seed $(FUZZSEED) --jobs $(JOBS)

approx-fuzz-sanitize:
	cmake -S . -B $(SANDIR) -DCMAKE_CXX_COMPILER=$(SANCXX) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_FLAGS="$(SANFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANFLAGS)" >/dev/null
	cmake --build $(SANDIR) -j $(JOBS) --target fluidline-approx
	python3 tools/approx/bench/fuzz.py ./$(SANDIR)/fluidline-approx --count 60 --maxn 20 \
	  --seed $(FUZZSEED) --timeout 600 --jobs $(JOBS)
