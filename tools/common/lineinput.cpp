#include "lineinput.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "files.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"
#include "program/status.h"

namespace common {

int readline(const std::string &path, const char *program, bool strict) {
    std::string name, err;
    std::FILE *in = openinput(path, name, err);
    if (in == nullptr) {
        std::fprintf(stderr, "%s: %s\n", program, err.c_str());
        return status::REFUSED;
    }
    char msg[INPUT_MSGLEN];
    resetstate();
    bool read = readinput(in, msg, sizeof msg, name.c_str());
    closeinput(in);
    if (strict && inputwarnings() > 0) {
        std::fprintf(stderr, "%s: input: %s\n", program, inputwarning(0));
        return status::REFUSED;
    }
    printinputwarnings(program, nullptr);
    if (!read || !checkmodel(msg, sizeof msg)) {
        std::fprintf(stderr, "%s: input: %s\n", program, msg);
        return status::REFUSED;
    }
    return status::DONE;
}

std::string roundtrip(double x) {
    if (!std::isfinite(x))
        return std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf";
    char buf[40];
    for (int prec = 15; prec <= 17; prec++) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, x);
        if (std::strtod(buf, nullptr) == x)
            break;
    }
    return buf;
}

} // namespace common
