// fluidline-exact: the exact long-run figures of a two-machine line, from the same description
// that fluidline reads (standard input or a file), under the same rules of slowing, starving,
// blocking and ageing.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "exact.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"
#include "program/options.h"
#include "program/status.h"

static const options::Option flags[] = {
    {"json", 0, nullptr, "print JSON"},
    {"strict", 0, nullptr, "refuse the description's warnings, as fluidline --strict does"},
};

static const options::Program program{
    "fluidline-exact",
    "usage: fluidline-exact [--json] [--strict] [line.txt]\n"
    "Reads a two-machine line description (N = 1) from the file or standard input and prints\n"
    "its exact long-run figures as \"name value\" lines, or as one JSON object with --json.\n",
    flags};

// Print a finite value in the shortest form that reads back exactly; JSON has no NaN.
static void printvalue(double x, bool json) {
    if (!std::isfinite(x)) {
        std::fputs(json ? "null" : (std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf"), stdout);
        return;
    }
    char buf[40];
    for (int prec = 15; prec <= 17; prec++) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, x);
        if (std::strtod(buf, nullptr) == x)
            break;
    }
    std::fputs(buf, stdout);
}

int main(int argc, char **argv) {
    bool json = false, strict = false;
    std::vector<std::string> operands;
    auto take = [&](const options::Option &o, const char *) -> std::string {
        (std::strcmp(o.name, "json") == 0 ? json : strict) = true;
        return "";
    };
    if (std::optional<int> done = options::parse(program, argc, argv, take, operands))
        return *done;
    if (operands.size() > 1)
        return options::refuse(program, "more than one input file (\"" + operands[1] + "\")");
    const char *path = operands.empty() ? nullptr : operands[0].c_str();
    std::FILE *in = stdin;
    const char *name = "standard input";
    if (path != nullptr && std::strcmp(path, "-") != 0) {
        name = path;
        in = std::fopen(path, "r");
        if (in == nullptr) {
            std::fprintf(stderr, "fluidline-exact: %s: %s\n", path, std::strerror(errno));
            return status::REFUSED;
        }
    }
    char msg[INPUT_MSGLEN];
    resetstate();
    bool read = readinput(in, msg, sizeof msg, name);
    if (strict && inputwarnings() > 0) {
        std::fprintf(stderr, "fluidline-exact: input: %s\n", inputwarning(0));
        return status::REFUSED;
    }
    printinputwarnings("fluidline-exact", nullptr);
    if (!read || !checkmodel(msg, sizeof msg)) {
        std::fprintf(stderr, "fluidline-exact: input: %s\n", msg);
        return status::REFUSED;
    }
    if (in != stdin)
        std::fclose(in);
    // The solver's switch to the Riccati basis, moved by the tests to run every line through it.
    if (const char *e = std::getenv("EXACT_SPECTRALMAX"))
        exactspectralmax = std::atoi(e);
    ExactFigures fig;
    char emsg[512];
    if (!exactline(fig, emsg, sizeof emsg)) {
        if (exactnumericfailure()) {
            std::fprintf(stderr, "fluidline-exact: %s\n", emsg);
            return status::FAILED;
        }
        std::fprintf(stderr, "fluidline-exact: input: %s\n", emsg);
        return status::REFUSED;
    }
    if (json)
        std::fputs("{", stdout);
    for (int k = 0; k < EXACT_NFIGURES; k++) {
        const ExactFigure &x = EXACT_FIGURES[k];
        if (json)
            std::printf("%s\"%s\": ", k > 0 ? ", " : "", x.name);
        else
            std::printf("%s ", x.name);
        printvalue(x.value(fig), json);
        if (!json)
            std::fputs("\n", stdout);
    }
    if (json)
        std::printf(", \"states\": %d, \"modes\": %d}\n", fig.states, fig.modes);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "fluidline-exact: error writing the figures\n");
        return status::WRITEERROR;
    }
    return status::DONE;
}
