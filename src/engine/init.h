#pragma once
// The state at time 0.

// Seed the generator, start every machine UP with its first up time drawn (in machine order)
// at the highest speed its maximum rate and its feeder allow, start every buffer empty at
// level 0 with its first fill event, zero the accumulators and the histogram, and schedule
// the first sample at runlength/1000. Writes every state and accumulator field of line.
void initialization();
