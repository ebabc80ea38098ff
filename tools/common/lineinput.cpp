/*
 * Holds the steps shared by programs that read one line description and print figures: arguments
 * become flags and a path, the contents of that path go into the line record, and the finished
 * text goes to standard output. A failure comes back as an exit status for the caller to end with.
 */
#include "lineinput.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"
#include "program/status.h"

namespace common {

std::optional<int> flagsandfile(const options::Program &program, int argc, char **argv,
                                std::span<bool> flags, std::string &path) {
    std::vector<std::string> operands;
    auto take = [&](const options::Option &o, const char *) -> std::string {
        // flags must have at least as many places as program.options; the places of options not
        // given stay as the caller set them.
        for (size_t k = 0; k < program.options.size(); k++)
            if (std::strcmp(program.options[k].name, o.name) == 0)
                flags[k] = true;
        return "";
    };
    if (std::optional<int> done = options::parse(program, argc, argv, take, operands))
        return done;
    if (operands.size() > 1)
        return options::refuse(program, "more than one input file (\"" + operands[1] + "\")");
    path = operands.empty() ? "" : operands[0];
    return std::nullopt;
}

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
    // checkmodel() runs only after a good read, so msg still holds the reader's reason when the
    // read failed.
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
    // 0.1 passes at 15 digits, 1.0 / 3 needs 16 and 0.1 + 0.2 needs 17, which is enough for any
    // finite double.
    for (int prec = 15; prec <= 17; prec++) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, x);
        if (std::strtod(buf, nullptr) == x)
            break;
    }
    return buf;
}

int writefigures(const std::string &text, const char *program) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A failed fwrite() leaves the stream's error flag set, so ferror() reports it here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: error writing the figures\n", program);
        return status::WRITEERROR;
    }
    return status::DONE;
}

} // namespace common
