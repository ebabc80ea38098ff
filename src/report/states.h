#pragma once
// The state split: how much of every run each machine spends in each of its states, and each
// buffer empty, in between or full, with the bottleneck that the blockage and starvation
// fractions point to. Opt-in (statesbegin); off, nothing here runs and nothing of line changes.
//
// Machine states, in this order:
//   maxrate        UP at v >= vmax
//   slowedbyempty  UP below vmax, held to its inflow by an empty buffer in front
//   slowedbyfull   UP below vmax, held to the outflow of a full buffer behind
//   starved, blocked, down   STARVED, BLOCKED, DOWN
// A buffer holds a machine when EMPTY or FULL, and also when PARTIAL at that bound (within
// LEVELTOL times max(1, K)) with a net rate that would not move its level off by more than
// that in a whole run (rounding leaves such buffers, with net rates like 1e-16, beside
// machines held to a neighbour's rate; the initial state leaves one at level 0 with net rate 0). A
// machine held both ways (buffer i empty and buffer i+1 full) counts as slowedbyempty when its
// speed is its inflow q[i-1]*v[i-1], and as slowedbyfull otherwise: the state names the neighbour
// whose rate it runs at. A buffer of capacity 0 that is both empty and full counts as empty. Buffer
// states: empty, partial, full, as held above.

#include <cstdio>

#include "model/linestate.h"

enum MachPart : int {
    MAXRATE = 0,
    SLOWEDBYEMPTY,
    SLOWEDBYFULL,
    STARVEDPART,
    BLOCKEDPART,
    DOWNPART
};
enum BufPart : int { EMPTYPART = 0, PARTIALPART, FULLPART };
constexpr int MACHPARTS = 6;
constexpr int BUFPARTS = 3;
extern const char *const machpartname[MACHPARTS]; // "maxrate", ..., "down"
extern const char *const bufpartname[BUFPARTS];   // "empty", "partial", "full"

// Whether the split is being kept (statesbegin was called).
extern bool stateson;

// The state machine i (0..N) or buffer j (1..N) is in now, from line's states and speeds.
int machpart(int i);
int bufpart(int j);

// Start keeping the split from the state line holds now (after initialization): clears the
// accumulators and takes every machine's and buffer's present state.
void statesbegin();

// After an event: add the interval tprev..t to the state each machine and buffer held during it
// (the one taken at the previous call), with each machine's work (speed times time), then take
// the states the event left.
void statesstep();

// At the end of run `run` (t its length, before updatestat): store the run's fractions and
// outputs for a recorded run (run >= 1) and clear the accumulators.
void statesrun(int run);

// Per recorded run 1..nrrun: fraction of the run machine i spent in part p, buffer j in part p,
// and machine i's output (q[i] times its mean speed).
double machfraction(int run, int i, int p);
double buffraction(int run, int j, int p);
double machoutput(int run, int i);

// A figure over runs 1..nrrun: mean, spread (population form, as the report's) and the 95%
// confidence half-width of the mean (Student's t, nrrun-1 degrees of freedom; NaN for one run).
struct StatFigure {
    double mean, stdev, ci95;
};

// The arrow at buffer j: blockage of machine j-1 (blocked or slowedbyfull) against starvation
// of machine j (starved or slowedbyempty), as the per-run difference; points +1 downstream (to
// machine j) when the 95% interval of the difference lies above 0, -1 upstream (to machine j-1)
// when below, 0 when the interval holds 0 or does not exist.
struct Arrow {
    StatFigure blockage, starvation, difference;
    int points;
};
Arrow bufarrow(int j);

// The bottleneck: the machine both neighbouring arrows point to (machine 0 needs only the arrow
// at buffer 1 pointing up, machine N only the arrow at buffer N pointing down) when every arrow
// is clear and exactly one machine is so pointed to; -1 otherwise. A single machine is its own
// bottleneck.
int bottleneck();

// Write the split as JSON to f: machines in index order, buffers, the bottleneck with the
// arrows. False if a write failed.
bool writestates(std::FILE *f);

// Make ready to write the split to the file at path: a temporary file beside it, which
// statessave puts in its place once written in full, so that a run that fails leaves any
// earlier file as it was (the temporary one is removed at exit, and on SIGHUP, SIGINT and
// SIGTERM, which then end the program as they would have). A path that exists and is
// not a regular file (a terminal, a pipe) is written directly. False, errno set, if neither
// can be opened.
bool statesopen(const char *path);

// Write the split (writestates) to the file statesopen made ready and put it in place. False,
// errno set, if that failed.
bool statessave();
