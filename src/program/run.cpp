#include "program/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/driver.h"
#include "engine/init.h"
#include "model/check.h"
#include "model/input.h"
#include "report/histo.h"
#include "report/report.h"

int runline() {
    // The stream buffers are static, so nothing is allocated once the program runs; they are
    // set before the first run's first read or write.
    static char inbuf[BUFSIZ], outbuf[BUFSIZ];
    static bool buffered = false;
    if (!buffered) {
        std::setvbuf(stdin, inbuf, _IOFBF, sizeof inbuf);
        std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
        buffered = true;
    }
    input();
    checkinput();
    initialization();
    simulate();
    output();
    printhisto();
    // A report that could not be written in full (a closed standard output, a full device) is
    // a failure, not a normal end.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "fluidline: write error: %s\n", std::strerror(errno));
        return 3;
    }
    return 0;
}
