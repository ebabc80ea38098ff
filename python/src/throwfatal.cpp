// The consistency failure of the Python module: the message as fatal() formats it, thrown
// rather than printed, since the process is the caller's. It stands in for src/model/fatal.cpp
// in the module's build of the library.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "consistency.h"
#include "model/fatal.h"

void fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    throw ConsistencyFailure(text);
}
