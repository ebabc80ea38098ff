// fluidline-plot --sweep: the CSV reader, the rows and series taken from a table of
// fluidline-sweep, the script, the refusals, and pictures of a real sweep.

#include <fstream>

#include <gtest/gtest.h>

#include "support.h"
#include "sweepplot.h"

using namespace reporttest;

namespace {

// throughput has mean, stdev and ci95 columns, while meanflowtime is a single column without an
// interval; the tests need both shapes. A row has 12 fields, and the comma that ends the rows
// below leaves message empty.
const std::string HEAD = "kind,point,buffer[1].capacity,seed,runlength,status,nseeds,"
                         "throughput.mean,throughput.stdev,throughput.ci95,meanflowtime,message\n";

// Parses the table and reports a refusal as a non-fatal failure. The caller gets d back even then,
// so tests check the number of series before they index into it.
report::SweepData sweep(const std::string &csv, const std::string &x, const std::string &y) {
    report::SweepData d;
    std::string err;
    EXPECT_TRUE(report::sweepdata(csv, x, y, d, err)) << err;
    return d;
}

// True when the only newline is the last character. The empty test comes first because back() on
// an empty string is undefined.
bool oneline(const std::string &s) {
    return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

} // namespace

// Which rows are drawn, split into which series, in which order.
TEST(SweepData, RowsAndSeries) {
    // labels, xs and ys run in parallel, one entry per expected series. An empty label means that
    // no other parameter varies, so there is a single series. In the case with two varying
    // parameters, seed 1 with runlength 1e4 occurs at capacities 5 and 10 and gives {5, 10}
    // against {1, 4}, while the other two combinations have one point each.
    struct Case {
        const char *name;
        std::string csv, x, y;
        const char *kind;
        std::vector<std::string> labels;
        std::vector<std::vector<double>> xs, ys;
    } cases[] = {
        {"run rows: the seed makes the series, runlength is constant; x sorted",
         HEAD + "run,1,10,1,2e4,ok,1,1.1,0.1,0.05,3,\n"
                "run,2,5,1,2e4,ok,1,1.0,0.1,0.05,3,\n"
                "run,3,10,2,2e4,ok,1,1.3,0.1,0.05,3,\n"
                "run,4,5,2,2e4,ok,1,1.2,0.1,0.05,3,\n",
         "buffer[1].capacity",
         "throughput",
         "run",
         {"seed=1", "seed=2"},
         {{5, 10}, {5, 10}},
         {{1.0, 1.1}, {1.2, 1.3}}},
        {"seeds rows win over run rows, and their empty seed is no parameter",
         HEAD + "run,1,5,1,2e4,ok,1,9,0.1,0.05,3,\n"
                "run,2,5,2,2e4,ok,1,9,0.1,0.05,3,\n"
                "seeds,,5,,2e4,ok,2,1.5,0.1,0.2,3,\n"
                "seeds,,10,,2e4,ok,2,1.6,0.1,0.2,3,\n",
         "buffer[1].capacity",
         "throughput.mean",
         "seeds",
         {""},
         {{5, 10}},
         {{1.5, 1.6}}},
        {"x = seed draws the run rows, one series per capacity, 5 before 10 as numbers",
         HEAD + "run,1,10,1,2e4,ok,1,1.1,0.1,0.05,3,\n"
                "run,2,10,2,2e4,ok,1,1.2,0.1,0.05,3,\n"
                "run,3,5,1,2e4,ok,1,1.3,0.1,0.05,3,\n"
                "run,4,5,2,2e4,ok,1,1.4,0.1,0.05,3,\n"
                "seeds,,10,,2e4,ok,2,1.15,0.1,0.2,3,\n"
                "seeds,,5,,2e4,ok,2,1.35,0.1,0.2,3,\n",
         "seed",
         "throughput",
         "run",
         {"buffer[1].capacity=5", "buffer[1].capacity=10"},
         {{1, 2}, {1, 2}},
         {{1.3, 1.4}, {1.1, 1.2}}},
        {"two other parameters vary: one series per combination, named by both",
         HEAD + "run,1,5,1,1e4,ok,1,1,0.1,0.05,3,\n"
                "run,2,5,1,2e4,ok,1,2,0.1,0.05,3,\n"
                "run,3,5,2,1e4,ok,1,3,0.1,0.05,3,\n"
                "run,4,10,1,1e4,ok,1,4,0.1,0.05,3,\n",
         "buffer[1].capacity",
         "throughput",
         "run",
         {"seed=1, runlength=1e4", "seed=1, runlength=2e4", "seed=2, runlength=1e4"},
         {{5, 10}, {5}, {5}},
         {{1, 4}, {2}, {3}}},
        {"a one-column figure has no interval, so an empty ci95 does not matter",
         HEAD + "run,1,5,1,2e4,ok,1,1,,,3.5,\n"
                "run,2,10,1,2e4,ok,1,1,,,4.5,\n",
         "buffer[1].capacity",
         "meanflowtime",
         "run",
         {""},
         {{5, 10}},
         {{3.5, 4.5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        report::SweepData d = sweep(c.csv, c.x, c.y);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.failed + d.empty + d.notfinite, 0);
        // Fatal, because the loop indexes d.series by the expected count.
        ASSERT_EQ(d.series.size(), c.labels.size());
        for (size_t k = 0; k < c.labels.size(); k++) {
            EXPECT_EQ(d.series[k].label, c.labels[k]);
            EXPECT_EQ(d.series[k].x, c.xs[k]);
            EXPECT_EQ(d.series[k].y, c.ys[k]);
            // ci95 has one entry per point when the figure has intervals and stays empty
            // otherwise, as for meanflowtime in the last case.
            EXPECT_EQ(d.series[k].ci95.size(), d.intervals ? c.xs[k].size() : 0u);
        }
    }
}

// Each dropped row is counted under one reason: of 6 rows, 1 failed, 1 empty and 1 not finite
// leave the three points at 5, 80 and 160. With meanflowtime, capacity 20 comes back because no
// ci95 is needed, but two rows are not finite, so again three points remain.
TEST(SweepData, SkipsFailedEmptyAndNonFiniteRows) {
    std::string csv = slurp(TESTDATA_DIR "/sweep-skipped.csv");
    report::SweepData d = sweep(csv, "buffer[1].capacity", "throughput");
    EXPECT_EQ(d.kind, "seeds");
    EXPECT_EQ(d.rows, 6);
    EXPECT_EQ(d.failed, 1);
    EXPECT_EQ(d.empty, 1);     // capacity 20: one replication, no ci95
    EXPECT_EQ(d.notfinite, 1); // capacity 40: nan
    ASSERT_EQ(d.series.size(), 1u);
    EXPECT_EQ(d.series[0].x, (std::vector<double>{5, 80, 160}));
    EXPECT_EQ(d.series[0].ci95, (std::vector<double>{0.06, 0.02, 0.01}));
    // meanflowtime needs no ci95, but its inf at capacity 80 is left out.
    report::SweepData f = sweep(csv, "buffer[1].capacity", "meanflowtime");
    EXPECT_FALSE(f.intervals);
    EXPECT_EQ(f.notfinite, 2);
    EXPECT_EQ(f.series[0].x, (std::vector<double>{5, 20, 160}));
}

TEST(SweepPlot, ScriptNamesAxesAndKeepsTableTextInert) {
    // A value that would end a gnuplot string and run a command, were it copied as it is.
    std::string csv = HEAD + "run,1,5,\"1\"\"; system \"\"touch pwned\"\"; `x` @m \\\",2e4,ok,1,"
                             "1,0.1,0.05,3,\n"
                             "run,2,5000,2,2e4,ok,1,2,0.1,0.05,3,\n";
    report::SweepData d = sweep(csv, "buffer[1].capacity", "throughput");
    // The two rows have different seeds, so each becomes a series of one point.
    ASSERT_EQ(d.series.size(), 2u);
    report::PlotOptions o;
    std::string s = report::sweepscript(d, o);
    EXPECT_NE(s.find("set terminal pngcairo size 900,560 "), std::string::npos) << s;
    EXPECT_NE(s.find("set label 1 \"throughput against buffer[1].capacity (95% intervals)\" at"),
              std::string::npos);
    EXPECT_NE(s.find("set xlabel \"buffer[1].capacity\"\nset ylabel \"throughput\"\n"),
              std::string::npos);
    EXPECT_NE(s.find("set logscale x\n"), std::string::npos); // 5 to 5000
    EXPECT_NE(s.find("\"series1.dat\" using 1:2:3 with yerrorlines"), std::string::npos);
    EXPECT_NE(s.find("title \"seed=1?? system ?touch pwned?? ?x? ?m ?\""), std::string::npos) << s;
    EXPECT_EQ(s.find('`'), std::string::npos);
    EXPECT_EQ(s.find('@'), std::string::npos);
    EXPECT_EQ(s.find('/'), std::string::npos); // data by relative names only
    // Without set output, gnuplot writes the picture to its standard output.
    EXPECT_EQ(s.find("set output"), std::string::npos);

    o.format = report::PlotFormat::SVG;
    o.width = 640;
    o.height = 480;
    // The same table with a figure that has no interval: the title loses its "(95% intervals)" and
    // the plot uses two columns instead of three.
    report::SweepData f = sweep(csv, "buffer[1].capacity", "meanflowtime");
    s = report::sweepscript(f, o);
    EXPECT_NE(s.find("set terminal svg size 640,480 "), std::string::npos);
    EXPECT_NE(s.find("set label 1 \"meanflowtime against buffer[1].capacity\" at"),
              std::string::npos);
    EXPECT_NE(s.find("using 1:2 with linespoints"), std::string::npos);

    // Placed here rather than at the top because a skip returns from the test, and the script
    // checks above should run without gnuplot too.
    NEED_GNUPLOT();
    TempDir dir;
    spit(dir.file("evil.csv"), csv);
    Ran r = runprogram({PLOT_BIN, "--sweep", dir.file("evil.csv"), "--x", "buffer[1].capacity",
                        "--y", "throughput", "--size", "500x300"});
    ASSERT_EQ(r.status, 0) << r.err;
    checkpng(slurp(dir.file("evil.png")), 500, 300); // the default name: .csv to .png
    // The relative name looks in the working directory of the test, where the command in the seed
    // cell would leave its file if it ran there.
    EXPECT_FALSE(std::ifstream("pwned").good());
}

// Two groups of refusals, both with status 2 and one line on standard error. The first passes
// well-formed arguments with a bad table or column name and compares the whole message. The second
// passes arguments that do not fit together and compares only the start and end of the message.
TEST(SweepPlot, Refusals) {
    const std::string td = TESTDATA_DIR "/";
    struct {
        // The table, the --x parameter and the --y figure, in that order.
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{td + "nothing.csv", "buffer[1].capacity", "throughput"},
         "fluidline-plot: cannot open " + td + "nothing.csv: No such file or directory\n"},
        {{td + "sweep-unclosed-quote.csv", "buffer[1].capacity", "throughput"},
         "fluidline-plot: " + td +
             "sweep-unclosed-quote.csv: line 3: a quoted field is not "
             "closed\n"},
        {{td + "sweep-ragged.csv", "buffer[1].capacity", "throughput"},
         "fluidline-plot: " + td + "sweep-ragged.csv: line 3: 9 fields where the header has 11\n"},
        {{td + "sweep-not-a-table.csv", "buffer[1].capacity", "throughput"},
         "fluidline-plot: " + td +
             "sweep-not-a-table.csv: line 1: not a table of fluidline-sweep "
             "(its header starts with kind,point and has a status column)\n"},
        {{td + "sweep-skipped.csv", "buffer[2].capacity", "throughput"},
         "fluidline-plot: " + td +
             "sweep-skipped.csv: no parameter column "
             "\"buffer[2].capacity\"; the parameters of this table: "
             "buffer[1].capacity, seed\n"},
        {{td + "sweep-skipped.csv", "throughput.mean", "throughput"},
         "fluidline-plot: " + td +
             "sweep-skipped.csv: no parameter column \"throughput.mean\"; "
             "the parameters of this table: buffer[1].capacity, seed\n"},
        {{td + "sweep-skipped.csv", "buffer[1].capacity", "meancontent[1]"},
         "fluidline-plot: " + td +
             "sweep-skipped.csv: no figure \"meancontent[1]\" (column "
             "\"meancontent[1].mean\"); the figures of this table: "
             "throughput, meanflowtime\n"},
        {{td + "sweep-all-failed.csv", "buffer[1].capacity", "throughput"},
         "fluidline-plot: " + td +
             "sweep-all-failed.csv: no usable run row to plot (2 run rows: "
             "2 failed, 0 with an empty cell, 0 not a finite number)\n"},
    };
    TempDir dir;
    // One output name serves all the cases. As each case checks that the file does not exist, a
    // picture written by one would make the later ones fail as well.
    std::string out = dir.file("p.png");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Ran r = runprogram(
            {PLOT_BIN, "--sweep", c.args[0], "--x", c.args[1], "--y", c.args[2], "-o", out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(oneline(r.err));
        EXPECT_FALSE(std::ifstream(out).good());
    }
    // Arguments that do not fit together: one line, the message and a pointer to --help.
    std::string csv = td + "sweep-skipped.csv";
    // message is only the beginning of the expected text, given without the program name, which
    // the loop puts in front.
    struct {
        std::vector<std::string> args;
        const char *message;
    } args[] = {
        {{"--sweep", csv, "--y", "throughput"}, "--sweep needs --x PATH and --y FIGURE"},
        {{"--sweep", csv, "--x", "seed", "--y", "throughput", "--logy"}, "--logy is for the"},
        {{"--sweep", csv, "--x", "seed", "--y", "throughput", csv}, "--sweep names the input"},
        {{"--x", "seed", "--y", "throughput", "-o", out}, "--x and --y go with --sweep"},
        {{"--sweep", "-", "--x", "seed", "--y", "throughput"}, "a table on standard input needs"},
        {{"--sweep", csv, "--x", "seed", "--y", "throughput", "-o", dir.file("p.pdf")},
         "the output file must end in .png or .svg"},
        {{"--sweep", csv, "--x", "seed", "--y"}, "option --y needs a value"},
    };
    for (const auto &a : args) {
        std::vector<std::string> argv = {PLOT_BIN};
        argv.insert(argv.end(), a.args.begin(), a.args.end());
        Ran r = runprogram(argv);
        EXPECT_EQ(r.status, 2) << a.message;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.err.rfind(std::string("fluidline-plot: ") + a.message, 0), 0u) << r.err;
        EXPECT_TRUE(oneline(r.err)) << r.err;
        const std::string pointer = "; see fluidline-plot --help\n";
        // Compares the tail of the message with the pointer. The min keeps the start offset from
        // wrapping below zero when the message is shorter than the pointer; substr would then
        // throw instead of letting the comparison fail.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), pointer.size())), pointer);
    }
}

// Skipped rows do not make the run fail: the status is 0, the picture is drawn and the counts go
// to standard error. They are the ones SkipsFailedEmptyAndNonFiniteRows finds in the same table, 1
// + 1 + 1 of 6.
TEST(SweepPlot, SaysHowManyRowsItSkipped) {
    NEED_GNUPLOT();
    TempDir dir;
    std::string csv = TESTDATA_DIR "/sweep-skipped.csv";
    // The table comes in on standard input, so there is no file name to derive the picture's name
    // from and -o is required. The .svg ending selects the format.
    Ran r = runprogram({PLOT_BIN, "--sweep", "-", "--x", "buffer[1].capacity", "--y", "throughput",
                        "-o", dir.file("s.svg"), "--size", "700x400"},
                       slurp(csv));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "fluidline-plot: standard input: skipped 3 of 6 seeds rows (1 failed, 1 with "
                     "an empty cell, 1 not a finite number)\n");
    checksvg(slurp(dir.file("s.svg")), 700, 400);
}

// A table that fluidline-sweep writes, drawn as PNG and SVG.
TEST(SweepPlot, ARealSweep) {
    NEED_GNUPLOT();
    TempDir dir;
    std::string csv = dir.file("results.csv");
    // 3 capacities, 2 rates and 3 seeds make 18 runs; --group-seeds adds a seeds row for each of
    // the 3 * 2 = 6 combinations of the other parameters, and those are the rows counted below.
    Ran s =
        runprogram({SWEEP_BIN, EXAMPLES_DIR "/sample.txt", "--set", "buffer[1].capacity=5,10,20",
                    "--set", "machine[1].ratemax=1.2,1.5", "--set", "seed=1..3", "--set",
                    "runlength=2e4", "--group-seeds", "-j", "2", "-o", csv});
    ASSERT_EQ(s.status, 0) << s.err;

    report::SweepData d = sweep(slurp(csv), "buffer[1].capacity", "throughput");
    EXPECT_EQ(d.kind, "seeds");
    EXPECT_EQ(d.rows, 6);
    // The seeds are merged in the seeds rows and runlength has a single value, so the rate is the
    // only other parameter that still varies and it alone names the series.
    EXPECT_EQ(d.others, std::vector<std::string>{"machine[1].ratemax"});
    ASSERT_EQ(d.series.size(), 2u);
    EXPECT_EQ(d.series[0].label, "machine[1].ratemax=1.2");
    EXPECT_EQ(d.series[1].label, "machine[1].ratemax=1.5");
    for (const report::SweepSeries &ser : d.series) {
        EXPECT_EQ(ser.x, (std::vector<double>{5, 10, 20}));
        for (size_t i = 0; i < ser.x.size(); i++) {
            // Simulated figures are held to a range rather than to exact values; 1.5 is the
            // largest ratemax this sweep gives machine 1.
            EXPECT_GT(ser.y[i], 0.8);
            EXPECT_LT(ser.y[i], 1.5);
            // A positive half-width shows that the three seeds gave different throughputs.
            EXPECT_GT(ser.ci95[i], 0);
        }
    }

    Ran png = runprogram({PLOT_BIN, "--sweep", csv, "--x", "buffer[1].capacity", "--y",
                          "throughput", "--size", "800x500", "-o", dir.file("t.png")});
    ASSERT_EQ(png.status, 0) << png.err;
    // With no row skipped there is no note, so both streams must be empty.
    EXPECT_EQ(png.err, "");
    EXPECT_EQ(png.out, "");
    checkpng(slurp(dir.file("t.png")), 800, 500);
    // Swaps the roles, with the rate on the x axis. The upper-case ending must still select SVG,
    // and without --size the default dimensions apply.
    Ran svg = runprogram({PLOT_BIN, "--sweep", csv, "--x", "machine[1].ratemax", "--y",
                          "meancontent[1]", "-o", dir.file("m.SVG")});
    ASSERT_EQ(svg.status, 0) << svg.err;
    checksvg(slurp(dir.file("m.SVG")), report::SWEEP_WIDTH, report::SWEEP_HEIGHT);
}

// The messages the manual page quotes are the ones fluidline-plot prints for a results.csv.
TEST(SweepPlot, PageQuotesTheRealMessages) {
    // The first case draws and prints the note about skipped rows, and the second is refused with
    // a message about the missing column. Both texts must appear in the manual page, so changing
    // either message means changing the page as well.
    NEED_GNUPLOT();
    std::string page = slurp(PLOT_MANPAGE);
    TempDir dir;
    // The copy is named results.csv because the file name is part of the message that the page
    // quotes.
    spit(dir.file("results.csv"), slurp(TESTDATA_DIR "/sweep-skipped.csv"));
    struct {
        const char *x;
        int status;
    } cases[] = {{"buffer[1].capacity", 0}, {"buffer[2].capacity", 2}};
    for (const auto &c : cases) {
        // From the directory of the table, so that the message names it as the page does.
        Ran r = runprogram({"/bin/sh", "-c",
                            "cd \"$0\" && exec \"$1\" --sweep results.csv --x \"$2\" "
                            "--y throughput",
                            dir.path, PLOT_BIN, c.x});
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_TRUE(oneline(r.err)) << r.err;
        std::string quoted = r.err.substr(0, r.err.size() - 1);
        // The page source writes a hyphen as \-, so fluidline-plot has to be looked up as
        // fluidline\-plot. Stepping by 2 passes the inserted pair; a step of 1 or less would find
        // the same hyphen again and never end.
        for (size_t at = 0; (at = quoted.find('-', at)) != std::string::npos; at += 2)
            quoted.replace(at, 1, "\\-");
        // The newlines on both sides demand that the message fills a whole line of the page.
        EXPECT_NE(page.find("\n" + quoted + "\n"), std::string::npos) << quoted;
    }
    // Left by the first case, under the default name beside the table and in the default size.
    checkpng(slurp(dir.file("results.png")), report::SWEEP_WIDTH, report::SWEEP_HEIGHT);
}
