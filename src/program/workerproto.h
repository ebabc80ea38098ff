#pragma once
// What fluidline-sweep and fluidline's worker mode (fluidline --sweep-worker) say to each other
// on the worker's standard input and output, a socket: the worker first writes WORKER_HELLO,
// then for each request it reads (a WorkerRequest, then the description's bytes) it runs the
// point and writes one reply (a WorkerReply, then the run's standard output and standard
// error), until its input ends. Both ends run on the same machine, so the numbers go in its
// own byte order.

#include <cstdint>

constexpr char WORKER_HELLO[] = "fluidline sweep-worker 1\n";
constexpr int64_t WORKER_MAXTEXT = int64_t(1) << 30; // bytes of one description

struct WorkerRequest {
    int64_t textsize; // bytes of the description that follow
    int64_t limitms;  // milliseconds the run may take before it is killed; 0 for no limit
};

struct WorkerReply {
    int32_t started;  // 0 when no run could be started (code is then the errno)
    int32_t signaled; // the run was ended by signal code
    int32_t code;     // its exit status or signal number
    int32_t timedout; // it was killed for running past its limit
    int64_t outsize;  // bytes of its standard output that follow
    int64_t errsize;  // bytes of its standard error that follow those
};
