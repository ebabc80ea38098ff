// The state split of fluidline --states in fluidline-report's JSON and CSV and in
// fluidline-plot's picture, and the refusal of a split that is not the report's.

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plot.h"
#include "statesparse.h"
#include "support.h"

using nlohmann::json;
using namespace reporttest;

namespace {

// A report and the split beside it, written into dir as report.txt and states.json.
void simulatesplit(const TempDir &dir, const std::string &description) {
    // One run makes both files, so the split and the report describe the same simulation, as the
    // programs require when they are given both. A failed ASSERT leaves this helper alone, and the
    // calling test continues.
    Ran r = runprogram({FLUIDLINE_BIN, "--states", dir.file("states.json")}, description);
    ASSERT_EQ(r.status, 0) << r.err;
    spit(dir.file("report.txt"), r.out);
}

} // namespace

TEST(ReportStates, JsonAndCsvCarryEveryFigureOfTheSplit) {
    for (const std::string &e :
         {std::string(EXAMPLES_DIR "/bottleneck.txt"), std::string(EXAMPLES_DIR "/sample.txt")}) {
        SCOPED_TRACE(e);
        TempDir dir;
        simulatesplit(dir, slurp(e));
        // The states file is read directly and serves as the reference for the two outputs made
        // from it.
        json st = json::parse(slurp(dir.file("states.json")));
        Ran rj =
            runprogram({REPORT_BIN, "--states", dir.file("states.json"), dir.file("report.txt")});
        ASSERT_EQ(rj.status, 0) << rj.err;
        json j = json::parse(rj.out);
        Ran rc = runprogram(
            {REPORT_BIN, "--csv", "--states", dir.file("states.json"), dir.file("report.txt")});
        ASSERT_EQ(rc.status, 0) << rc.err;
        // The CSV's rows by figure and index.
        std::map<std::string, std::vector<std::string>> rows;
        std::istringstream csv(rc.out);
        // Rows are filed under "figure,index", such as "throughput,0", and the header under
        // "figure,index" itself. getline yields no field for an empty one at the very end of a
        // line, so a row can have fewer fields than columns; hence the tests of f.size().
        for (std::string l; std::getline(csv, l);) {
            std::vector<std::string> f;
            std::istringstream fl(l);
            for (std::string x; std::getline(fl, x, ',');)
                f.push_back(x);
            rows[f[0] + "," + (f.size() > 1 ? f[1] : "")] = f;
        }
        // The JSON's figures by figure and index: the CSV's rows, the split's after the report's.
        std::map<std::string, json> figs;
        for (const json &f : j["figures"])
            figs[f["figure"].get<std::string>() + "," + std::to_string(f["index"].get<int>())] = f;
        // The map would silently merge two figures with the same name and index, so equal sizes
        // show that no key occurs twice.
        EXPECT_EQ(figs.size(), j["figures"].size());
        // The lambda compares one figure of the split with its JSON entry and its CSV row. The
        // count is asserted before figs[row] is used, since operator[] would add a null entry for
        // an unknown key and upset the count of figures taken at the end.
        auto same = [&](const json &from, const std::string &row) {
            ASSERT_EQ(figs.count(row), 1u) << row;
            const json &fig = figs[row];
            EXPECT_EQ(fig["mean"], from["mean"]) << row;
            EXPECT_EQ(fig["stdev"], from["stdev"]) << row;
            // The half-width to 6 digits.
            double ci = from["ci95"].get<double>(), got = fig["ci95"].get<double>();
            // Rounding must leave the printed value as it is, which shows that it was already cut
            // to 6 digits. The next check allows for that rounding: half a unit in the sixth digit
            // is at most 5e-6 of the value. The 1e-300 keeps the bound above zero when ci is 0.
            EXPECT_EQ(got, report::rounded(got, 6)) << row;
            EXPECT_NEAR(got, ci, 1e-300 + 5e-6 * ci) << row;
            ASSERT_EQ(rows.count(row), 1u) << row;
            // The mean is the third column. Exact equality means that the CSV prints enough digits
            // to give back the same double.
            EXPECT_EQ(std::stod(rows[row][2]), from["mean"].get<double>()) << row;
        };
        // Here n counts machines, unlike the length of a report, which counts buffers; that is why
        // n - 1 stands for the buffers below.
        size_t n = st["machines"].size();
        ASSERT_EQ(j["parameters"]["machines"].size(), n);
        for (size_t m = 0; m < n; m++) {
            // The string ends up as ",0", ",1" and so on, the tail that turns a figure's name into
            // its key in both maps.
            std::string i = ",";
            i += std::to_string(m);
            for (const char *p : {"slowedbyempty", "slowedbyfull", "starved", "blocked", "down"})
                same(st["machines"][m][p], std::string("fraction") + p + i);
            same(st["machines"][m]["output"], "output" + i);
            // The report's own figure is the same one, printed to 6 digits.
            EXPECT_NEAR(figs["fractionmaxrate" + i]["mean"].get<double>(),
                        st["machines"][m]["maxrate"]["mean"].get<double>(), 5e-6);
        }
        // Buffers are numbered from 1 but stored from 0, so st["buffers"][0] belongs to the keys
        // ending in ",1". The condition is written as b + 1 < n to stop after n - 1 buffers.
        for (size_t b = 0; b + 1 < n; b++) {
            std::string i = ",";
            i += std::to_string(b + 1);
            for (const char *p : {"empty", "partial", "full"})
                same(st["buffers"][b][p], std::string("fraction") + p + i);
            const json &arrow = st["bottleneck"]["arrows"][b];
            same(arrow["blockage"], "arrowblockage" + i);
            same(arrow["starvation"], "arrowstarvation" + i);
            same(arrow["difference"], "arrowdifference" + i);
            // The buffer number and the way the arrow points are not figures with a mean, so they
            // are compared in the separate "arrows" list.
            EXPECT_EQ(j["arrows"][b]["buffer"], arrow["buffer"]);
            EXPECT_EQ(j["arrows"][b]["points"], arrow["points"]);
        }
        EXPECT_EQ(j["bottleneck"]["machine"], st["bottleneck"]["machine"]);
        EXPECT_EQ(j["bottleneck"]["verdict"], st["bottleneck"]["verdict"]);
        EXPECT_EQ(j["arrows"].size(), n - 1);
        // The bottleneck's row carries the machine in the mean's column, empty for none.
        std::string k = st["bottleneck"]["machine"].is_null()
                            ? ""
                            : std::to_string(st["bottleneck"]["machine"].get<int>());
        ASSERT_EQ(rows.count("bottleneck,0"), 1u);
        // With no bottleneck the row may end in empty fields, which the splitting above can drop,
        // so a row without a third field counts as an empty one.
        EXPECT_EQ(rows["bottleneck,0"].size() > 2 ? rows["bottleneck,0"][2] : "", k);
        // One row in the CSV for each figure of the JSON, and the bottleneck's.
        EXPECT_EQ(rows.size(), 1 + figs.size() + 1);
        // Without --states the output is what it always was.
        Ran plain = runprogram({REPORT_BIN, dir.file("report.txt")});
        json pj = json::parse(plain.out);
        EXPECT_FALSE(pj.contains("bottleneck"));
        EXPECT_FALSE(pj.contains("arrows"));
        // With n machines there are n - 1 buffers, so the sample, with n = 2, has 1 + 2 + 1 + 4 =
        // 8 figures, none of them from the split.
        EXPECT_EQ(pj["figures"].size(), 1 + 2 * (n - 1) + 1 + 2 * n);
    }
}

