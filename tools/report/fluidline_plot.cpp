// fluidline-plot: draw a fluidline report, or the JSON of fluidline-report, as a PNG or SVG
// picture with gnuplot; or, with --sweep, one figure of a fluidline-sweep table against one of
// its parameters.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "files.h"
#include "outfile.h"
#include "plot.h"
#include "readinput.h"
#include "reportparse.h"
#include "statesparse.h"
#include "sweepplot.h"

static const char usage[] =
    "usage: fluidline-plot [--size WxH] [--logy] [--states FILE] -o OUT.png|OUT.svg [INPUT]\n"
    "       fluidline-plot --sweep RESULTS.csv --x PATH --y FIGURE [-o OUT.png|OUT.svg]\n"
    "                      [--size WxH]\n"
    "Draws the report that fluidline writes, or the JSON of fluidline-report (from the file\n"
    "INPUT, or standard input when it is absent or \"-\"), with gnuplot: one panel per buffer\n"
    "with its content distribution, one panel with each machine's fraction of time at maximum\n"
    "rate and its 95% confidence interval, and the line's throughput in the title.\n"
    "With --sweep, draws FIGURE (FIGURE.mean, with FIGURE.ci95 as error bars) of the table of\n"
    "fluidline-sweep against its parameter column PATH, from the seeds rows when it has them,\n"
    "else the run rows; one line per combination of the other parameters that vary.\n"
    "  -o FILE       the picture to write; its extension, .png or .svg, picks the format\n"
    "                (with --sweep, default: RESULTS with .csv replaced by .png)\n"
    "  --size WxH    its size in pixels (default: 560 per column, 400 per row of panels;\n"
    "                900x560 with --sweep)\n"
    "  --logy        content distributions on a logarithmic fraction axis\n"
    "  --states FILE the state split that fluidline --states FILE wrote with the report: the\n"
    "                machines' panel then stacks every machine's states, with intervals, and\n"
    "                marks the bottleneck (JSON of fluidline-report --states has it already)\n"
    "  --sweep FILE  the CSV table of fluidline-sweep to draw (\"-\": standard input)\n"
    "  --x PATH      the parameter on the x axis, a column of the table: buffer[1].capacity\n"
    "  --y FIGURE    the figure on the y axis: throughput, meancontent[1], fractionmaxrate[0]\n"
    "  -h, --help    print this text\n"
    "  --version     print the version\n"
    "Exit status: 0 done, 1 gnuplot missing or failing, or the picture not written, 2 bad\n"
    "arguments or input that is not a complete report or a usable table (one line on standard\n"
    "error says what).\n";

static bool endswith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

