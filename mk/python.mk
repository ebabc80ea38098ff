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