TEST(ReportStates, ASplitThatIsNotTheReportsIsRefused) {
    TempDir a, b;
    // The report under test is always the one in a. The splits in b and c are valid files but come
    // from other simulations.
    simulatesplit(a, slurp(EXAMPLES_DIR "/sample.txt"));
    simulatesplit(b, slurp(EXAMPLES_DIR "/bottleneck.txt"));
    // The sample with another seed: a line of the same shape, other figures.
    std::string sample = slurp(EXAMPLES_DIR "/sample.txt");
    // The text from "seed" to the end of its line is replaced, and the old newline is kept.
    // Everything else stays the same, so the number of buffers and runs agrees with the report and
    // just the figures can give the split away.
    size_t at = sample.find("seed");
    TempDir c;
    simulatesplit(c, sample.substr(0, at) + "seed 99" + sample.substr(sample.find('\n', at)));
    // The format field is right, so this file gets past the test that refuses report.txt and fails
    // on its contents instead.
    spit(a.file("broken.json"), "{\"format\": \"fluidline-states\", \"nrrun\": 10}");
    // The start text is what follows the file's name and ": " in the message. It is empty for
    // none.json, which does not exist: there the message need only name the file.
    const struct {
        std::string states, start;
    } cases[] = {
        {b.file("states.json"),
         "the states file is of a line of 3 buffers and 10 runs, the report of 1 and 10"},
        {c.file("states.json"),
         "the states file does not go with the report: machine 0 is at max rate"},
        {a.file("report.txt"), "not the JSON of fluidline --states"},
        {a.file("broken.json"), "the states file has no \"machines\""},
        {a.file("none.json"), ""},
    };
    for (const auto &x : cases) {
        SCOPED_TRACE(x.states);
        for (const char *prog : {REPORT_BIN, PLOT_BIN}) {
            std::vector<std::string> args = {prog, "--states", x.states, a.file("report.txt")};
            // The plot program also needs -o, put in right after the program's name. The
            // comparison goes through std::string because == on two char pointers would compare
            // addresses.
            if (std::string(prog) == PLOT_BIN)
                args.insert(args.begin() + 1, {"-o", a.file("p.png")});
            Ran r = runprogram(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(x.states + ": " + x.start), std::string::npos) << r.err;
        }
    }
}

