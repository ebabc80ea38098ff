# Companion programs (tools/report) and installation.
#   make install       fluidline, fluidline-report, fluidline-plot, fluidline-sweep,
#                      fluidline-exact, fluidline-approx, the manual pages, the documents, the
#                      examples and the Python package (cmake/install.cmake), by
#                      cmake --install; PREFIX=/usr/local (CMake's default) and DESTDIR apply
#   make plot-sample   docs/plot-sample.png and docs/plot-sample-logy.png from
#                      examples/sample.txt
PREFIX ?=
PLOT := ./$(BUILD)/fluidline-plot

.PHONY: install plot-sample

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

plot-sample: build
	./$(BUILD)/fluidline < examples/sample.txt > $(BUILD)/sample.out
	$(PLOT) -o docs/plot-sample.png $(BUILD)/sample.out
	$(PLOT) --logy -o docs/plot-sample-logy.png $(BUILD)/sample.out
