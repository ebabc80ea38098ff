#pragma once
// Running the points of a sweep on this machine: up to a given number of fluidline processes
// at once, each reading its point's description from a file and writing its report to another,
// in a private temporary folder that is removed afterwards.

#include <string>
#include <vector>

#include "readinput.h"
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
    double timelimit = 0;  // seconds a point may run before it is ended as failed; 0: none
    bool states = false;   // run fluidline --states and keep each point's state split
};

// Run every point of sw, in order of their numbers, and put point p's outcome in outcomes[p].
// Returns false with a message in err when the runs cannot go on: no temporary folder, a
// program that cannot be started (a message starting "cannot run "), or an interruption (SIGINT,
// SIGTERM, SIGHUP), after which the running processes have been ended and the temporary files
// removed.
bool runpoints(const Sweep &sw, const RunOptions &opt, std::vector<Outcome> &outcomes,
               std::string &err);

// The number of processors this process may run on.
int cpucount();

// Read a whole file of at most limit bytes; false when it cannot be opened or read, or (with
// errno EFBIG and text holding its first limit bytes) when it is larger.
bool readfile(const std::string &path, std::string &text, size_t limit);

// What is kept of a run's standard error: its first lines are all a message uses.
constexpr size_t MAXERRSIZE = 65536;

} // namespace sweep
