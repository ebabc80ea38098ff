// fluidline: simulate a serial production line as continuous flow. Reads a line description
// from a file or standard input and writes the report and the buffer content distributions on
// standard output.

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

static const char usage[] =
    "usage: fluidline < line.txt > report.txt\n"
    "       fluidline [--strict] [--states FILE] [line.txt | -] > report.txt\n"
    "Simulates the serial production line described in line.txt, or on standard input when it\n"
    "is - or not given, and writes the report and the buffer content distributions on standard\n"
    "output. man fluidline (or the README) describes the input format, the report and the exit\n"
    "statuses.\n"
    "  --strict       refuse, rather than warn of, a label that names another item and an\n"
    "                 integer written as a fraction, with an exponent or in hexadecimal\n"
    "  --states FILE  also write each machine's and buffer's time split by state, and the\n"
    "                 bottleneck, as JSON to FILE (the report stays the same)\n"
    "  -h, --help     print this text\n"
    "  --version      print the version\n";

int main(int argc, char **argv) {
    const char *path = nullptr;       // the description's file; standard input without one
    const char *statespath = nullptr; // where the state split goes; none without --states
    bool strict = false;
    for (int a = 1; a < argc; a++) {
        const char *arg = argv[a];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("fluidline %s\n", FLUIDLINE_VERSION);
            return 0;
        } else if (std::strcmp(arg, "--strict") == 0) {
            strict = true;
        } else if (std::strcmp(arg, "--states") == 0) {
            const char *problem = statespath != nullptr                     ? "more than one"
                                  : a + 1 >= argc || argv[a + 1][0] == '\0' ? "no file name after"
                                                                            : nullptr;
            if (problem) {
                std::fprintf(stderr, "fluidline: %s \"%s\"\n%s", problem, arg, usage);
                return 2;
            }
            statespath = argv[++a];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "fluidline: unknown argument \"%s\"\n%s", arg, usage);
            return 2;
        } else if (path) {
            std::fprintf(stderr, "fluidline: one description only: \"%s\" and \"%s\"\n%s", path,
                         arg, usage);
            return 2;
        } else {
            path = arg;
        }
    }
    std::FILE *in = stdin;
    const char *name = "standard input";
    if (path && std::strcmp(path, "-") != 0) {
        in = std::fopen(path, "r");
        if (!in) {
            std::fprintf(stderr, "fluidline: cannot open %s: %s\n", path, std::strerror(errno));
            return 2;
        }
        name = path;
    }
    // The split replaces its file when the run is done: never the description it was run on.
    struct stat sin, sout;
    if (statespath != nullptr && fstat(fileno(in), &sin) == 0 && stat(statespath, &sout) == 0 &&
        S_ISREG(sout.st_mode) && sin.st_dev == sout.st_dev && sin.st_ino == sout.st_ino) {
        std::fprintf(stderr, "fluidline: --states \"%s\" is the description being read\n",
                     statespath);
        return 2;
    }
    // The stream buffers are static, so nothing is allocated once the program runs.
    static char inbuf[BUFSIZ], outbuf[BUFSIZ];
    std::setvbuf(in, inbuf, _IOFBF, sizeof inbuf);
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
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
