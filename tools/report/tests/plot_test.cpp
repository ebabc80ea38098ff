// fluidline-plot's pictures: valid PNG and SVG files of the requested size, from a report and
// from the JSON. Skipped only where gnuplot is not installed (CI installs it).

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "export.h"
#include "plot.h"
#include "support.h"
#include "tquantile.h"

using namespace reporttest;

TEST(Plot, PngOfTheSampleAtTheRequestedSize) {
    NEED_GNUPLOT();
    TempDir dir;
    std::string out = dir.file("sample.png");
    Ran r = runprogram({PLOT_BIN, "--size", "900x500", "-o", out},
                       simulate(slurp(EXAMPLES_DIR "/sample.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    // Success is silent on both streams; the picture goes only to the file named by -o.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    checkpng(slurp(out), 900, 500);
}

TEST(Plot, DefaultSizeFollowsThePanels) {
    NEED_GNUPLOT();
    TempDir dir;
    for (const char *name : {"three", "onerun"}) {
        SCOPED_TRACE(name);
        std::string text = simulate(description(name));
        report::Report rep;
        report::ParseError err;
        ASSERT_TRUE(report::parsereport(text, rep, err));
        int w, h;
        // The size expected of the program, run below without --size, comes from the library's own
        // rule for the same report.
        report::defaultsize(report::plotdata(rep), w, h);
        // The upper-case ending must select PNG just as ".png" does.
        std::string out = dir.file(std::string(name) + ".PNG");
        Ran r = runprogram({PLOT_BIN, "-o", out}, text);
        ASSERT_EQ(r.status, 0) << r.err;
        checkpng(slurp(out), w, h);
    }
    // The loop above only compares the program with defaultsize, so this pins that function to
    // fixed numbers. Three buffers take a panel each and the four machines share one: 4 panels,
    // 1120 wide and 840 high.
    int w, h;
    report::PlotData four;
    four.buffers.resize(3);
    four.machines.resize(4);
    report::defaultsize(four, w, h);
    EXPECT_EQ(w, 2 * 560); // 4 panels: 2 by 2
    EXPECT_EQ(h, 2 * 400 + 40);
}

TEST(Plot, SvgFromAReportAndFromTheJson) {
    NEED_GNUPLOT();
    TempDir dir;
    std::string text = simulate(description("three"));
    Ran a = runprogram({PLOT_BIN, "-o", dir.file("a.svg"), "--size", "1000x700"}, text);
    ASSERT_EQ(a.status, 0) << a.err;
    checksvg(slurp(dir.file("a.svg")), 1000, 700);

    Ran json = runprogram({REPORT_BIN}, text);
    ASSERT_EQ(json.status, 0);
    // The JSON goes through a file, so this run reads its input by name where the first one read
    // standard input.
    spit(dir.file("r.json"), json.out);
    Ran b =
        runprogram({PLOT_BIN, "--size", "1000x700", "-o", dir.file("b.svg"), dir.file("r.json")});
    ASSERT_EQ(b.status, 0) << b.err;
    checksvg(slurp(dir.file("b.svg")), 1000, 700);
    // The same picture either way: the JSON holds everything the report's plot shows.
    EXPECT_EQ(slurp(dir.file("a.svg")), slurp(dir.file("b.svg")));
}

TEST(Plot, NanFiguresOneRunAndLogScale) {
    NEED_GNUPLOT();
    TempDir dir;
    for (const char *name : {"nan", "onerun"}) {
        SCOPED_TRACE(name);
        std::string out = dir.file(std::string(name) + ".png");
        // The logarithmic axis is combined with figures that are nan and with a run that has no
        // intervals; both must still give a picture of the requested size.
        Ran r = runprogram({PLOT_BIN, "--logy", "--size", "640x480", "-o", out},
                           simulate(description(name)));
        ASSERT_EQ(r.status, 0) << r.err;
        checkpng(slurp(out), 640, 480);
    }
    Ran nf = runprogram({PLOT_BIN, "-o", dir.file("nf.svg"), TESTDATA_DIR "/nonfinite.txt"});
    ASSERT_EQ(nf.status, 0) << nf.err;
    int w, h;
    // Only the numbers of buffers and machines are filled in, which is enough for defaultsize to
    // give the size expected of this report's picture.
    report::PlotData d;
    d.buffers.resize(1);
    d.machines.resize(2);
    report::defaultsize(d, w, h);
    checksvg(slurp(dir.file("nf.svg")), w, h);
}

TEST(Plot, AnOutputNameWithQuotesAndSpacesIsOnlyAFileName) {
    NEED_GNUPLOT();
    TempDir dir;
    // Were the name put into gnuplot's script, this would end the string and run a command.
    std::string out = dir.file("it's \"a\" plot'; system 'touch pwned'; '.png");
    Ran r = runprogram({PLOT_BIN, "--size", "300x200", "-o", out},
                       simulate(slurp(EXAMPLES_DIR "/sample.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    checkpng(slurp(out), 300, 200);
    // A command run from the script could start in the temporary directory or in the test's own,
    // so both are searched for the file it would create.
    EXPECT_FALSE(std::ifstream(dir.file("pwned")).good());
    EXPECT_FALSE(std::ifstream("pwned").good());
}

TEST(Plot, ScriptHoldsOnlyNumbersAndFixedText) {
    std::string text = simulate(slurp(EXAMPLES_DIR "/sample.txt"));
    report::Report rep;
    report::ParseError err;
    ASSERT_TRUE(report::parsereport(text, rep, err));
    report::PlotOptions o;
    o.width = 800;
    o.height = 450;
    // The script is built as a string and never run, so this test needs no gnuplot.
    std::string s = report::plotscript(report::plotdata(rep), o);
    EXPECT_NE(s.find("set terminal pngcairo size 800,450"), std::string::npos);
    // The script does not say where the picture goes, so no output name has to be written into it.
    EXPECT_EQ(s.find("set output"), std::string::npos);
    EXPECT_EQ(s.find("system"), std::string::npos);
    EXPECT_EQ(s.find('/'), std::string::npos); // data by relative names only
    EXPECT_NE(s.find("plot \"buffer1.dat\""), std::string::npos);
    EXPECT_NE(s.find("plot \"machines.dat\""), std::string::npos);
    EXPECT_NE(s.find("throughput 1.07461 \u00b1 "), std::string::npos) << s;
    o.format = report::PlotFormat::SVG;
    EXPECT_NE(report::plotscript(report::plotdata(rep), o).find("set terminal svg size 800,450"),
              std::string::npos);
}

TEST(Plot, DataFilesPutEachBarOnItsBin) {
    std::string text = simulate(slurp(EXAMPLES_DIR "/sample.txt"));
    report::Report rep;
    report::ParseError err;
    ASSERT_TRUE(report::parsereport(text, rep, err));
    TempDir dir;
    std::string msg;
    ASSERT_TRUE(report::writeplotdata(report::plotdata(rep), dir.path, msg)) << msg;
    std::istringstream in(slurp(dir.file("buffer1.dat")));
    std::string line;
    std::getline(in, line); // header
    for (int k = 0; k < 100; k++) {
        ASSERT_TRUE(std::getline(in, line));
        double center, fraction, width;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &center, &fraction, &width), 3);
        // A bar is placed by its centre, half a width above the bin's lower edge: bin 0 at 0.125,
        // bin 99 at 24.875.
        EXPECT_NEAR(center, 0.25 * k + 0.125, 1e-12) << k; // capacity 25: bins 0.25 wide
        EXPECT_NEAR(width, 0.25, 1e-12);
        // Unlike the centre, the fraction involves no arithmetic and must read back exactly as
        // parsed.
        EXPECT_EQ(fraction, rep.distributions[0].fractions[k]);
    }
    std::istringstream m(slurp(dir.file("machines.dat")));
    std::getline(m, line);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(std::getline(m, line));
        int machine;
        double f, ci;
        // The interval expected below is computed for the sample's 10 runs. With more than one run
        // it has a value, so dereferencing the optional result of ci95 is allowed.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf %lf", &machine, &f, &ci), 3);
        EXPECT_EQ(machine, i);
        EXPECT_EQ(f, rep.fractionmaxrate[i].mean);
        // The half-width as exported, to 6 digits.
        EXPECT_EQ(ci, report::rounded(*report::ci95(rep.fractionmaxrate[i], 10), 6));
    }
}

// What a picture holds is the same read from the report and from its JSON, non-finite values
// and missing intervals included: the same script and the same data files.
TEST(Plot, TheJsonHoldsWhatTheReportDoes) {
    // The cases cover a longer line, nan figures, a single run without intervals, and infinities
    // in a stored report.
    const std::string reports[] = {simulate(slurp(EXAMPLES_DIR "/cascade.txt")),
                                   simulate(description("nan")), simulate(description("onerun")),
                                   slurp(TESTDATA_DIR "/nonfinite.txt")};
    for (const std::string &text : reports) {
        report::Report rep;
        report::ParseError perr;
        ASSERT_TRUE(report::parsereport(text, rep, perr)) << report::formaterror(perr);
        report::PlotData fromjson, fromreport = report::plotdata(rep);
        std::string err;
        // Dumping and parsing again sends the figures through text, so the comparison is with what
        // a reader of the JSON file gets, not with the object in memory.
        ASSERT_TRUE(
            report::plotdata(nlohmann::json::parse(report::tojson(rep).dump()), fromjson, err))
            << err;
        EXPECT_EQ(report::plotscript(fromjson, {}), report::plotscript(fromreport, {}));
        // Both sets of data files have the same fixed names, so each needs its own directory or
        // the second would overwrite the first.
        TempDir a, b;
        ASSERT_TRUE(report::writeplotdata(fromreport, a.path, err)) << err;
        ASSERT_TRUE(report::writeplotdata(fromjson, b.path, err)) << err;
        // Buffers are numbered from 1 to the line's length, one file each, while all machines
        // share a single file.
        for (int k = 1; k <= rep.length; k++) {
            std::string name = "buffer" + std::to_string(k) + ".dat";
            EXPECT_EQ(slurp(b.file(name)), slurp(a.file(name))) << name;
        }
        EXPECT_EQ(slurp(b.file("machines.dat")), slurp(a.file("machines.dat")));
    }
}
