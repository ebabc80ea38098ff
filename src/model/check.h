#pragma once
// The check between reading and simulating: it refuses descriptions that the simulator cannot
// run soundly (blocks missing, counts, rates, capacities and moments out of range).

#include <cstdio>

// Check the parameters of line. Returns true when they can be simulated; otherwise writes a
// one-line message "<where>: <what is wrong>" into msg and returns false. Writes nothing else.
bool checkline(char *msg, int msglen);

// Print one warning line on err for every machine whose fits need more than 10,000 phases per
// draw, and one if the line needs more than 1e9 events; such a run is valid but slow.
void warnslowfits(std::FILE *err = stderr);

// checkline() and warnslowfits() on line; on refusal print "fluidline: input: <message>" on
// standard error and end the program with status 2.
void checkinput();
