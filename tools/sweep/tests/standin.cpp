// A stand-in for fluidline with its worker mode, for the sweep's tests: each point runs as
// fluidline runs it, except the points with seed 2 (a consistency failure), 3 (killed), 5
// (refused) and 6 (a crash), which fail as fluidline would.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "model/fatal.h"
#include "program/run.h"
#include "program/worker.h"

namespace {

int standin() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    if (lseek(0, 0, SEEK_SET) != 0)
        return 127;
    auto seed = [&](const char *s) {
        return text.find(std::string("\nseed ") + s + "\n") != std::string::npos;
    };
    if (seed("2"))
        fatal("level of buffer 1 is -3: infeasible");
    if (seed("3"))
        raise(SIGKILL);
    if (seed("5")) {
        std::fprintf(stderr, "fluidline: input: seed 5 is refused here\n");
        std::exit(2);
    }
    if (seed("6")) {
        std::signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    return runline(stdin, "standard input", false, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--sweep-worker") == 0)
        return sweepworker(standin);
    return runline(stdin, "standard input", false, nullptr);
}
