// fluidline-report and fluidline-plot as programs: arguments, input from a file or standard
// input, exit statuses and the one-line refusals.

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"

using nlohmann::json;
using namespace reporttest;

namespace {

// The text passes when its first newline is also its last character, so "a\n" passes (first
// newline at 1, size 2) while "a\nb\n" and "a" fail. The empty test has to come first, because
// back() on an empty string is undefined.
bool oneline(const std::string &s) {
    return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

} // namespace

// The JSON made from standard input is the reference here: the run with a description, the run on
// a file and the run on "-" are compared with it for the same simulated report.
TEST(ReportProgram, JsonOfEveryExampleFromStdinAndFromAFile) {
    for (const std::string &e : examples()) {
        SCOPED_TRACE(e);
        std::string text = simulate(slurp(e));
        // With no arguments the program reads standard input and writes JSON. The status is
        // asserted before parsing, since json::parse throws on text that is not JSON and would
        // hide the program's own message.
        Ran r = runprogram({REPORT_BIN}, text);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        json j = json::parse(r.out);
        EXPECT_EQ(j["format"], "fluidline-report");
        // The length counts buffers, and a line of n buffers has n + 1 machines, from which the
        // sums below follow: n = 1 gives 1 + 2 + 1 + 4 = 8 figures and 100 bins.
        size_t n = j["parameters"]["length"].get<size_t>();
        // 1 + 2 per buffer + 1 + 2 per machine figures, 100 bins per buffer.
        EXPECT_EQ(j["figures"].size(), 1 + 2 * n + 1 + 2 * (n + 1));
        EXPECT_EQ(j["distributions"].size(), 100 * n);
        // The report alone yields no q, so the field is present but null until a description
        // supplies it.
        for (const json &m : j["parameters"]["machines"])
            EXPECT_TRUE(m["q"].is_null());
        // With the description beside it, the parameters gain q and nothing else changes.
        Ran withq = runprogram({REPORT_BIN, "--description=" + e}, text);
        ASSERT_EQ(withq.status, 0) << withq.err;
        json jq = json::parse(withq.out);
        // The loop takes m by reference because it edits jq itself: once q has been seen to be a
        // number it is set back to null. The comparison of the whole documents afterwards then
        // fails on a difference in any other field.
        for (json &m : jq["parameters"]["machines"]) {
            EXPECT_TRUE(m["q"].is_number()) << m;
            m["q"] = nullptr;
        }
        EXPECT_EQ(jq, j);

        TempDir dir;
        spit(dir.file("report.txt"), text);
        // Naming --json must give the default output byte for byte, so the texts are compared and
        // not the parsed values.
        Ran f = runprogram({REPORT_BIN, "--json", dir.file("report.txt")});
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.out, r.out);
        // The argument "-" stands for standard input, which is why the report is passed as the
        // second argument of runprogram here and not as a path.
        Ran dash = runprogram({REPORT_BIN, "-"}, text);
        EXPECT_EQ(dash.out, r.out);
    }
}

