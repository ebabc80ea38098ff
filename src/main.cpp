// fluidline: simulate a serial production line as continuous flow. Reads a line description
// on standard input and writes the report and the buffer content distributions on standard
// output.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/driver.h"
#include "engine/init.h"
#include "model/check.h"
#include "model/input.h"
#include "report/histo.h"
#include "report/report.h"
#include "report/states.h"

static const char usage[] =
    "usage: fluidline < line.txt > report.txt\n"
    "       fluidline --states FILE < line.txt > report.txt\n"
    "Simulates the serial production line described on standard input and writes the report\n"
    "and the buffer content distributions on standard output. The README describes the input\n"
    "format, the report and the exit statuses.\n"
    "  --states FILE  also write each machine's and buffer's time split by state, and the\n"
    "             bottleneck, as JSON to FILE (the report stays the same)\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("fluidline %s\n", FLUIDLINE_VERSION);
        return 0;
    }
    const char *statespath = nullptr;
    for (int a = 1; a < argc; a++) {
        if (std::strcmp(argv[a], "--states") == 0 && statespath == nullptr && a + 1 < argc &&
            argv[a + 1][0] != '\0') {
            statespath = argv[++a];
        } else {
            bool states = std::strcmp(argv[a], "--states") == 0;
            std::fprintf(stderr, "fluidline: %s \"%s\"\n%s",
                         !states                 ? "unknown argument"
                         : statespath != nullptr ? "more than one"
                                                 : "no file name after",
                         argv[a], usage);
            return 2;
        }
    }
    // The stream buffers are static, so nothing is allocated once the program runs.
    static char inbuf[BUFSIZ], outbuf[BUFSIZ];
    std::setvbuf(stdin, inbuf, _IOFBF, sizeof inbuf);
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    input();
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
