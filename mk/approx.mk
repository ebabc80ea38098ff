# The decomposition approximation for long lines (tools/approx).
#   make approx-sample   the cascade example simulated and approximated, side by side
#   make approx-bench    solve times of random lines of 20 and 99 machines (hyperfine)
#   make approx-compare  the error table against long simulations (docs/approx.md)
APPROX := ./$(BUILD)/tools/approx/fluidline-approx
APPROXBENCH := $(BUILD)/approx-bench

.PHONY: approx-sample approx-bench approx-compare

approx-sample: build
	./$(BUILD)/fluidline < examples/cascade.txt | grep -E '^(throughput|mean content)'
	$(APPROX) examples/cascade.txt | grep -E '^(throughput|meancontent)'

approx-bench: build
	mkdir -p $(APPROXBENCH)
	for n in 20 99; do for fam in exponential erlang hyper mixed; do \
	  python3 tools/approx/bench/randline.py $$n $$fam 1 > $(APPROXBENCH)/line-$$n-$$fam.txt; done; done
	hyperfine -N -i -w 2 -r 10 $(foreach n,20 99,$(foreach f,exponential erlang hyper mixed,\
	  '$(APPROX) $(APPROXBENCH)/line-$(n)-$(f).txt'))

approx-compare: build
	python3 tools/approx/bench/compare.py $(BUILD) --jobs $(JOBS) --per 6 --ns 2,3,5,10,20 \
	  --runlength 2e6 --seedbase 500000
	python3 tools/approx/bench/compare.py $(BUILD) --jobs $(JOBS) --per 3 --ns 40,99 \
	  --runlength 1e6 --seedbase 500000
