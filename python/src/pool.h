#pragma once
// Running many descriptions at once: worker processes forked from this one, each with its own
// LineState record, take the descriptions in turn and send back what the program gives.

#include <functional>
#include <string>
#include <vector>

#include "inprocess.h"

// How one description fared in a worker.
struct PoolRun {
    ProgramRun run;
    int signal = 0; // the signal that ended its worker while it ran, 0 if none
};

// Run texts[p] for every p on up to jobs workers (jobs <= 1: here, one after the other) and
// put what each gave in results[p]. A worker ended by a signal is replaced. interrupted() is
// called about every tenth of a second; when it returns true the workers are ended and
// runpool returns false. False with a message in err when no worker can be started.
bool runpool(const std::vector<std::string> &texts, int jobs, std::vector<PoolRun> &results,
             const std::function<bool()> &interrupted, std::string &err);
