#pragma once
// The check between reading and simulating: it refuses descriptions that the simulator cannot
// run soundly (blocks missing, counts, rates, capacities and moments out of range).

#include <cstdio>

// Write the message of a refusal, formatted as by printf, into msg and return false: how every
// check of a description, here and in the companion programs, says what it refuses.
bool refuse(char *msg, int msglen, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Check the parameters of line. Returns true when they can be simulated; otherwise writes a
// one-line message "<where>: <what is wrong>" into msg and returns false. Writes nothing else.
bool checkline(char *msg, int msglen);

// checkline() without the checks of the run settings (seed, runlength, nrrun) and of the work
// they make: for figures of the line alone, which do not depend on them.
bool checkmodel(char *msg, int msglen);

// The warnings of a valid but slow line, one line each ending in a line end, into msg: one if
// the estimated work (events and phase draws) is more than about 30 seconds, with the estimate
// and a rough time, and one for every machine whose fits need more than 10,000 phases per
// draw. Returns the number of warnings; msg is cut at whole lines when they do not fit.
int slowwarnings(char *msg, int msglen);

// The rough time, in seconds, the simulation of line takes (the estimate of slowwarnings()).
double roughseconds();

// Room for every warning of the longest line.
constexpr int SLOWWARNINGLEN = 16384;

// Print slowwarnings() on err, each line after "fluidline: ".
void warnslowfits(std::FILE *err = stderr);

// checkline() and warnslowfits() on line; on refusal print "fluidline: input: <message>" on
// standard error and end the program with status 2.
void checkinput();
