// fluidline-exact beside long fluidline runs of the same lines, and the program's interface.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/testsupport.h"
#include "testlines.h"

// Run a program (a shell command line) on text given as standard input; its standard error
// joins its output.
static Ran runon(const std::string &cmd, const std::string &text) {
    return runshell(cmd + " 2>&1", text);
}

// The "name value" lines of fluidline-exact.
static std::map<std::string, double> exactfigures(const std::string &text) {
    Ran r = runon(EXACT_BIN, text);
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, double> fig;
    char name[64];
    double v;
    int used;
    for (const char *s = r.out.c_str(); std::sscanf(s, "%63s %lf%n", name, &v, &used) == 2;
         s += used)
        fig[name] = v;
    return fig;
}

// Mean and spread across runs of a report line "<label> <mean> ... stdev <spread>".
static void simfigure(const std::string &rep, const std::string &label, double &mean,
                      double &spread) {
    size_t at = rep.find(label);
    ASSERT_NE(at, std::string::npos) << label;
    ASSERT_EQ(std::sscanf(rep.c_str() + at + label.size(), " %lf stdev %lf", &mean, &spread), 2)
        << label;
}

struct SimCase {
    const char *what;
    Mach m0, m1;
    double K;
};

// Every fit family, q != 1, tiny and huge buffers, balanced and unbalanced rates.
static const SimCase simcases[] = {
    {"exponential, machine 0 faster", expmach(100, 10, 1.5, 1), expmach(200, 20, 1.2, 1), 25},
    {"exponential, equal rates", expmach(100, 10, 1, 1), expmach(80, 12, 1, 1), 10},
    {"no buffer", expmach(100, 10, 1, 1), {80, 40, 0, 12, 6, 0, 1, 1}, 0},
    {"Erlang mixes, q0 = 0.6", {100, 50, 0, 10, 5, 0, 2, 0.6}, {120, 40, 0, 8, 4, 0, 1, 1}, 15},
    {"Erlang 12 and three-moment hyperexponential",
     {100, 30, 0, 10, 20, 5e4, 1, 1},
     {100, 150, 1e8, 5, 4, 0, 1.3, 0.9},
     30},
    {"balanced hyperexponential", {50, 100, 0, 10, 30, 0, 1, 1}, {60, 90, 0, 10, 5, 0, 1.1, 1}, 5},
    {"zero-phase limits",
     {100, 150, limitm3(100, 150), 10, 10, 6e3, 1, 1},
     {80, 80, 0, 10, 25, limitm3(10, 25), 1, 1},
     8},
    {"tiny buffer", expmach(100, 10, 1.2, 1), expmach(100, 10, 1, 1), 0.3},
    {"huge buffer", expmach(100, 10, 1.3, 1), expmach(100, 20, 1, 1), 2000},
    {"balanced through q0 = 0.5", expmach(100, 10, 2, 0.5), expmach(90, 10, 1, 1), 12},
};

TEST(ExactSimulation, AgreesWithLongRuns) {
    const int nrrun = 20;
    for (const SimCase &c : simcases) {
        SCOPED_TRACE(c.what);
        std::string text = describe(c.m0, c.m1, c.K, 11, 4e6, nrrun);
        std::map<std::string, double> fig = exactfigures(text);
        Ran sim = runon(FLUIDLINE_BIN, text);
        ASSERT_EQ(sim.status, 0) << sim.out;
        struct Pair {
            const char *label, *name;
        };
        const Pair pairs[] = {
            {"throughput", "throughput"},
            {"mean content buffer 1", "meancontent[1]"},
            {"fraction of time machine 0 produces at max rate is", "fractionmaxrate[0]"},
            {"fraction of time machine 1 produces at max rate is", "fractionmaxrate[1]"}};
        for (const Pair &p : pairs) {
            double mean, spread;
            simfigure(sim.out, p.label, mean, spread);
            double se = spread / std::sqrt(nrrun - 1.0);
            ASSERT_EQ(fig.count(p.name), 1u) << p.name;
            if (spread == 0) // a figure that cannot vary, such as the content of no buffer
                EXPECT_NEAR(mean, fig[p.name], 1e-12) << p.label;
            else
                EXPECT_LE(std::fabs(mean - fig[p.name]), 4 * se) << p.label;
        }
    }
}

