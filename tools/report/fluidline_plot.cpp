// fluidline-plot: draw a fluidline report, or the JSON of fluidline-report, as a PNG or SVG
// picture with gnuplot.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "plot.h"
#include "readinput.h"
#include "reportparse.h"

static const char usage[] =
    "usage: fluidline-plot [--size WxH] [--logy] -o OUT.png|OUT.svg [INPUT]\n"
    "Draws the report that fluidline writes, or the JSON of fluidline-report (from the file\n"
    "INPUT, or standard input when it is absent or \"-\"), with gnuplot: one panel per buffer\n"
    "with its content distribution, one panel with each machine's fraction of time at maximum\n"
    "rate and its 95% confidence interval, and the line's throughput in the title.\n"
    "  -o FILE       the picture to write; its extension, .png or .svg, picks the format\n"
    "  --size WxH    its size in pixels (default: 560 per column, 400 per row of panels)\n"
    "  --logy        content distributions on a logarithmic fraction axis\n"
    "  --help        print this text\n"
    "  --version     print the version\n"
    "Exit status: 0 done, 1 gnuplot missing or failing, or the picture not written, 2 bad\n"
    "arguments or input that is not a complete report (one line on standard error says what).\n";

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

int main(int argc, char **argv) {
    report::PlotOptions opt;
    std::string out, path;
    bool havepath = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("fluidline-plot %s\n", FLUIDLINE_VERSION);
            return 0;
        }
        if (a == "-o" || a == "--size") {
            if (i + 1 == argc)
                return fail((a + " needs a value").c_str());
            const char *v = argv[++i];
            if (a == "-o") {
                out = v;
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
    if (out.empty())
        return fail("no output file: give -o OUT.png or -o OUT.svg");
    if (endswith(out, ".png"))
        opt.format = report::PlotFormat::PNG;
    else if (endswith(out, ".svg"))
        opt.format = report::PlotFormat::SVG;
    else
        return fail("the output file must end in .png or .svg");

    std::string text, err;
    if (!report::readall(path, text, err)) {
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
    } else {
        report::Report r;
        report::ParseError perr;
        if (!report::parsereport(text, r, perr)) {
            std::fprintf(stderr, "fluidline-plot: %s\n", report::formaterror(perr).c_str());
            return 2;
        }
        data = report::plotdata(r);
    }
    if (!report::renderplot(data, opt, out, err)) {
        std::fprintf(stderr, "fluidline-plot: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
