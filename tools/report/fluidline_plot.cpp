// fluidline-plot: draw a fluidline report, or the JSON of fluidline-report, as a PNG or SVG
// picture with gnuplot; or, with --sweep, one figure of a fluidline-sweep table against one of
// its parameters.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "outfile.h"
#include "plot.h"
#include "program/options.h"
#include "program/status.h"
#include "readinput.h"
#include "reportparse.h"
#include "statesparse.h"
#include "sweepplot.h"

// Turns a command line into one picture, by one of two routes that main picks once the options are
// read and checked. A sweep table goes through plotsweep; a report, or its JSON, is read in main
// itself into a PlotData and rendered from there. Both routes fill the same PlotOptions (size,
// format, log axis) and end with the renderer's status as the exit code. Mistakes in the command
// line go through fail, while input that cannot be read or understood gets a message on stderr and
// status REFUSED.
static const options::Option flags[] = {
    {"output", 'o', "FILE",
     "the picture to write; its extension, .png or .svg, picks the format\n"
     "(with --sweep, default: RESULTS with .csv replaced by .png)"},
    {"size", 0, "WxH",
     "its size in pixels (default: 560 per column, 400 per row of panels;\n"
     "900x560 with --sweep)"},
    {"logy", 0, nullptr, "content distributions on a logarithmic fraction axis"},
    {"states", 0, "FILE",
     "the state split that fluidline --states FILE wrote with the report: the\n"
     "machines' panel then stacks every machine's states, with intervals, and\n"
     "marks the bottleneck (JSON of fluidline-report --states has it already)"},
    {"sweep", 0, "FILE", "the CSV table of fluidline-sweep to draw (\"-\": standard input)"},
    {"x", 0, "PATH", "the parameter on the x axis, a column of the table: buffer[1].capacity"},
    {"y", 0, "FIGURE", "the figure on the y axis: throughput, meancontent[1], fractionmaxrate[0]"},
};

static const options::Program program{
    "fluidline-plot",
    "usage: fluidline-plot [--size WxH] [--logy] [--states FILE] -o OUT.png|OUT.svg [INPUT]\n"
    "       fluidline-plot --sweep RESULTS.csv --x PATH --y FIGURE [-o OUT.png|OUT.svg]\n"
    "                      [--size WxH]\n"
    "Draws the report that fluidline writes, or the JSON of fluidline-report (from the file\n"
    "INPUT, or standard input when it is absent or \"-\"), with gnuplot: one panel per buffer\n"
    "with its content distribution, one panel with each machine's fraction of time at maximum\n"
    "rate and its 95% confidence interval, and the line's throughput in the title.\n"
    "With --sweep, draws FIGURE (FIGURE.mean, with FIGURE.ci95 as error bars) of the table of\n"
    "fluidline-sweep against its parameter column PATH, from the seeds rows when it has them,\n"
    "else the run rows; one line per combination of the other parameters that vary.\n",
    flags};

// Only s is folded to lower case, so suffix must be given in lower case: "PLOT.PNG" matches
// ".png", but nothing with a letter in it would match ".PNG". The folding covers A to Z alone and
// so does not depend on the locale.
static bool endswith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    // Keeps s.size() - n below from wrapping round, as both are unsigned.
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

