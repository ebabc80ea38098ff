// fluidline-exact: the exact long-run figures of a two-machine line, from the same description
// that fluidline reads (standard input or a file), under the same rules of slowing, starving,
// blocking and ageing.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exact.h"
#include "figurejson.h"
#include "lineinput.h"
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

// The JSON: {"format", "version", "figures": [{"figure", "index", "value"}, ...], "nonfinite":
// [{"table", "row", "column", "value"}, ...], "states", "modes"}, the figures table as
// fluidline-report's (index 0 for a figure of the whole line, a non-finite value null and
// flagged).
static std::string tojson(const ExactFigures &fig) {
    using json = nlohmann::ordered_json;
    json j = json::object();
    j["format"] = "fluidline-exact";
    j["version"] = 2;
    json rows = json::array(), flags = json::array();
    for (const ExactFigure &x : EXACT_FIGURES) {
        json o = json::object();
        o["figure"] = x.figure;
        o["index"] = x.index == EXACT_LINE ? 0 : x.index;
        common::putvalue(o, "value", x.value(fig), flags, "figures", rows.size());
        rows.push_back(std::move(o));
    }
    j["figures"] = std::move(rows);
    j["nonfinite"] = std::move(flags);
    j["states"] = fig.states;
    j["modes"] = fig.modes;
    return j.dump(2) + "\n";
}

int main(int argc, char **argv) {
    bool set[2] = {false, false}; // the flags, in the table's order
    std::string path;
    if (std::optional<int> done = common::flagsandfile(program, argc, argv, set, path))
        return *done;
    const bool json = set[0], strict = set[1];
    // The figures are those of the line alone: the run settings are not checked.
    if (int refused = common::readline(path, "fluidline-exact", strict))
        return refused;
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
    std::string out;
    if (json) {
        out = tojson(fig);
    } else {
        for (const ExactFigure &x : EXACT_FIGURES)
            out += exactname(x) + " " + common::roundtrip(x.value(fig)) + "\n";
    }
    return common::writefigures(out, "fluidline-exact");
}
