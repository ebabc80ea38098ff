// fluidline-approx: long-run figures of a line of any length by decomposition into two-machine
// blocks, from the same description that fluidline reads (standard input or a file).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <nlohmann/json.hpp>

#include "approx.h"
#include "figurejson.h"
#include "lineinput.h"
#include "model/linestate.h"
#include "program/options.h"
#include "program/status.h"

static const options::Option flags[] = {
    {"json", 0, nullptr, "print JSON"},
    {"strict", 0, nullptr, "end with status 1 on a flagged line (the figures are printed still)"},
};

static const options::Program program{
    "fluidline-approx",
    "usage: fluidline-approx [--json] [--strict] [line.txt]\n"
    "Reads a line description from the file or standard input and prints its approximate\n"
    "long-run figures as \"name value\" lines, or as one JSON object with --json. A line the\n"
    "approximation cannot vouch for is printed with \"flagged 1\" and a warning on standard\n"
    "error.\n",
    flags};

int main(int argc, char **argv) {
#if defined(__GLIBC__)
    // The blocks' solves allocate and free their matrices thousands of times, some of them above
    // glibc's threshold for a mapping of their own, and freed memory at the top of the heap goes
    // back to the system: both come back as page faults (a sixth of the time on a line of 20
    // hyperexponential machines). The heap keeps them instead; the figures are the same.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    bool set[2] = {false, false}; // the flags, in the table's order
    std::string path;
    if (std::optional<int> done = common::flagsandfile(program, argc, argv, set, path))
        return *done;
    const bool json = set[0], strict = set[1];
    // The figures are those of the line alone: the run settings are not checked.
    if (int refused = common::readline(path, "fluidline-approx", false))
        return refused;
    ApproxFigures fig;
    char emsg[700];
    if (!approxline(fig, emsg, sizeof emsg)) {
        std::fprintf(stderr, "fluidline-approx: %s\n", emsg);
        return status::FAILED;
    }
    const int N = line.N;
    const bool flagged = !fig.flags.empty();
    // The figures as fluidline-exact names them: "meancontent[1]", "fractionmaxrate[0]"; in
    // the JSON a table of {figure, index, value}, index 0 for the throughput.
    using ordered = nlohmann::ordered_json;
    std::string out;
    ordered rows = ordered::array(), nonfinite = ordered::array();
    auto put = [&](const ApproxFigure &f) {
        if (!json) {
            out += approxfigurename(f) + ' ' + common::roundtrip(f.value) + '\n';
            return;
        }
        ordered o = ordered::object();
        o["figure"] = f.name;
        o["index"] = f.index < 0 ? 0 : f.index;
        common::putvalue(o, "value", f.value, nonfinite, "figures", rows.size());
        rows.push_back(std::move(o));
    };
    for (const ApproxFigure &f : approxfigurelist(fig))
        if (!f.account)
            put(f);
    if (json) {
        // The solver's account beside the figures: {"format", "version", "figures",
        // "nonfinite", "residual", "overlap", "overlapsum", "sweeps", "flagged", "states",
        // "widened", "blockthroughput" (per buffer), "flags"}.
        ordered j = ordered::object();
        j["format"] = "fluidline-approx";
        j["version"] = 2;
        j["figures"] = std::move(rows);
        j["nonfinite"] = std::move(nonfinite);
        auto scalar = [&](const char *name, double x) {
            if (std::isfinite(x))
                j[name] = x;
            else
                j[name] = nullptr;
        };
        scalar("residual", fig.residual);
        scalar("overlap", fig.overlap);
        scalar("overlapsum", fig.overlapsum);
        j["sweeps"] = fig.sweeps;
        j["flagged"] = flagged ? 1 : 0;
        j["states"] = fig.states;
        j["widened"] = fig.widened;
        ordered bt = ordered::array();
        for (int b = 1; b <= N; b++) {
            double x = fig.blockthroughput[size_t(b)];
            if (std::isfinite(x))
                bt.push_back(x);
            else
                bt.push_back(nullptr);
        }
        j["blockthroughput"] = std::move(bt);
        j["flags"] = fig.flags;
        out = j.dump(2) + "\n";
    } else {
        for (const ApproxFigure &f : approxfigurelist(fig))
            if (f.account)
                put(f);
    }
    if (int failed = common::writefigures(out, "fluidline-approx"))
        return failed;
    for (const std::string &f : fig.flags)
        std::fprintf(stderr, "fluidline-approx: warning: %s; the figures are not vouched for\n",
                     f.c_str());
    return flagged && strict ? status::FAILED : status::DONE;
}
