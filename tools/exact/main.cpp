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

#include <nlohmann/json.hpp>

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

// One figure: its name, the buffer (1) or machine (0, 1) it is of, or LINE for the whole line.
constexpr int LINE = -1;
struct Figure {
    const char *figure;
    int index;
    double value;
};

// "throughput", "meancontent[1]", "fractionmaxrate[0]": the name in the text and the sweep.
static std::string fullname(const Figure &f) {
    return f.index == LINE ? f.figure : std::string(f.figure) + "[" + std::to_string(f.index) + "]";
}

// A finite value in the shortest form that reads back exactly.
static std::string text(double x) {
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

// The JSON: {"format", "version", "figures": [{"figure", "index", "value"}, ...], "nonfinite":
// [{"table", "row", "column", "value"}, ...], "states", "modes"}, the figures table as
// fluidline-report's (index 0 for a figure of the whole line, a non-finite value null and
// flagged).
static std::string tojson(const Figure *figs, int nf, const ExactFigures &fig) {
    using json = nlohmann::ordered_json;
    json j = json::object();
    j["format"] = "fluidline-exact";
    j["version"] = 2;
    json rows = json::array(), flags = json::array();
    for (int k = 0; k < nf; k++) {
        json o = json::object();
        o["figure"] = figs[k].figure;
        o["index"] = figs[k].index == LINE ? 0 : figs[k].index;
        if (std::isfinite(figs[k].value)) {
            o["value"] = figs[k].value;
        } else {
            o["value"] = nullptr;
            json f = json::object();
            f["table"] = "figures";
            f["row"] = k;
            f["column"] = "value";
            f["value"] = text(figs[k].value);
            flags.push_back(std::move(f));
        }
        rows.push_back(std::move(o));
    }
    j["figures"] = std::move(rows);
    j["nonfinite"] = std::move(flags);
    j["states"] = fig.states;
    j["modes"] = fig.modes;
    return j.dump(2) + "\n";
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
    const Figure figs[] = {
        {"throughput", LINE, fig.throughput},
        {"meancontent", 1, fig.meancontent},
        {"stdvcontent", 1, fig.stdvcontent},
        {"meanflowtime", LINE, fig.meanflowtime},
        {"fractionmaxrate", 0, fig.fractionmaxrate[0]},
        {"maxrateperiods", 0, fig.maxrateperiods[0]},
        {"meandurationmaxrate", 0, fig.meandurationmaxrate[0]},
        {"fractionmaxrate", 1, fig.fractionmaxrate[1]},
        {"maxrateperiods", 1, fig.maxrateperiods[1]},
        {"meandurationmaxrate", 1, fig.meandurationmaxrate[1]},
        {"probempty", 1, fig.probempty},
        {"probfull", 1, fig.probfull},
        {"fractiondown", 0, fig.fractiondown[0]},
        {"fractionblocked", 0, fig.fractionblocked0},
        {"fractiondown", 1, fig.fractiondown[1]},
        {"fractionstarved", 1, fig.fractionstarved1},
    };
    int nf = int(sizeof figs / sizeof figs[0]);
    std::string out;
    if (json) {
        out = tojson(figs, nf, fig);
    } else {
        for (int k = 0; k < nf; k++)
            out += fullname(figs[k]) + " " + text(figs[k].value) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "fluidline-exact: error writing the figures\n");
        return status::WRITEERROR;
    }
    return status::DONE;
}
