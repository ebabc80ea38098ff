#pragma once
// The close of a run.

// Close run `run` at time t: for a recorded run (run >= 1) store its throughput, level mean,
// mean square and spread per buffer, and time fraction and mean period at maximum rate per
// machine; then, for every run, clear the accumulators (a machine at its maximum rate starts
// the next run with one period in progress) and shift every pending time back by t, t to 0.
void updatestat(int run);
