// fluidline-exact: the exact long-run figures of a two-machine line, from the same description
// that fluidline reads (standard input or a file), under the same rules of slowing, starving,
// blocking and ageing.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exact.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"

static const char usage[] =
    "usage: fluidline-exact [--json] [--strict] [line.txt]\n"
    "Reads a two-machine line description (N = 1) from the file or standard input and prints\n"
    "its exact long-run figures as \"name value\" lines, or as one JSON object with --json.\n"
    "  --json        print JSON\n"
    "  --strict      refuse the description's warnings, as fluidline --strict does\n"
    "  -h, --help    print this text\n"
    "  --version     print the version\n";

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
    const char *path = nullptr;
    for (int a = 1; a < argc; a++) {
        if (std::strcmp(argv[a], "-h") == 0 || std::strcmp(argv[a], "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[a], "--version") == 0) {
            std::printf("fluidline-exact %s\n", FLUIDLINE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[a], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[a], "--strict") == 0) {
            strict = true;
        } else if (argv[a][0] == '-' && argv[a][1] != '\0') {
            std::fprintf(stderr, "fluidline-exact: unknown argument \"%s\"\n%s", argv[a], usage);
            return 2;
        } else if (path != nullptr) {
            std::fprintf(stderr, "fluidline-exact: more than one input file (\"%s\")\n%s", argv[a],
                         usage);
            return 2;
        } else {
            path = argv[a];
        }
    }
    std::FILE *in = stdin;
    const char *name = "standard input";
    if (path != nullptr && std::strcmp(path, "-") != 0) {
        name = path;
        in = std::fopen(path, "r");
        if (in == nullptr) {
            std::fprintf(stderr, "fluidline-exact: %s: %s\n", path, std::strerror(errno));
            return 2;
        }
    }
    char msg[INPUT_MSGLEN];
    resetstate();
    bool read = readinput(in, msg, sizeof msg, name);
    if (strict && inputwarnings() > 0) {
        std::fprintf(stderr, "fluidline-exact: input: %s\n", inputwarning(0));
        return 2;
    }
    printinputwarnings("fluidline-exact", nullptr);
    if (!read || !checkmodel(msg, sizeof msg)) {
        std::fprintf(stderr, "fluidline-exact: input: %s\n", msg);
        return 2;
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
            return 1;
        }
        std::fprintf(stderr, "fluidline-exact: input: %s\n", emsg);
        return 2;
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
        return 3;
    }
    return 0;
}
