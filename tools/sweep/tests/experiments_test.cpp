// Experiments as they are run: points listed in a file, a precision target that chooses the
// number of seeds, and the progress line off a terminal.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "tquantile.h"

namespace fs = std::filesystem;

namespace {

const std::string shortbase = TESTDATA_DIR "/short.txt";

// The table of a sweep of the short line with these arguments; the run must succeed.
std::string table(std::vector<std::string> args) {
    args.insert(args.begin(), {SWEEP_BIN, shortbase, "-j", "4"});
    Ran r = runprogram(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// A points file gives the table of the same points set by hand: with its rows the whole
// cross product, in its order, the very same bytes.
TEST(Points, AFileGivesTheTableOfTheSamePointsSetByHand) {
    TempDir tmp;
    struct Case {
        std::string file;
        std::vector<std::string> with, byhand;
    } cases[] = {
        {"buffer[1].capacity,seed\n5,1\n5,2\n20,1\n20,2\n",
         {"--group-seeds"},
         {"--set", "buffer[1].capacity=5,20", "--set", "seed=1,2", "--group-seeds"}},
        // The rows crossed with --set values, the rows varying slowest.
        {"buffer[1].capacity\n5\n20\n",
         {"--set", "seed=1,2"},
         {"--set", "buffer[1].capacity=5,20", "--set", "seed=1,2"}},
        // Times by family, quoted as the table writes them or not; a spreadsheet's byte order
        // mark, CRLF line ends, a blank line.
        {"\xef\xbb\xbfmachine[1].uptime, "
         "machine[0].ratemax\r\n\"erlang(2,200)\",1.5\r\n\r\nexponential(200) "
         ",1.5\r\n \"exponential(100)\" , 1.5\r\n",
         {},
         {"--set", "machine[1].uptime=erlang(2,200),exponential(200),exponential(100)", "--set",
          "machine[0].ratemax=1.5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        spit(tmp.path + "/points.csv", c.file);
        std::vector<std::string> args = {"--points", tmp.path + "/points.csv"};
        args.insert(args.end(), c.with.begin(), c.with.end());
        std::string fromfile = table(args);
        EXPECT_EQ(fromfile, table(c.byhand));
        EXPECT_GT(readtable(fromfile).rows.size(), 1u);
    }
}

// Rows that are no cross product: each one is the point set by hand alone.
TEST(Points, EachRowIsItsPoint) {
    TempDir tmp;
    spit(tmp.path + "/p.csv", "seed,buffer[1].capacity,machine[0].downtime.mean\n3,5,10\n"
                              "1,40,2.5\n2,0,40\n");
    Table t = readtable(table({"--points", tmp.path + "/p.csv"}));
    ASSERT_EQ(t.rows.size(), 3u);
    for (size_t k = 0; k < t.rows.size(); k++) {
        const auto &row = t.rows[k];
        SCOPED_TRACE(k);
        Table one =
            readtable(table({"--set", "seed=" + row.at("seed"), "--set",
                             "buffer[1].capacity=" + row.at("buffer[1].capacity"), "--set",
                             "machine[0].downtime.mean=" + row.at("machine[0].downtime.mean")}));
        ASSERT_EQ(one.rows.size(), 1u);
        auto a = row, b = one.rows[0];
        EXPECT_EQ(a.at("point"), std::to_string(k + 1));
        a.erase("point");
        b.erase("point");
        EXPECT_EQ(a, b);
    }
}

TEST(Points, BadFilesAreRefusedNamingTheLineAndColumn) {
    TempDir tmp;
    const std::string f = tmp.path + "/p.csv";
    struct Case {
        std::string text;
        std::vector<std::string> more;
        std::string says;
    } cases[] = {
        {"", {}, f + ": no header line naming the paths"},
        {"seed\n", {}, f + ": no points below the header"},
        {"seed,speed\n1,2\n", {}, f + " line 1, column 2: unknown parameter \"speed\""},
        {"seed,seed\n1,2\n", {}, f + " line 1: the column seed is there twice"},
        {"seed,buffer[1].capacity\n1,5\n2\n", {}, f + " line 3: 1 fields, where the header has 2"},
        {"seed\n1..3\n", {}, f + " line 2, seed: \"1..3\": one value per cell"},
        {"seed\n\"1\n", {}, f + " line 2: a quote is not closed"},
        {"seed\n\"1\"2\n", {}, f + " line 2, column 4: text after a quoted field"},
        {"\xef\xbb\xbfseed,bu\"ffer\n1,2\n",
         {},
         f + " line 1, column 11: a quote inside a field that does not start with one"},
        {"buffer[1].capacity\n5\n\n-\n",
         {},
         f + " line 4, buffer[1].capacity: \"-\": not a number"},
        {"seed\n1\n,\n", {}, f + " line 3: 2 fields, where the header has 1"},
        {"machine[1].uptime\nerlang(2)\n", {}, "erlang takes 2 numbers, not 1"},
        {"buffer[1].capacity\n-1\n", {}, "point 1 (buffer[1].capacity=-1): buffer 1: capacity"},
        {"seed\n1\n", {"--set", "seed=2"}, "--set seed=2: seed is a column of " + f + " already"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        spit(f, c.text);
        std::vector<std::string> argv = {SWEEP_BIN, shortbase, "--points", f};
        argv.insert(argv.end(), c.more.begin(), c.more.end());
        Ran r = runprogram(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    Ran r = runprogram({SWEEP_BIN, shortbase, "--points", tmp.path + "/none.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open " + tmp.path + "/none.csv"), std::string::npos) << r.err;
}

double number(const std::string &s) { return std::stod(s); }

// The precision target on a two-machine line of exponential times, where fluidline-exact's
// figures are the truth. Each point stops at the first round whose 95% interval over its
// seeds is within the target; the seeds are the base's (17) and those after it, each a run row
// of the table; and the interval covers the exact throughput. The interval is a 95% t
// interval, so a correct sweep misses the truth now and then: the check allows twice the
// half-width, about four standard errors, which a correct sweep exceeds with a probability
// well below 1e-3 per point (t with 4 or more degrees of freedom) even with the bias of the
// finite runs (below 0.1% here) and of stopping when the interval first looks narrow enough.
// Repeated seeds, a wrong combination of the replications or a stop before the target is met
// would fail it.
TEST(Precision, StopsAtTheIntervalAskedAndCoversTheExactFigure) {
    const double rel = 0.004;
    Table t = readtable(
        table({"--set", "machine[1].uptime=exponential(200)", "--set", "buffer[1].capacity=5,40",
               "--set", "runlength=1e5", "--precision", "0.004", "--exact"}));
    std::vector<std::map<std::string, std::string>> runs, seeds;
    for (const auto &row : t.rows)
        (row.at("kind") == "run" ? runs : seeds).push_back(row);
    ASSERT_EQ(seeds.size(), 2u);
    size_t at = 0;
    bool drove = false; // some point took more than the first round's seeds
    for (const auto &s : seeds) {
        SCOPED_TRACE(s.at("buffer[1].capacity"));
        int n = std::stoi(s.at("nseeds"));
        ASSERT_GE(n, 5);
        ASSERT_LE(at + static_cast<size_t>(n), runs.size());
        double sum = 0;
        std::vector<double> v;
        for (int r = 0; r < n; r++) {
            const auto &run = runs[at + static_cast<size_t>(r)];
            EXPECT_EQ(run.at("buffer[1].capacity"), s.at("buffer[1].capacity"));
            EXPECT_EQ(run.at("seed"), std::to_string(17 + r));
            EXPECT_EQ(run.at("point"), std::to_string(at + static_cast<size_t>(r) + 1));
            v.push_back(number(run.at("throughput.mean")));
            sum += v.back();
        }
        at += static_cast<size_t>(n);
        double mean = number(s.at("throughput.mean")), half = number(s.at("throughput.ci95"));
        EXPECT_NEAR(mean, sum / n, 1e-12);
        EXPECT_LE(half, rel * mean);
        // The first round's five seeds alone: if they fell short, the point went on.
        double m5 = 0, ss = 0;
        for (int r = 0; r < 5; r++)
            m5 += v[static_cast<size_t>(r)] / 5;
        for (int r = 0; r < 5; r++)
            ss += (v[static_cast<size_t>(r)] - m5) * (v[static_cast<size_t>(r)] - m5);
        double half5 = report::tquantile(0.975, 4) * std::sqrt(ss / 4) / std::sqrt(5.0);
        EXPECT_EQ(n > 5, half5 > rel * m5) << "half-width of 5 seeds " << half5;
        drove = drove || n > 5;
        double exact = number(s.at("exact.throughput"));
        EXPECT_LE(std::fabs(mean - exact), 2 * half) << "exact " << exact << ", mean " << mean;
    }
    EXPECT_EQ(at, runs.size());
    EXPECT_TRUE(drove) << "the target never asked for more than the first round";
}

TEST(Precision, OfAnotherFigureAndUpToTheLimit) {
    TempDir tmp;
    Table t = readtable(table({"--precision", "0.02", "--precision-of", "meancontent[1]"}));
    ASSERT_EQ(t.rows.back().at("kind"), "seeds");
    EXPECT_LE(number(t.rows.back().at("meancontent[1].ci95")),
              0.02 * number(t.rows.back().at("meancontent[1].mean")));
    // A target out of reach stops at --max-seeds, says so, and the table is still whole.
    Ran r = runprogram({SWEEP_BIN, shortbase, "--set", "buffer[1].capacity=5,20", "--precision",
                        "1e-6", "--max-seeds", "6", "-o", tmp.path + "/t.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    t = readtable(slurp(tmp.path + "/t.csv"));
    ASSERT_EQ(t.rows.size(), 14u);
    for (size_t k : {12, 13}) {
        EXPECT_EQ(t.rows[k].at("kind"), "seeds");
        EXPECT_EQ(t.rows[k].at("nseeds"), "6");
    }
    EXPECT_NE(r.err.find("buffer[1].capacity=20: the 95% interval of throughput is"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("after 6 seeds, the most --max-seeds gives"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("within 1e-06 of the mean at 0 of 2 points"), std::string::npos) << r.err;
}

// Runs much shorter than the time the buffer takes to forget its content (a balanced line with
// a large buffer) are correlated, and the check says so with its estimate of the lag-1
// autocorrelation; long runs of the same line pass it.
TEST(Precision, CorrelatedRunsAreFlagged) {
    std::vector<std::string> line = {"--set",          "buffer[1].capacity=200",
                                     "--set",          "machine[*].ratemax=1.2",
                                     "--set",          "machine[0].uptime=moments(200,100,15e6)",
                                     "--set",          "machine[0].downtime=moments(20,20,48e3)",
                                     "--set",          "nrrun=10",
                                     "--precision",    "0.001",
                                     "--max-seeds",    "20",
                                     "--precision-of", "meancontent[1]"};
    for (const char *runlength : {"300", "3e4"}) {
        SCOPED_TRACE(runlength);
        std::vector<std::string> argv = {
            SWEEP_BIN, shortbase, "-j", "4", "--set", std::string("runlength=") + runlength};
        argv.insert(argv.end(), line.begin(), line.end());
        Ran r = runprogram(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        size_t at = r.err.find("lag-1 autocorrelation of the runs' meancontent[1] about ");
        bool isshort = std::string(runlength) == "300";
        ASSERT_EQ(at != std::string::npos, isshort) << r.err;
        if (!isshort)
            continue;
        EXPECT_NE(r.err.find("warning: the runs of 1 of 1 points look correlated"),
                  std::string::npos);
        EXPECT_NE(r.err.find("lengthen runlength"), std::string::npos);
        double rho = 0, lo = 0, hi = 0;
        ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                              "lag-1 autocorrelation of the runs' meancontent[1] about %lf (95%% "
                              "interval %lf to %lf)",
                              &rho, &lo, &hi),
                  3)
            << r.err;
        EXPECT_LT(0, lo);
        EXPECT_LT(lo, rho);
        EXPECT_LT(rho, hi);
        EXPECT_LT(hi, 1);
    }
}

TEST(Precision, BadTargetsAreRefused) {
    TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--precision", "0"}, "--precision 0: expected the interval's half-width"},
        {{"--precision", "1"}, "--precision 1: expected"},
        {{"--precision", "x"}, "--precision x: expected"},
        {{"--precision-of", "throughput"}, "--precision-of goes with --precision"},
        {{"--max-seeds", "9"}, "--max-seeds goes with --precision"},
        {{"--precision", "0.1", "--max-seeds", "1"}, "--max-seeds 1: expected a number of seeds"},
        {{"--precision", "0.1", "--precision-of", "meancontent[2]"},
         "--precision-of meancontent[2]: not a figure of the table"},
        {{"--precision", "0.1", "--set", "seed=1,2"}, "--precision chooses the seeds itself"},
        {{"--precision", "0.1", "--emit", tmp.path + "/e"}, "--emit runs nothing"},
        {{"--per-task", "3"}, "--per-task goes with --emit"},
        {{"--fluidline", "/bin/true"}, "--fluidline goes with --emit"},
        {{"--emit", tmp.path + "/e", "--per-task", "0"}, "--per-task 0: expected a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv = {SWEEP_BIN, shortbase};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Ran r = runprogram(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(tmp.path + "/e"));
    }
}

// Off a terminal the progress shows only when asked for, as whole lines.
TEST(Progress, ForcedOffATerminalGivesWholeLines) {
    std::vector<std::string> args = {SWEEP_BIN, shortbase, "--set", "seed=1..3", "-j", "2"};
    Ran quiet = runprogram(args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    args.push_back("--progress");
    Ran shown = runprogram(args);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, quiet.out);
    EXPECT_EQ(shown.err.find('\r'), std::string::npos) << shown.err;
    ASSERT_FALSE(shown.err.empty());
    EXPECT_EQ(shown.err.back(), '\n');
    size_t last = shown.err.rfind('\n', shown.err.size() - 2);
    last = last == std::string::npos ? 0 : last + 1;
    EXPECT_EQ(shown.err.compare(last, 29, "fluidline-sweep: 3/3 points, "), 0) << shown.err;
}

} // namespace

namespace {

// Every option of the usage is in the manual page, with its dashes as roff writes them.
TEST(ManPage, HasEveryOptionOfTheUsage) {
    Ran help = runprogram({SWEEP_BIN, "--help"});
    ASSERT_EQ(help.status, 0);
    std::string page = slurp(SWEEP_MANPAGE);
    ASSERT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
    size_t count = 0;
    for (size_t at = 0; (at = help.out.find("--", at)) != std::string::npos;) {
        size_t end = help.out.find_first_of(" =],)\n", at);
        std::string option = help.out.substr(at, end - at);
        at = end;
        std::string roff;
        for (char c : option)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(roff), std::string::npos) << option;
        count++;
    }
    EXPECT_GT(count, 15u);
    for (const char *path :
         {"uptime.mean", "exponential(", "fixed(", "erlang(", "meancv(", "moments("})
        EXPECT_NE(page.find(path), std::string::npos) << path;
}

} // namespace