TEST(ReportProgram, Csv) {
    Ran r = runprogram({REPORT_BIN, "--csv"}, simulate(slurp(EXAMPLES_DIR "/sample.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match at the very start and nowhere else, so comparing with 0 is a
    // "starts with" test. It pins the header and the first two fields of the throughput row.
    EXPECT_EQ(r.out.rfind("figure,index,mean,stdev,ci95\nthroughput,0,", 0), 0u);
    // The sample has one buffer and two machines: one header, one throughput row, 2 rows for the
    // buffer, 1 more, and 2 for each of the two machines, 9 line ends in total. A second buffer in
    // sample.txt would change this sum.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 1 + 2 + 1 + 4);
}

// A description that is not the report's, or not a description, is refused in one line.
TEST(ReportProgram, RefusesADescriptionThatIsNotTheReports) {
    std::string text = simulate(slurp(EXAMPLES_DIR "/sample.txt"));
    TempDir dir;
    // This file has two uses: it is the report under test, and in the second case it is also
    // passed as the description, where a report has to be refused.
    spit(dir.file("report.txt"), text);
    // The err texts are compared as prefixes. The second one stops after "not a line description:
    // " so that the reason that follows may be worded freely.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } bad[] = {
        {{"--description", EXAMPLES_DIR "/cascade.txt"},
         "fluidline-report: " EXAMPLES_DIR "/cascade.txt: the description does not go with the "
         "report: length is 4 in it, 1 in the report\n"},
        {{"--description", dir.file("report.txt")},
         "fluidline-report: " + dir.file("report.txt") + ": not a line description: "},
        {{"--description"},
         "fluidline-report: option --description needs a value; see fluidline-report --help\n"},
        {{"--description=a", "--description=b"},
         "fluidline-report: more than one --description; see fluidline-report --help\n"},
    };
    for (const auto &b : bad) {
        std::vector<std::string> argv = {REPORT_BIN};
        argv.insert(argv.end(), b.args.begin(), b.args.end());
        // The report's path is added just where --description already has its value as a separate
        // argument. Added to the lone --description it would be taken as that option's value, and
        // the case would no longer test a missing one. The pair of joined options also has size 2,
        // so the first argument is compared too.
        if (b.args.size() == 2 && b.args[0] == "--description")
            argv.push_back(dir.file("report.txt"));
        Ran r = runprogram(argv);
        SCOPED_TRACE(b.args[0]);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(b.err, 0), 0u) << r.err;
    }
}

TEST(ReportProgram, RefusesBadReportsWithOneLineAndStatus2) {
    // The start texts are prefixes. The infeasible case gives the whole message up to its newline,
    // while others stop at the line number, as the wording for those files is checked in the tests
    // of the report reader.
    struct {
        const char *file;
        const char *start;
    } bad[] = {
        {"empty.txt", "fluidline-report: line 1: the report ends here"},
        {"infeasible.txt", "fluidline-report: line 1: fluidline stopped with a consistency "
                           "failure instead of writing a report: \"level of buffer 2 is 1e+06: "
                           "infeasible\"\n"},
        {"summary-cut.txt", "fluidline-report: line 32: the report ends here"},
        {"cut-in-line.txt", "fluidline-report: line 61: "},
        {"garbled-number.txt", "fluidline-report: line 28: garbled number \"1.07x61\""},
        {"trailing-text.txt", "fluidline-report: line 137: "},
    };
    for (auto b : bad) {
        SCOPED_TRACE(b.file);
        std::string path = std::string(TESTDATA_DIR "/") + b.file;
        // The two passes vary input and output together: first the file's text on standard input
        // with --csv, then its path with the default JSON. An empty r.out in both shows that the
        // report is refused before any output is written.
        for (bool asfile : {false, true}) {
            Ran r = asfile ? runprogram({REPORT_BIN, path})
                           : runprogram({REPORT_BIN, "--csv"}, slurp(path));
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(oneline(r.err)) << r.err;
            EXPECT_EQ(r.err.rfind(b.start, 0), 0u) << r.err;
        }
    }
}

// A line description given where a report belongs is named as such, in one line, by both
// readers of reports, from a file and from standard input; a truncated report is not one.
TEST(ReportProgram, ADescriptionIsNamedAsSuch) {
    // The hint is the same for both programs and is compared in full after the program's name, so
    // a change of wording in one of them alone fails here.
    const std::string hint =
        ": this is a line description, not a report: run fluidline on it first "
        "(fluidline < line.txt | ...)\n";
    TempDir dir;
    // The name is kept beside bin because messages start with the bare program name, while bin is
    // what gets run. The plot entry carries -o, which that program requires even for input it will
    // refuse.
    struct Program {
        std::string bin, name;
        std::vector<std::string> args;
    } programs[] = {
        {REPORT_BIN, "fluidline-report", {}},
        {REPORT_BIN, "fluidline-report", {"--csv"}},
        {PLOT_BIN, "fluidline-plot", {"-o", dir.path + "/p.png"}},
    };
    std::vector<std::string> inputs = examples();
    // An empty list of examples would let the loops below pass without running anything, and
    // inputs[0] is read further down.
    ASSERT_GE(inputs.size(), 3u);
    for (const Program &p : programs) {
        for (const std::string &path : inputs) {
            SCOPED_TRACE(p.name + " " + path);
            for (bool asfile : {false, true}) {
                std::vector<std::string> argv{p.bin};
                argv.insert(argv.end(), p.args.begin(), p.args.end());
                if (asfile)
                    argv.push_back(path);
                // When the path is an argument, standard input is left empty, so the description
                // can have reached the program by the path alone.
                Ran r = runprogram(argv, asfile ? "" : slurp(path));
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, p.name + hint);
            }
        }
        // A report cut after its echo of the description is still called a truncated report.
        std::string report = simulate(slurp(inputs[0]));
        // The cut falls just before the first "throughput", so what remains is the echoed
        // description and none of the results. That is the kind of truncated report most easily
        // taken for a description.
        std::string cut = report.substr(0, report.find("throughput"));
        std::vector<std::string> argv{p.bin};
        argv.insert(argv.end(), p.args.begin(), p.args.end());
        Ran r = runprogram(argv, cut);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(oneline(r.err)) << r.err;
        EXPECT_EQ(r.err.find("line description"), std::string::npos) << r.err;
    }
}