TEST(ExactProgram, RefusesWithStatusTwoAndOneLine) {
    struct Bad {
        const char *what;
        std::string text, want;
    };
    const Bad bads[] = {
        {"fixed up time", describe({100, 0, 0, 10, 10, 6e3, 1, 1}, expmach(80, 12, 1, 1), 5, 11),
         "fluidline-exact: input: machine 0: uptimesd: 0 makes the up time fixed, which has "
         "no phase-type form; give a nonzero sd\n"},
        {"unreadable value", "length 1 machine 0 uptimemean abc",
         "fluidline-exact: input: machine 0: uptimemean: expected a number, found \"abc\"\n"},
    };
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.what);
        Ran r = runon(EXACT_BIN, b.text);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, b.want);
    }
    // A kernel setting that names none is refused before anything is solved.
    Ran r = runon(std::string("EXACT_KERNEL=avx1024 ") + EXACT_BIN,
                  describe(expmach(100, 10, 1.5, 1), expmach(200, 20, 1.2, 1), 25, 11));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "fluidline-exact: input: EXACT_KERNEL: \"avx1024\" is no kernel; give sse2, "
                     "avx2 or avx512, or leave it unset\n");
}

// The printed text and JSON of a line of long fits (about 500 non-zero-drift states, through
// the dense kernel) are the same bytes with every build of the kernel this CPU runs.
TEST(ExactProgram, EveryKernelPrintsTheSameBytes) {
    const std::string text =
        describe({100, 100 / std::sqrt(12), 0, 10, 10 / std::sqrt(12), 0, 1.2, 1},
                 {90, 30, 0, 10, 10 / std::sqrt(10), 0, 1, 1}, 20, 11);
    const struct {
        const char *name;
        bool runs;
    } kernels[] = {{"sse2", true},
                   {"avx2", bool(__builtin_cpu_supports("avx2"))},
                   {"avx512", bool(__builtin_cpu_supports("avx512f"))}};
    for (const char *opts : {"", " --json"}) {
        std::string first;
        for (const auto &k : kernels) {
            if (!k.runs)
                continue;
            Ran r = runon(std::string("EXACT_KERNEL=") + k.name + " " + EXACT_BIN + opts, text);
            ASSERT_EQ(r.status, 0) << r.out;
            if (first.empty())
                first = r.out;
            else
                EXPECT_EQ(r.out, first) << k.name << opts;
        }
    }
}

// The description is read as fluidline reads it, warnings included; --strict refuses them.
TEST(ExactProgram, WarnsAsFluidlineDoes) {
    std::string text = describe(expmach(100, 10, 1.5, 1), expmach(200, 20, 1.2, 1), 25, 11);
    size_t at = text.find("nrrun ");
    ASSERT_NE(at, std::string::npos);
    std::string warned = text.substr(0, at) + "nrrun 1.1e1\n";
    Ran plain = runon(EXACT_BIN, text);
    ASSERT_EQ(plain.status, 0);
    Ran r = runon(EXACT_BIN, warned);
    EXPECT_EQ(r.status, 0);
    const std::string warning = "nrrun: \"1.1e1\" is not an integer: read as 1, with \".1e1\" "
                                "ignored\n";
    EXPECT_EQ(r.out, "fluidline-exact: warning: " + warning + plain.out);
    Ran strict = runon(std::string(EXACT_BIN) + " --strict", warned);
    EXPECT_EQ(strict.status, 2);
    EXPECT_EQ(strict.out, "fluidline-exact: input: " + warning);
    Ran help = runon(std::string(EXACT_BIN) + " --help", "");
    Ran h = runon(std::string(EXACT_BIN) + " -h", "");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
    EXPECT_EQ(h.out.rfind("usage: fluidline-exact", 0), 0u);
}

