// fluidline: simulate a serial production line as continuous flow. Reads a line description
// from a file or standard input and writes the report and the buffer content distributions on
// standard output.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/lanes.h"
#include "program/run.h"
#include "program/worker.h"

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

// Whether this CPU has the vector path the build was fixed to; says so when it has not.
static bool lanesok() {
    if (const char *missing = lanes_missing()) {
        std::fprintf(stderr, "fluidline: this build runs on %s, which this CPU lacks\n", missing);
        return false;
    }
    return true;
}

// One point of a sweep worker: a description on standard input, as the plain program reads it.
static int workerpoint() { return runline(stdin, "standard input", false, nullptr); }

int main(int argc, char **argv) {
    // fluidline-sweep's way of running points, one worker per job slot (not for users).
    if (argc == 2 && std::strcmp(argv[1], "--sweep-worker") == 0)
        return lanesok() ? sweepworker(workerpoint) : 2;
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
        } else if (std::strcmp(arg, "--states") == 0 || std::strncmp(arg, "--states=", 9) == 0) {
            // The file follows, or is joined by "=": --states FILE, --states=FILE.
            const char *file = arg[8] == '=' ? arg + 9 : a + 1 < argc ? argv[a + 1] : "";
            const char *problem = statespath != nullptr ? "more than one"
                                  : file[0] == '\0'     ? "no file name after"
                                                        : nullptr;
            if (problem) {
                std::fprintf(stderr, "fluidline: %s \"--states\"\n%s", problem, usage);
                return 2;
            }
            if (arg[8] != '=')
                a++;
            statespath = file;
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
    if (!lanesok())
        return 2;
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
    return runline(in, name, strict, statespath);
}