// And the other way round: fluidline-sweep given a report for its base description.
TEST(ReportProgram, SweepNamesAReportForItsBase) {
    TempDir dir;
    const std::string path = dir.path + "/sample.out";
    // The base given to the sweep is a genuine report, simulated from the first example, so the
    // refusal rests on recognising a report's text and not on some garbled input.
    spit(path, simulate(slurp(examples()[0])));
    Ran r = runprogram({SWEEP_BIN, path, "--set", "seed=1,2", "-o", dir.path + "/t.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fluidline-sweep: " + path +
                         ": this is a report that fluidline wrote, not a line description\n");
}

TEST(ReportProgram, ARealConsistencyFailureIsRefused) {
    // What fluidline writes when a check fails: its message alone, with no line end.
    Ran r = runprogram({REPORT_BIN}, "Event in buffer 1 while vnet[1] = 0: impossible");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fluidline-report: line 1: fluidline stopped with a consistency failure "
                     "instead of writing a report: \"Event in buffer 1 while vnet[1] = 0: "
                     "impossible\"\n");
}

// Output that cannot be written ends with status 3, as in fluidline, as JSON and as CSV.
TEST(ReportProgram, AWriteErrorIsStatusThree) {
    TempDir dir;
    spit(dir.path + "/r", simulate(slurp(examples()[0])));
    for (const char *opts : {"", "--csv"}) {
        // A shell is needed to send standard output to /dev/full, the Linux device on which writes
        // fail with "No space left on device". The shell returns the status of its last command,
        // so r.status is the report program's own. The command is not quoted, so the paths must
        // hold no blanks; the empty opts merely leaves two spaces in a row.
        Ran r =
            runprogram({"/bin/sh", "-c",
                        std::string(REPORT_BIN) + " " + opts + " " + dir.path + "/r >/dev/full"});
        EXPECT_EQ(r.status, 3) << opts;
        EXPECT_EQ(r.err, "fluidline-report: cannot write the output: No space left on device\n");
    }
}

