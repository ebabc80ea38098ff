#pragma once
// The next-event loop.

// The earliest pending event: the earliest machine (lowest index on ties), the earliest
// buffer (likewise, buffer 1 the first candidate), the buffer winning a tie with the machine,
// and the sample winning a tie with either. Stores the machine or buffer index in index and
// returns MACH, BUF or SAMPLE. Changes nothing else.
int nextevent(int &index);

// Handle the earliest pending event: move the clock from tprev = t to its time, advance the
// line to it and run its handler (machine, buffer or histogram sample). Returns its kind. One
// step of simulate(), for loops that check the state between events.
int handleevent();

// Simulate the warm-up run and runs 1..nrrun event by event from the initial state, closing
// every run with updatestat. Ends the program on an inconsistent state.
void simulate();

// The number of events the latest simulate() handled (every machine, buffer and sample event
// of every run), for measuring the engine; it enters no result and no report.
long long simulatedevents();