// The text's figures in order, under the names the sweep's exact columns and the report use;
// the JSON has them as a table of {figure, index, value}, values to the bit.
TEST(ExactProgram, TextAndJsonNameTheFiguresAlike) {
    std::string text = describe(expmach(100, 10, 1.5, 1), expmach(200, 20, 1.2, 1), 25, 11);
    Ran plain = runon(EXACT_BIN, text);
    ASSERT_EQ(plain.status, 0);
    std::vector<std::pair<std::string, double>> lines;
    char name[64];
    double v;
    int used;
    for (const char *s = plain.out.c_str(); std::sscanf(s, "%63s %lf%n", name, &v, &used) == 2;
         s += used)
        lines.emplace_back(name, v);
    const std::vector<std::string> names = {"throughput",
                                            "meancontent[1]",
                                            "stdvcontent[1]",
                                            "meanflowtime",
                                            "fractionmaxrate[0]",
                                            "maxrateperiods[0]",
                                            "meandurationmaxrate[0]",
                                            "fractionmaxrate[1]",
                                            "maxrateperiods[1]",
                                            "meandurationmaxrate[1]",
                                            "probempty[1]",
                                            "probfull[1]",
                                            "fractiondown[0]",
                                            "fractionblocked[0]",
                                            "fractiondown[1]",
                                            "fractionstarved[1]"};
    ASSERT_EQ(lines.size(), names.size());
    for (size_t k = 0; k < names.size(); k++)
        EXPECT_EQ(lines[k].first, names[k]);

    Ran js = runon(std::string(EXACT_BIN) + " --json", text);
    ASSERT_EQ(js.status, 0);
    nlohmann::json j = nlohmann::json::parse(js.out);
    EXPECT_EQ(j["format"], "fluidline-exact");
    EXPECT_EQ(j["version"], 2);
    EXPECT_TRUE(j["states"].is_number_integer());
    EXPECT_TRUE(j["modes"].is_number_integer());
    EXPECT_EQ(j["nonfinite"], nlohmann::json::array());
    const nlohmann::json &rows = j["figures"];
    ASSERT_EQ(rows.size(), names.size());
    for (size_t k = 0; k < names.size(); k++) {
        const nlohmann::json &r = rows[k];
        ASSERT_EQ(r.size(), 3u) << r; // flat: figure, index, value
        std::string whole = r["figure"].get<std::string>();
        if (whole != "throughput" && whole != "meanflowtime")
            whole += '[' + std::to_string(r["index"].get<int>()) + ']';
        else
            EXPECT_EQ(r["index"], 0);
        EXPECT_EQ(whole, names[k]);
        EXPECT_EQ(r["value"].get<double>(), lines[k].second) << names[k];
    }
}

// Every figure the program prints, with --json its extra fields, and every option of its usage
// is in the manual page (an indexed name either whole or as its stem and "[m]").
TEST(ExactProgram, ManualPageNamesEveryFigureAndOption) {
    Ran page = runon(std::string("cat ") + MANPAGE, "");
    ASSERT_EQ(page.status, 0);
    std::string text = describe(expmach(100, 10, 1.5, 1), expmach(200, 20, 1.2, 1), 25, 11);
    std::map<std::string, double> fig = exactfigures(text);
    ASSERT_EQ(fig.size(), 16u);
    for (const char *extra : {"states", "modes"})
        fig[extra] = 0;
    for (const auto &[name, value] : fig) {
        std::string stem = name.substr(0, name.find('['));
        bool whole = page.out.find(name) != std::string::npos;
        bool indexed = stem != name && page.out.find(stem + "[\\fIm\\fB]") != std::string::npos;
        EXPECT_TRUE(whole || indexed) << name;
        (void)value;
    }
    Ran h = runon(std::string(EXACT_BIN) + " --help", "");
    EXPECT_EQ(h.status, 0);
    for (const char *opt : {"--json", "--strict", "--help", "--version"}) {
        EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
        std::string roff = std::string("\\-\\-") + (opt + 2);
        EXPECT_NE(page.out.find(roff), std::string::npos) << roff;
    }
}

// Figures that cannot be written end with status 3, as in fluidline, with and without --json.
TEST(ExactProgram, AWriteErrorIsStatusThree) {
    std::string text = describe(expmach(100, 10, 1.5, 1), expmach(200, 20, 1.2, 1), 25, 11);
    for (const char *opts : {"", " --json"}) {
        // Standard error kept apart from the full standard output, on descriptor 4.
        Ran r = runon(std::string("(") + EXACT_BIN + opts + " >/dev/full 2>&4) 4>&1", text);
        EXPECT_EQ(r.status, 3) << opts;
        EXPECT_EQ(r.out, "fluidline-exact: error writing the figures\n") << opts;
    }
}

// The exact figures do not depend on the run settings: run lengths that the simulator refuses
// (a total time beyond its clock, no time between samples) change nothing.
TEST(ExactProgram, IgnoresTheRunSettings) {
    Mach m0 = expmach(100, 10, 1.5, 1), m1 = expmach(200, 20, 1.2, 1);
    std::map<std::string, double> base = exactfigures(describe(m0, m1, 25, 11));
    const struct {
        double runlength;
        int nrrun;
    } settings[] = {{1e9, 999}, {4e-324, 2}};
    for (const auto &r : settings) {
        SCOPED_TRACE(r.runlength);
        std::string text = describe(m0, m1, 25, 11, r.runlength, r.nrrun);
        EXPECT_EQ(runon(FLUIDLINE_BIN, text).status, 2);
        EXPECT_EQ(exactfigures(text), base);
    }
}
