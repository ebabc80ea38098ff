#include "program/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "engine/driver.h"
#include "engine/init.h"
#include "model/check.h"
#include "model/input.h"
#include "report/histo.h"
#include "report/report.h"
#include "report/states.h"

int runline(std::FILE *in, const char *name, bool strict, const char *statespath) {
    // The split replaces its file when the run is done: never the description it was run on.
    struct stat sin, sout;
    if (statespath != nullptr && fstat(fileno(in), &sin) == 0 && stat(statespath, &sout) == 0 &&
        S_ISREG(sout.st_mode) && sin.st_dev == sout.st_dev && sin.st_ino == sout.st_ino) {
        std::fprintf(stderr, "fluidline: --states \"%s\" is the description being read\n",
                     statespath);
        return 2;
    }
    // The stream buffers are static, so nothing is allocated once the program runs; they are
    // set before the first run's first read or write (a worker runs many, on one stdin).
    static char inbuf[BUFSIZ], outbuf[BUFSIZ];
    static std::FILE *buffered = nullptr;
    if (buffered != in) {
        std::setvbuf(in, inbuf, _IOFBF, sizeof inbuf);
        if (buffered == nullptr)
            std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
        buffered = in;
    }
    input(in, name, strict);
    checkinput();
    // Opened before the run, so that a file that cannot be written is refused at once.
    if (statespath != nullptr && !statesopen(statespath)) {
        std::fprintf(stderr, "fluidline: cannot write \"%s\": %s\n", statespath,
                     std::strerror(errno));
        return 2;
    }
    initialization();
    if (statespath != nullptr)
        statesbegin();
    simulate();
    output();
    printhisto();
    // A report that could not be written in full (a closed standard output, a full device) is
    // a failure, not a normal end.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "fluidline: write error: %s\n", std::strerror(errno));
        return 3;
    }
    if (statespath != nullptr && !statessave()) {
        std::fprintf(stderr, "fluidline: write error on \"%s\": %s\n", statespath,
                     std::strerror(errno));
        return 3;
    }
    return 0;
}
