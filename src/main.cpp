// fluidline: simulate a serial production line as continuous flow. Reads a line description
// from a file or standard input and writes the report and the buffer content distributions on
// standard output.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/lanes.h"
#include "program/options.h"
#include "program/run.h"
#include "program/status.h"
#include "program/worker.h"

static const options::Option flags[] = {
    {"strict", 0, nullptr,
     "refuse, rather than warn of, a label that names another item and an\n"
     "integer written as a fraction, with an exponent or in hexadecimal"},
    {"states", 0, "FILE",
     "also write each machine's and buffer's time split by state, and the\n"
     "bottleneck, as JSON to FILE (the report stays the same)"},
};

static const options::Program program{
    "fluidline",
    "usage: fluidline < line.txt > report.txt\n"
    "       fluidline [--strict] [--states FILE] [line.txt | -] > report.txt\n"
    "Simulates the serial production line described in line.txt, or on standard input when it\n"
    "is - or not given, and writes the report and the buffer content distributions on standard\n"
    "output. man fluidline (or the README) describes the input format and the report.\n",
    flags};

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
        return lanesok() ? sweepworker(workerpoint) : status::REFUSED;
    const char *statespath = nullptr; // where the state split goes; none without --states
    bool strict = false;
    std::vector<std::string> operands;
    auto take = [&](const options::Option &o, const char *value) -> std::string {
        if (std::strcmp(o.name, "strict") == 0) {
            strict = true;
        } else {
            if (statespath != nullptr)
                return "more than one --states";
            statespath = value;
        }
        return "";
    };
    if (std::optional<int> done = options::parse(program, argc, argv, take, operands))
        return *done;
    if (operands.size() > 1)
        return options::refuse(program, "one description only: \"" + operands[0] + "\" and \"" +
                                            operands[1] + "\"");
    const char *path = operands.empty() ? nullptr : operands[0].c_str();
    if (!lanesok())
        return status::REFUSED;
    std::FILE *in = stdin;
    const char *name = "standard input";
    if (path && std::strcmp(path, "-") != 0) {
        in = std::fopen(path, "r");
        if (!in) {
            std::fprintf(stderr, "fluidline: cannot open %s: %s\n", path, std::strerror(errno));
            return status::REFUSED;
        }
        name = path;
    }
    return runline(in, name, strict, statespath);
}