TEST(ReportStates, PictureStacksTheStatesAndMarksTheBottleneck) {
    NEED_GNUPLOT();
    TempDir dir;
    simulatesplit(dir, slurp(EXAMPLES_DIR "/bottleneck.txt"));
    Ran r = runprogram({PLOT_BIN, "--states", dir.file("states.json"), "--size", "900x600", "-o",
                        dir.file("split.png"), dir.file("report.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    checkpng(slurp(dir.file("split.png")), 900, 600);
    // The same picture from fluidline-report's JSON with the split.
    Ran j = runprogram({REPORT_BIN, "--states", dir.file("states.json"), dir.file("report.txt")});
    // The JSON already carries the split, so the second plot is given no --states.
    spit(dir.file("report.json"), j.out);
    Ran fromjson = runprogram(
        {PLOT_BIN, "--size", "900x600", "-o", dir.file("json.png"), dir.file("report.json")});
    ASSERT_EQ(fromjson.status, 0) << fromjson.err;
    // The files are compared inside EXPECT_TRUE so that a failure does not print the bytes of two
    // pictures, as EXPECT_EQ would.
    EXPECT_TRUE(slurp(dir.file("json.png")) == slurp(dir.file("split.png")));

    // What the picture holds: a segment per state stacked to 1 on every machine, and the
    // bottleneck named.
    report::Report rep;
    report::ParseError perr;
    ASSERT_TRUE(report::parsereport(slurp(dir.file("report.txt")), rep, perr));
    report::Split split;
    std::string err;
    ASSERT_TRUE(report::parsesplit(slurp(dir.file("states.json")), split, err)) << err;
    // The report's own data comes first and the split is added to it. The script and the data file
    // below are both made from this d, so they have to come after addsplit.
    report::PlotData d = report::plotdata(rep);
    report::addsplit(d, split);
    // This is asserted because the searches below dereference d.bottleneck, which is undefined for
    // an empty optional. The test therefore needs an example that does have a bottleneck.
    ASSERT_TRUE(d.bottleneck.has_value());
    std::string script = report::plotscript(d, {});
    EXPECT_NE(script.find("bottleneck: machine " + std::to_string(*d.bottleneck)),
              std::string::npos);
    EXPECT_NE(script.find("set label \"bottleneck\" at " + std::to_string(*d.bottleneck)),
              std::string::npos);
    for (const char *p : report::splitmachine)
        EXPECT_NE(script.find(std::string("title \"") + p + "\""), std::string::npos) << p;
    TempDir data;
    ASSERT_TRUE(report::writeplotdata(d, data.path, err)) << err;
    std::istringstream rows(slurp(data.file("split.dat")));
    std::string l;
    std::getline(rows, l); // the header
    int machines = 0;
    for (; std::getline(rows, l); machines++) {
        std::istringstream f(l);
        // Starting last at 0 makes the first segment begin at the bottom of the bar. With segments
        // ending at 0.2, 0.5 and 1, say, the following ones must begin at 0.2 and 0.5.
        double m, bottom, top, ci, last = 0;
        f >> m;
        // After the machine's number a row holds three values for each state: the segment's
        // bottom, its top and ci, which is read just to reach the next segment.
        for (int p = 0; p < report::SPLIT_MACHINE; p++) {
            f >> bottom >> top >> ci;
            EXPECT_EQ(bottom, last); // each segment starts where the one below ends
            EXPECT_GE(top, bottom);
            last = top;
        }
        EXPECT_NEAR(last, 1, 1e-12) << "machine " << m;
    }
    // One row is expected for each machine, one more than the buffers that length counts. Without
    // this an empty data file would pass, as the loop would check nothing.
    EXPECT_EQ(machines, rep.length + 1);
}
