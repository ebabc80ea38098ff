#pragma once
// The report: the echo of the description and the summary over the recorded runs.

#include <cstdio>

// Print the parameter echo, then the mean and spread over runs 1..nrrun of the throughput,
// of each buffer's mean content and content spread, the mean flow time, and each machine's
// fraction of time and mean period at maximum rate, on out. Reads line only.
void output(std::FILE *out = stdout);