// Reads "900x560" in two steps: strtol stops at the x with a = 900, then starts again just after
// it and must end at the terminator with b = 560. Trailing text such as "900x560px" is refused. w
// and h are written only on success, so a refused size leaves the caller's values as they were.
static bool parsesize(const char *s, int &w, int &h) {
    char *end;
    // Cleared once for both conversions: strtol sets errno on overflow but does not reset it on
    // success, so the single test after the second call catches an overflow in either number.
    errno = 0;
    long a = std::strtol(s, &end, 10);
    if (end == s || (*end != 'x' && *end != 'X'))
        return false;
    const char *t = end + 1;
    long b = std::strtol(t, &end, 10);
    if (end == t || *end != '\0' || errno != 0)
        return false;
    // The range test also turns away negative numbers, which strtol accepts, and makes the casts
    // to int below lossless.
    if (a < 100 || a > 20000 || b < 100 || b > 20000)
        return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// Hands back the status of refuse, so that a caller can report a bad command line and leave main
// in one return statement.
static int fail(const std::string &what) { return options::refuse(program, what); }

// The picture of a sweep's table: fluidline-plot --sweep FILE --x PATH --y FIGURE.
static int plotsweep(const std::string &csvpath, const std::string &xpath,
                     const std::string &figure, const report::PlotOptions &opt,
                     const std::string &out) {
    std::string text, err;
    // A table is read under its own size limit, MAXTABLESIZE, which the reads of a report and of a
    // state split do not pass.
    if (!common::readall(csvpath, text, err, common::MAXTABLESIZE)) {
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
        return status::REFUSED;
    }
    std::string name = csvpath == "-" ? "standard input" : csvpath;
    report::SweepData d;
    if (!report::sweepdata(text, xpath, figure, d, err)) {
        std::fprintf(stderr, "fluidline-plot: %s: %s\n", name.c_str(), err.c_str());
        return status::REFUSED;
    }
    // Skipped rows are a warning, not a failure: the rest is still drawn. With failed = 2, empty =
    // 0 and notfinite = 1, skipped is 3 and the reason in brackets reads "2 failed, 1 not a finite
    // number", since a zero count adds nothing.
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
    int done = report::rendersweep(d, opt, out, err);
    if (done != status::DONE)
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
    return done;
}

int main(int argc, char **argv) {
    report::PlotOptions opt;
    std::string out, path, sweep, xpath, figure, states;
    bool havepath = false, havesweep = false, havex = false, havey = false;
    std::vector<std::string> operands;
    // Stores one option's value and returns an empty string when it is accepted, or the message
    // that says why not. Rules about options that exclude or need each other wait until after
    // parsing, so the order in which they were typed does not matter.
    auto take = [&](const options::Option &o, const char *v) -> std::string {
        const std::string name = o.name;
        if (name == "output") {
            out = v;
        } else if (name == "states") {
            states = v;
        } else if (name == "sweep") {
            sweep = v;
            havesweep = true;
        } else if (name == "x") {
            xpath = v;
            havex = true;
        } else if (name == "y") {
            figure = v;
            havey = true;
        } else if (name == "logy") {
            // The last branch takes whatever name is left, which is "size" alone as the flags
            // table stands. A new flag needs its own branch before it, or its value would be read
            // as a size.
            opt.logy = true;
        } else if (!parsesize(v, opt.width, opt.height)) {
            return "--size wants WIDTHxHEIGHT in pixels, each 100 to 20000";
        }
        return "";
    };
    if (std::optional<int> done = options::parse(program, argc, argv, take, operands))
        return *done;
    if (operands.size() > 1)
        return fail("more than one input file");
    // With no operand path stays empty, which stands for standard input just as "-" does.
    if (!operands.empty()) {
        path = operands[0];
        havepath = true;
    }
    // These combinations are checked before any input is read, so a wrong command line fails
    // without waiting on standard input.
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
            // "runs.csv" loses its last 4 characters and becomes "runs.png"; a name without that
            // extension keeps it whole, so "runs.txt" becomes "runs.txt.png".
            out = (endswith(sweep, ".csv") ? sweep.substr(0, sweep.size() - 4) : sweep) + ".png";
        }
    } else if (havex || havey) {
        return fail("--x and --y go with --sweep");
    }
    if (out.empty())
        return fail("no output file: give -o OUT.png or -o OUT.svg");
    // Comes after the default name is filled in, so that a derived name gets its format here too.
    if (endswith(out, ".png"))
        opt.format = report::PlotFormat::PNG;
    else if (endswith(out, ".svg"))
        opt.format = report::PlotFormat::SVG;
    else
        return fail("the output file must end in .png or .svg");
    // Must come before the renderers, which write to out: a picture named like its own input would
    // otherwise replace it. The derived name of a sweep is covered as well.
    std::string same = common::outputisinput(out, {havesweep ? sweep : path});
    if (!same.empty()) {
        std::fprintf(stderr, "fluidline-plot: %s\n", same.c_str());
        return status::REFUSED;
    }
    if (havesweep)
        return plotsweep(sweep, xpath, figure, opt, out);

    std::string text, err;
    if (!common::readall(path, text, err)) {
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
        return status::REFUSED;
    }
    report::PlotData data;
    // The first character that is not blank tells the two formats apart: "{" means JSON, anything
    // else is parsed as a report. Empty or blank input gives npos, which must be tested before the
    // index is used, and goes to the report parser for its error message.
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') {
        // With exceptions turned off by the last argument, a syntax error comes back as a
        // discarded value, tested next, instead of being thrown.
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) {
            std::fprintf(stderr, "fluidline-plot: the input starts with \"{\" but is not valid "
                                 "JSON\n");
            return status::REFUSED;
        }
        if (!report::plotdata(j, data, err)) {
            std::fprintf(stderr, "fluidline-plot: JSON: %s\n", err.c_str());
            return status::REFUSED;
        }
        // The split is matched against a parsed Report, which this branch does not have.
        if (!states.empty())
            return fail("--states goes with a report; fluidline-report --states puts the split "
                        "in its JSON");
    } else {
        report::Report r;
        report::ParseError perr;
        if (!report::parsereport(text, r, perr)) {
            // The text is tested for being a line description only once it has failed as a report,
            // to give a more useful message for that mix-up.
            std::string why = report::isdescription(text) ? std::string(report::DESCRIPTIONHINT)
                                                          : report::formaterror(perr);
            std::fprintf(stderr, "fluidline-plot: %s\n", why.c_str());
            return status::REFUSED;
        }
        data = report::plotdata(r);
        if (!states.empty()) {
            std::string stext;
            report::Split split;
            // The chain stops at its first failure, so err holds the message of the step that
            // failed. The split is added to the picture only after it has been matched with this
            // report.
            if (!common::readall(states, stext, err) || !report::parsesplit(stext, split, err) ||
                !report::splitmatches(split, r, err)) {
                std::fprintf(stderr, "fluidline-plot: %s: %s\n", states.c_str(), err.c_str());
                return status::REFUSED;
            }
            report::addsplit(data, split);
        }
    }
    int done = report::renderplot(data, opt, out, err);
    if (done != status::DONE)
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
    return done;
}
