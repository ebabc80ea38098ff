# The exact two-machine solver (tools/exact).
#   make exact-sample  the sample line simulated and solved exactly, side by side
#   make exact-bench   solve times by phases per machine (Google Benchmark)
EXACT := ./$(BUILD)/fluidline-exact

.PHONY: exact-sample exact-bench

exact-sample: build
	./$(BUILD)/fluidline < examples/sample.txt | sed -n '/^throughput/,/period machine 1/p'
	$(EXACT) examples/sample.txt

exact-bench: build
	./$(BUILD)/tools/exact/exactbench
