// fluidline: simulate a serial production line as continuous flow. Reads a line description
// on standard input and writes the report and the buffer content distributions on standard
// output.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/driver.h"
#include "engine/init.h"
#include "engine/lanes.h"
#include "model/check.h"
#include "model/input.h"
#include "report/histo.h"
#include "report/report.h"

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
    if (argc > 1) {
        std::fprintf(stderr, "fluidline: unknown argument \"%s\"\n%s", argv[1], usage);
        return 2;
    }
    if (const char *missing = lanes_missing()) {
        std::fprintf(stderr, "fluidline: this build runs on %s, which this CPU lacks\n", missing);
        return 2;
    }
    // The stream buffers are static, so nothing is allocated once the program runs.
    static char inbuf[BUFSIZ], outbuf[BUFSIZ];
    std::setvbuf(stdin, inbuf, _IOFBF, sizeof inbuf);
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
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
