#pragma once
// Running the points of a sweep on this machine, up to a given number at once. A fluidline
// that has the worker mode runs as one worker process per job slot, fed the points'
// descriptions on a socket and running each in a child of its own; any other runs once per
// point, reading its description from a file and writing its report to another, in a private
// temporary folder that is removed afterwards.

#include <string>
#include <vector>

#include "sweep.h"
#include "table.h"

namespace sweep {

struct RunOptions {
    std::string program;   // the fluidline program, an absolute or relative file name
    int jobs = 1;          // processes at once
    bool progress = false; // keep a progress line on standard error
    bool tty = true;       // standard error is a terminal: one line kept up to date; else a
                           // line every interval seconds and one at the end
    double interval = 10;  // seconds between progress lines off a terminal
    // Seconds a point may run before it is killed and its row failed; 0 for no limit.
    double timelimit = 0;
    bool states = false; // run fluidline --states and keep each point's state split
    // The points' descriptions, built ahead, or empty to build each as it starts.
    const std::vector<std::string> *texts = nullptr;
};

// What one point's run left: how it ended, its standard output and its standard error, and
// its state split's file when asked for.
struct PointRun {
    Exit ex;
    std::string out, err, states;
    bool timedout = false; // killed for running past the time limit
};

// Run every point of sw, in order of their numbers, and put point p's outcome in outcomes[p].
// Returns false with a message and an exit status in err when the runs cannot go on: no
// temporary folder or a point's file not written (status::WRITEERROR), a program that cannot
// be started (status::FAILED), or an interruption by SIGINT, SIGTERM or SIGHUP
// (status::INTERRUPTED), after which the running processes have been ended and the temporary
// files removed.
bool runpoints(const Sweep &sw, const RunOptions &opt, std::vector<Outcome> &outcomes,
               Failure &err);

// The number of processors this process may run on.
int cpucount();

// What is kept of a run's standard error: its first lines are all a message uses.
constexpr size_t MAXERRSIZE = 65536;

} // namespace sweep
