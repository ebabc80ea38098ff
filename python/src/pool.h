#pragma once
// Running many points at once: worker processes forked from this one, each with its own
// LineState record, take the points in turn and send back what a given function makes of each
// (a short result, so that building a point's description and reading its report back stay
// in the worker).

#include <functional>
#include <string>
#include <vector>

// How one point fared.
struct PoolRun {
    bool done = false;  // work() returned, and its result is here
    std::string result; // what work() returned
    int signal = 0;     // not done: the signal that ended its worker while it ran, or 0
    int status = 0;     // not done, no signal: the worker's exit status
};

// Run work(p) for every p in 0..points-1 on up to jobs workers (jobs <= 1: here, one after the
// other) and put the outcome in results[p]. A worker that ends while it runs a point is
// replaced. interrupted() is called about every tenth of a second; when it returns true the
// workers are ended and runpool returns false. False with a message in err when no worker can
// be started.
bool runpool(long points, int jobs, const std::function<std::string(long)> &work,
             std::vector<PoolRun> &results, const std::function<bool()> &interrupted,
             std::string &err);
