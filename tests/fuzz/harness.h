#pragma once
// The two fuzz targets' bodies, shared by the libFuzzer targets and by the replay program
// that runs the seed corpus and every saved finding in the normal test suite.

#include <cstddef>
#include <cstdint>

// Read data as a line description and check it. Refused input must come with a message that
// fits its buffer; a shorter message buffer must give the same verdict and a prefix of the same
// message; accepted input must have fits that draw finite, non-negative times.
int fuzzreader(const std::uint8_t *data, std::size_t size);

// For data that the check accepts, simulate it with at most MAXRUNS recorded runs and a run
// length cut so that the expected number of machine events stays below MACHEVENTS, then print
// the report. A consistency failure, an event budget overrun or a clock that stops advancing
// is a finding: the target prints what it saw on standard error and aborts.
int fuzzsimulation(const std::uint8_t *data, std::size_t size);
