# The Python package (python/): the module _core and the package files in $(BUILD)/python.
#   make python        build it; then PYTHONPATH=$(BUILD)/python /usr/bin/python3 -c 'import fluidline'
#   make python-test   its pytest suite and the notebook examples/buffer-study.ipynb
# make install installs it too, into <prefix>/lib/python3.X/dist-packages.
.PHONY: python python-test

python: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKEFLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target _core

python-test: build
	cd $(BUILD) && ctest --output-on-failure -R '^python\.'

# The SWEEPPOINTS-point sweep of sweep-perf from Python beside fluidline-sweep's, whole
# processes with 1 job and with JOBS jobs (hyperfine), then the sweep calls alone, REPEAT times
# in one interpreter.
#   make python-sweep-perf   needs hyperfine (Debian package hyperfine)
PYSWEEP = env PYTHONPATH=$(BUILD)/python /usr/bin/python3 python/tools/sweep_bench.py $(SWEEPPOINTS)
REPEAT ?= 10

.PHONY: python-sweep-perf

python-sweep-perf: build
	hyperfine -N -w 1 -r 5 '$(sweepcmd) 1' '$(PYSWEEP) 1' '$(sweepcmd) $(JOBS)' '$(PYSWEEP) $(JOBS)'
	$(PYSWEEP) 1 $(REPEAT)
	$(PYSWEEP) $(JOBS) $(REPEAT)
