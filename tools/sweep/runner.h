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
    // Seconds a point may run before it is killed (PointRun::timedout); 0 for no limit. Kept
    // by the workers; a process per point is not timed yet.
    double timelimit = 0;
    // The points' descriptions, built ahead, or empty to build each as it starts.
    const std::vector<std::string> *texts = nullptr;
};

// What one point's run left: how it ended, its standard output and its standard error.
struct PointRun {
    Exit ex;
    std::string out, err;
    bool timedout = false; // killed for running past the time limit
};

// Run every point of sw, in order of their numbers, and put point p's outcome in outcomes[p].
// Returns false with a message in err when the runs cannot go on: no temporary folder, a
// program that cannot be started, or an interruption (SIGINT, SIGTERM, SIGHUP), after which
// the running processes have been ended and the temporary files removed.
bool runpoints(const Sweep &sw, const RunOptions &opt, std::vector<Outcome> &outcomes,
               std::string &err);

// The number of processors this process may run on.
int cpucount();

// Read a whole file; false when it cannot be opened or read.
bool readfile(const std::string &path, std::string &text);

} // namespace sweep
