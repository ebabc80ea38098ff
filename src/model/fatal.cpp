#include "model/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::exit(1); // flushes stdout; abort(), assert() or a throw would lose or change the text
}
