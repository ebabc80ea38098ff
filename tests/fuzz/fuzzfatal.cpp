// The consistency failure of the fuzz builds: on input the check accepted, a failed
// consistency check is a fault of the check or the engine, so it aborts with the message on
// standard error, where the fuzzer records it together with the input and a stack trace.
// It stands in for src/model/fatal.cpp in these builds.

#include "model/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("consistency failure: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputs("\n", stderr);
    va_end(ap);
    std::abort();
}
