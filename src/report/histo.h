#pragma once
// The buffer content histogram: 100 bins of equal width per buffer, over all runs.

#include <cstdio>

// The sample event at t = tsample: count every buffer's level into its bin (bin 0 below
// K/100, bin 99 from 99K/100 up) and move tsample on by runlength/1000.
void updatehisto();

// Print each buffer's distribution on out: per bin its lower edge and the fraction of samples
// in it.
void printhisto(std::FILE *out = stdout);
