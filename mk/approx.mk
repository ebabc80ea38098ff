# The decomposition approximation for long lines (tools/approx).
#   make approx-sample   the cascade example simulated and approximated, side by side
#   make approx-bench    solve times of the cascade, random lines of 20 and 99 machines and
#                        the 99-machine line of the README (hyperfine)
#   make approx-compare  the error table against long simulations (docs/approx.md)
APPROX := ./$(BUILD)/fluidline-approx
APPROXBENCH := $(BUILD)/approx-bench

.PHONY: approx-sample approx-bench approx-compare

approx-sample: build
	./$(BUILD)/fluidline < examples/cascade.txt | grep -E '^(throughput|mean content)'
	$(APPROX) examples/cascade.txt | grep -E '^(throughput|meancontent)'

approx-bench: build
	mkdir -p $(APPROXBENCH)
	python3 tools/approx/bench/randline.py 20 exponential 1 > $(APPROXBENCH)/line-20-exponential.txt
	python3 tools/approx/bench/randline.py 20 erlang 1 > $(APPROXBENCH)/line-20-erlang.txt
	python3 tools/approx/bench/randline.py 99 exponential 1 > $(APPROXBENCH)/line-99-exponential.txt
	hyperfine -N -i -w 1 -r 5 '$(APPROX) examples/cascade.txt' \
	  '$(APPROX) $(APPROXBENCH)/line-20-exponential.txt' '$(APPROX) $(APPROXBENCH)/line-20-erlang.txt' \
	  '$(APPROX) $(APPROXBENCH)/line-99-exponential.txt' '$(APPROX) tools/approx/tests/data/long-99.txt'

approx-compare: build
	python3 tools/approx/bench/compare.py $(BUILD) --jobs $(JOBS) --per 6 --ns 2,3,5,10,20 \
	  --runlength 2e6 --seedbase 500000
	python3 tools/approx/bench/compare.py $(BUILD) --jobs $(JOBS) --per 3 --ns 40,99 \
	  --runlength 1e6 --seedbase 500000