static bool parsesize(const char *s, int &w, int &h) {
    char *end;
    errno = 0;
    long a = std::strtol(s, &end, 10);
    if (end == s || (*end != 'x' && *end != 'X'))
        return false;
    const char *t = end + 1;
    long b = std::strtol(t, &end, 10);
    if (end == t || *end != '\0' || errno != 0)
        return false;
    if (a < 100 || a > 20000 || b < 100 || b > 20000)
        return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

static int fail(const char *what) {
    std::fprintf(stderr, "fluidline-plot: %s\n%s", what, usage);
    return 2;
}

// The picture of a sweep's table: fluidline-plot --sweep FILE --x PATH --y FIGURE.
static int plotsweep(const std::string &csvpath, const std::string &xpath,
                     const std::string &figure, const report::PlotOptions &opt,
                     const std::string &out) {
    std::string text, err;
    if (!common::readall(csvpath, text, err, common::MAXTABLESIZE)) {
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
        return 2;
    }
    std::string name = csvpath == "-" ? "standard input" : csvpath;
    report::SweepData d;
    if (!report::sweepdata(text, xpath, figure, d, err)) {
        std::fprintf(stderr, "fluidline-plot: %s: %s\n", name.c_str(), err.c_str());
        return 2;
    }
    int skipped = d.failed + d.empty + d.notfinite;
    if (skipped > 0) {
        std::string why;
        const std::pair<int, const char *> parts[] = {{d.failed, " failed"},
                                                      {d.empty, " with an empty cell"},
                                                      {d.notfinite, " not a finite number"}};
        for (const auto &[n, what] : parts)
            if (n > 0)
                why += (why.empty() ? "" : ", ") + std::to_string(n) + what;
        std::fprintf(stderr, "fluidline-plot: %s: skipped %d of %d %s rows (%s)\n", name.c_str(),
                     skipped, d.rows, d.kind.c_str(), why.c_str());
    }
    if (!report::rendersweep(d, opt, out, err)) {
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    report::PlotOptions opt;
    std::string out, path, sweep, xpath, figure, states;
    bool havepath = false, havesweep = false, havex = false, havey = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // A long option's value may be joined to it by "=": --size=800x600.
        std::string joined;
        bool hasjoined = false;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            joined = a.substr(a.find('=') + 1);
            a.resize(a.find('='));
            hasjoined = true;
        }
        if (hasjoined && a != "--size" && a != "--sweep" && a != "--x" && a != "--y" &&
            a != "--states")
            return fail(("\"" + a + "\" takes no value").c_str());
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("fluidline-plot %s\n", FLUIDLINE_VERSION);
            return 0;
        }
        if (a == "-o" || a == "--size" || a == "--sweep" || a == "--x" || a == "--y" ||
            a == "--states") {
            if (!hasjoined && i + 1 == argc)
                return fail((a + " needs a value").c_str());
            std::string value = hasjoined ? joined : std::string(argv[++i]);
            const char *v = value.c_str();
            if (a == "-o") {
                out = v;
            } else if (a == "--states") {
                states = v;
            } else if (a == "--sweep") {
                sweep = v;
                havesweep = true;
            } else if (a == "--x") {
                xpath = v;
                havex = true;
            } else if (a == "--y") {
                figure = v;
                havey = true;
            } else if (!parsesize(v, opt.width, opt.height)) {
                return fail("--size wants WIDTHxHEIGHT in pixels, each 100 to 20000");
            }
        } else if (a == "--logy") {
            opt.logy = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return fail(("unknown option \"" + a + "\"").c_str());
        } else if (havepath) {
            return fail("more than one input file");
        } else {
            path = a;
            havepath = true;
        }
    }
    if (havesweep) {
        if (havepath)
            return fail("--sweep names the input: give no other input file");
        if (opt.logy)
            return fail("--logy is for the picture of a report, not of a sweep");
        if (!states.empty())
            return fail("--states is for the picture of a report, not of a sweep");
        if (!havex || !havey)
            return fail("--sweep needs --x PATH and --y FIGURE");
        if (out.empty()) {
            if (sweep == "-")
                return fail("a table on standard input needs -o OUT.png or -o OUT.svg");
            out = (endswith(sweep, ".csv") ? sweep.substr(0, sweep.size() - 4) : sweep) + ".png";
        }
    } else if (havex || havey) {
        return fail("--x and --y go with --sweep");
    }
    if (out.empty())
        return fail("no output file: give -o OUT.png or -o OUT.svg");
    if (endswith(out, ".png"))
        opt.format = report::PlotFormat::PNG;
    else if (endswith(out, ".svg"))
        opt.format = report::PlotFormat::SVG;
    else
        return fail("the output file must end in .png or .svg");
    std::string same = common::outputisinput(out, {havesweep ? sweep : path});
    if (!same.empty()) {
        std::fprintf(stderr, "fluidline-plot: %s\n", same.c_str());
        return 2;
    }
    if (havesweep)
        return plotsweep(sweep, xpath, figure, opt, out);

    std::string text, err;
    if (!common::readall(path, text, err)) {
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
        return 2;
    }
    report::PlotData data;
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') {
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) {
            std::fprintf(stderr, "fluidline-plot: the input starts with \"{\" but is not valid "
                                 "JSON\n");
            return 2;
        }
        if (!report::plotdata(j, data, err)) {
            std::fprintf(stderr, "fluidline-plot: JSON: %s\n", err.c_str());
            return 2;
        }
        if (!states.empty())
            return fail("--states goes with a report; fluidline-report --states puts the split "
                        "in its JSON");
    } else {
        report::Report r;
        report::ParseError perr;
        if (!report::parsereport(text, r, perr)) {
            std::string why = report::isdescription(text) ? std::string(report::DESCRIPTIONHINT)
                                                          : report::formaterror(perr);
            std::fprintf(stderr, "fluidline-plot: %s\n", why.c_str());
            return 2;
        }
        data = report::plotdata(r);
        if (!states.empty()) {
            std::string stext;
            report::Split split;
            if (!common::readall(states, stext, err) || !report::parsesplit(stext, split, err) ||
                !report::splitmatches(split, r, err)) {
                std::fprintf(stderr, "fluidline-plot: %s: %s\n", states.c_str(), err.c_str());
                return 2;
            }
            report::addsplit(data, split);
        }
    }
    if (!report::renderplot(data, opt, out, err)) {
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
