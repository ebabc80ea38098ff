// fluidline: simulate a serial production line as continuous flow. Reads a line description
// on standard input and writes the report and the buffer content distributions on standard
// output.

#include <cstdio>
#include <cstring>

#include "program/run.h"
#include "program/worker.h"

static const char usage[] =
    "usage: fluidline < line.txt > report.txt\n"
    "Simulates the serial production line described on standard input and writes the report\n"
    "and the buffer content distributions on standard output. The README describes the input\n"
    "format, the report and the exit statuses.\n"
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
    // fluidline-sweep's way of running points, one worker per job slot (not for users).
    if (argc == 2 && std::strcmp(argv[1], "--sweep-worker") == 0)
        return sweepworker(runline);
    if (argc > 1) {
        std::fprintf(stderr, "fluidline: unknown argument \"%s\"\n%s", argv[1], usage);
        return 2;
    }
    return runline();
}