TEST(ReportProgram, Arguments) {
    Ran help = runprogram({REPORT_BIN, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: fluidline-report"), std::string::npos);
    // The short form is held to the exact text of --help, so the usage line needs to be looked for
    // just once.
    Ran h = runprogram({REPORT_BIN, "-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
    Ran version = runprogram({REPORT_BIN, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("fluidline-report ", 0), 0u);
    Ran unknown = runprogram({REPORT_BIN, "--xml"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "fluidline-report: unknown option --xml; see fluidline-report --help\n");
    // A second file name is refused. Neither file exists, but the status alone is checked, so this
    // case does not tell which complaint comes first.
    Ran two = runprogram({REPORT_BIN, "a", "b"});
    EXPECT_EQ(two.status, 2);
    Ran missing = runprogram({REPORT_BIN, "/nonexistent/report.txt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "fluidline-report: cannot open /nonexistent/report.txt: No such file or "
                           "directory\n");
}

// A long option's value joined by "=" is the same as the value in the next argument, in
// fluidline, fluidline-report and fluidline-plot; an empty joined value is refused as a missing
// one, and a value joined to an option that takes none is refused.
TEST(ReportProgram, JoinedOptionValues) {
    NEED_GNUPLOT();
    TempDir dir;
    const std::string line = examples()[0], d = dir.path + "/";
    // The order of the cases matters: the third reads d + "s1", which the first one writes. It
    // uses that file in both forms because its output is compared, whereas the first two write to
    // different names so that neither run overwrites the other's file.
    struct Case {
        std::vector<std::string> joined, apart;
        std::string written; // the file each writes, compared too; empty: the output only
    } cases[] = {
        {{FLUIDLINE_BIN, "--states=" + d + "s1", line},
         {FLUIDLINE_BIN, "--states", d + "s2", line},
         "s"},
        {{PLOT_BIN, "--size=700x500", "-o", d + "p1.png", d + "r"},
         {PLOT_BIN, "--size", "700x500", "-o", d + "p2.png", d + "r"},
         "p"},
        {{REPORT_BIN, "--states=" + d + "s1", d + "r"},
         {REPORT_BIN, "--states", d + "s1", d + "r"},
         ""},
    };
    // This run provides the report r that the plot and report cases read. It comes from the same
    // description as the first case, so the split in s1 goes with it; a split from another line
    // would be refused.
    Ran report = runprogram({FLUIDLINE_BIN, "--states", d + "s0", line});
    ASSERT_EQ(report.status, 0);
    spit(d + "r", report.out);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.joined[1]);
        // Both forms run before anything is compared. For fluidline, equal output also relies on
        // two simulations of one description giving the same report.
        Ran j = runprogram(c.joined), a = runprogram(c.apart);
        EXPECT_EQ(j.status, 0) << j.err;
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(j.out, a.out);
        if (c.written == "s") {
            EXPECT_EQ(slurp(d + "s1"), slurp(d + "s2"));
        } else if (c.written == "p") {
            EXPECT_EQ(slurp(d + "p1.png"), slurp(d + "p2.png"));
        }
    }
    // These messages are compared in full. The last case is well formed but out of range, 9 being
    // under the lower limit of 100, so it shows that a joined value is checked like any other.
    const struct {
        std::vector<std::string> argv;
        std::string says;
    } refused[] = {
        {{FLUIDLINE_BIN, "--states=", line},
         "fluidline: option --states needs a value; see fluidline --help\n"},
        {{REPORT_BIN, "--states=", d + "r"},
         "fluidline-report: option --states needs a value; see fluidline-report --help\n"},
        {{PLOT_BIN, "--logy=1", "-o", d + "p3.png", d + "r"},
         "fluidline-plot: option --logy takes no value; see fluidline-plot --help\n"},
        {{PLOT_BIN, "--size=9x9", "-o", d + "p3.png", d + "r"},
         "fluidline-plot: --size wants WIDTHxHEIGHT in pixels, each 100 to 20000; see "
         "fluidline-plot --help\n"},
    };
    for (const auto &r : refused) {
        Ran x = runprogram(r.argv);
        EXPECT_EQ(x.status, 2) << r.argv[1];
        EXPECT_EQ(x.err, r.says);
    }
}

TEST(PlotProgram, RefusesBadInputAndArguments) {
    TempDir dir;
    // This one output name serves the refused runs up to the end of the test, where it must still
    // not exist. A run added here that succeeds has to write to another name, or the final check
    // fails.
    std::string out = dir.file("p.png");
    Ran bad = runprogram({PLOT_BIN, "-o", out}, slurp(TESTDATA_DIR "/summary-cut.txt"));
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("fluidline-plot: line 32: the report ends here", 0), 0u) << bad.err;
    EXPECT_TRUE(oneline(bad.err));
    // The object is never closed, so this is JSON that breaks off. The parser's complaint must
    // still fit in one line.
    Ran badjson = runprogram({PLOT_BIN, "-o", out}, "{\"format\": \"fluidline-report\"");
    EXPECT_EQ(badjson.status, 2);
    EXPECT_TRUE(oneline(badjson.err)) << badjson.err;
    // This is valid JSON without the format field, so the refusal concerns what the document is
    // and not its syntax.
    Ran otherjson = runprogram({PLOT_BIN, "-o", out}, "{\"a\": 1}");
    EXPECT_EQ(otherjson.status, 2);
    EXPECT_EQ(otherjson.err.rfind("fluidline-plot: JSON: not the JSON of fluidline-report", 0), 0u)
        << otherjson.err;
    // The JSON of an earlier fluidline-report, whose tables were nested, is named as such.
    Ran oldjson =
        runprogram({PLOT_BIN, "-o", out},
                   "{\"format\": \"fluidline-report\", \"version\": 1, \"parameters\": {}}");
    EXPECT_EQ(oldjson.status, 2);
    EXPECT_EQ(oldjson.err, "fluidline-plot: JSON: not version 2 of fluidline-report's JSON: write "
                           "it again with this fluidline-report\n");
    // From here on the input is a good report, so a status of 2 can come from the arguments alone.
    // In 12x800 the width is under 100, and 800 has no height.
    std::string sample = simulate(slurp(EXAMPLES_DIR "/sample.txt"));
    EXPECT_EQ(runprogram({PLOT_BIN}, sample).status, 2);                          // no -o
    EXPECT_EQ(runprogram({PLOT_BIN, "-o", dir.file("p.pdf")}, sample).status, 2); // no such format
    EXPECT_EQ(runprogram({PLOT_BIN, "-o", out, "--size", "12x800"}, sample).status, 2);
    EXPECT_EQ(runprogram({PLOT_BIN, "-o", out, "--size", "800"}, sample).status, 2);
    EXPECT_EQ(runprogram({PLOT_BIN, "-o", out, "--bars"}, sample).status, 2);
    EXPECT_EQ(runprogram({PLOT_BIN, "--help"}).status, 0);
    EXPECT_EQ(runprogram({PLOT_BIN, "-h"}).out, runprogram({PLOT_BIN, "--help"}).out);
    EXPECT_EQ(runprogram({PLOT_BIN, "-h"}).out.rfind("usage: fluidline-plot", 0), 0u);
    EXPECT_EQ(runprogram({PLOT_BIN, "--version"}).out.rfind("fluidline-plot ", 0), 0u);
    EXPECT_FALSE(std::ifstream(out).good()); // nothing written for refused input
}
