#pragma once
// The whole model of a serial fluid line: parameters, simulation state, the accumulators of
// the run in progress and the results of every recorded run, held in one static record.
//
// Machines are numbered 0..N in the direction of flow; buffer j (1 <= j <= N) lies between
// machine j-1, which fills it, and machine j, which empties it. Per-machine arrays use slots
// 0..N, per-buffer arrays slots 1..N (slot 0 unused), per-run tables rows 1..nrrun (row 0,
// the warm-up run, unused).

#include <array>

constexpr int MAX_MACHINES = 100; // machines at most, so N <= 99
constexpr int SLOTS = 104;        // slots of each double array: MAX_MACHINES in whole blocks of 8
constexpr int MAX_RUNS = 1000;    // rows of each run table: run 0 is the warm-up, never stored
constexpr int HISTO_BINS = 100;   // bins of each buffer's content histogram
constexpr double NEVER = 1e11;    // event time when nothing is pending; assigned, never tested
constexpr double LEVELTOL = 1e-7; // the one tolerance: feasibility of a buffer level

enum MachState : int { DOWN = 0, UP = 1, STARVED = 2, BLOCKED = 3 };
enum BufState : int { EMPTY = 0, PARTIAL = 1, FULL = 2 };
enum EventKind : int { MACH = 1, BUF = 2, SAMPLE = 3 };

// [machine 0..N] or [buffer 1..N]. The engine reads and writes these in blocks of 8 slots from
// slot 0, so the arrays of the state are 64-byte aligned and end on a whole block; the slots
// outside a line's range are never read for a result.
using Slots = std::array<double, SLOTS>;
using IntSlots = std::array<int, MAX_MACHINES>; // codes and counts per machine or buffer
using RunTable = std::array<Slots, MAX_RUNS>;   // [run 1..nrrun][machine or buffer]
using Histogram = std::array<int, HISTO_BINS>;  // sample counts of one buffer's bins

struct LineState {
    // Parameters: set by the reader, never changed afterwards.
    int N;                  // number of buffers; the line has N+1 machines
    Slots upmean, upsd;     // per machine: mean and standard deviation of the up time
    Slots upm3;             // per machine: third moment about zero of the up time
    Slots downmean, downsd; // per machine: mean and standard deviation of the down time
    Slots downm3;           // per machine: third moment about zero of the down time
    alignas(64) Slots vmax; // per machine: maximum rate
    Slots q;                // per machine: output factor, q*v delivered downstream at speed v
    alignas(64) Slots K;    // per buffer: capacity
    int seed;               // seed of the random generator
    double runlength;       // length of every run, warm-up included
    int nrrun;              // number of recorded runs after the warm-up run

    // Simulation state; times are absolute within the current run.
    double t;            // current time
    double tprev;        // time of the previous event; the advance covers tprev..t
    IntSlots stmach;     // per machine: MachState
    alignas(64) Slots v; // per machine: current speed
    alignas(
        64) Slots evmach; // per machine: failure (UP), repair end (DOWN), NEVER (STARVED, BLOCKED)
    Slots evres;          // per machine: up time still to run while STARVED or BLOCKED (a duration)
    IntSlots stbuf;       // per buffer: BufState
    alignas(64) Slots b;  // per buffer: level
    alignas(64) Slots vnet;  // per buffer: rate at which the level changes
    alignas(64) Slots evbuf; // per buffer: time it becomes full or empty, NEVER if neither is ahead
    double tsample;          // time of the next histogram sample

    // Accumulators of the current run.
    double totalprod;                          // integral of q[N]*v[N] while machine N is UP
    alignas(64) Slots area1;                   // per buffer: integral of the level
    alignas(64) Slots area2;                   // per buffer: integral of the squared level
    alignas(64) Slots vmaxlength;              // per machine: time spent at speed >= vmax
    IntSlots vmaxnr;                           // per machine: maximum-rate periods begun
    int nrsample;                              // samples since time 0; never reset by runs
    std::array<Histogram, MAX_MACHINES> histo; // [buffer 1..N][bin]; never reset by runs

    // Results per recorded run, rows 1..nrrun.
    std::array<double, MAX_RUNS> TH; // throughput
    RunTable L1;                     // [run][buffer]: mean level
    RunTable L2;                     // [run][buffer]: mean squared level
    RunTable LS;                     // [run][buffer]: standard deviation of the level
    RunTable FM;                     // [run][machine]: fraction of the run at maximum rate
    RunTable VM;                     // [run][machine]: mean length of a maximum-rate period
};

extern LineState line; // the one instance, defined in linestate.cpp, zero at start

// The state outside the record. A run starts from the record alone: a process may run many
// lines one after the other, the record zeroed (resetstate(), or page by page in a
// --sweep-worker runner) or only its parameters reread between them (the sweep, the Python
// module), and each report is then the one a fresh process writes. These live outside it:
//   rngx (variates/rng.cpp): the generator's state; seeded from seed by initialization() at
//     the start of every simulation, so nothing of a former run is drawn from.
//   ahead (variates/variates.cpp): logarithms of the generator's next numbers, taken a group
//     at a time. An entry is a state and the logarithm of its number, a function of the
//     state alone, and is used only for the state just reached: right after any reseeding.
//   upmemo, downmemo (engine/machevent.cpp): each machine's kept up and down time fits, with
//     the bits of the moments they were made from; a fit is remade whenever the moments
//     differ, and a fit depends on the moments alone, so a kept one draws what a fresh one
//     would. A zeroed record is a change of moments like any other.
//   lanes_current (engine/lanes.cpp), batchpath (variates/crlog.cpp): the vector path of the
//     engine's loops and of the batched logarithm, with the CPU's features read once at
//     start; every path gives the scalar path's bits.
//   stateson, st (report/states.cpp): whether the state split is kept, and its accumulators.
//     Set by statesbegin(), which clears the current run's part; the rows of a recorded run
//     are written before they are read. The split never changes the record, so the report is
//     the same with it on or off; a caller that runs lines one after the other turns it off
//     (the Python module; a --sweep-worker runner never turns it on).
//   nrevents (engine/driver.cpp): events of the latest simulate(), for the benchmarks; set by
//     every simulate(), never read by one.
//   the reader's position, warnings and named blocks (model/input.cpp): cleared at the start
//     of every readinput().
//   fallbacks, accuratecalls (variates/crlog.cpp): counters of the logarithm's slow paths, for
//     its tests; never read by a run.
// The program's own plumbing (stream buffers in program/run.cpp, a worker's descriptors and
// runner in program/worker.cpp, the split's file in report/states.cpp) holds no model state.

// Zero every field, as at process start.
void resetstate();

// Write a dump of the current state (times, states, speeds, levels, net rates) to standard
// output, grouped by quantity. Changes nothing; meant to be called between events.
void printstatus();
