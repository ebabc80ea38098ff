// The report reader on real reports (fluidline run on the examples and on descriptions made
// here) and on incomplete ones.

#include <cmath>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "reportparse.h"
#include "support.h"

using report::ParseError;
using report::parsenumber;
using report::parsereport;
using report::Report;
using namespace reporttest;

namespace {

// getline drops the line ends and keeps empty lines as empty strings, so l[i] is line i + 1 of the
// text. A final newline adds no extra entry, which the line count in checkagainsttext relies on.
std::vector<std::string> splitlines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// The last blank-separated word of a line.
std::string lastword(const std::string &l) { return l.substr(l.find_last_of(' ') + 1); }

// This uses the reader's own parsenumber, so the values can be compared for exact equality. What
// is independent in checkagainsttext is where each number is looked for.
double num(const std::string &s) {
    double x;
    EXPECT_TRUE(parsenumber(s, x)) << s;
    return x;
}

// Check a parsed report against its text, line by line, read independently here.
void checkagainsttext(const Report &r, const std::string &text) {
    std::vector<std::string> l = splitlines(text);
    int n = r.length;
    // The length is tested before it enters the casts to size_t below. The ASSERT macros return
    // from this function alone, which is why it returns void; they guard the indexing that
    // follows, and the calling test carries on.
    ASSERT_GE(n, 1);
    // The sum is the whole layout of a report. For n = 1 it is 1 + 18 + 1 + 2 + 4 + 1 + 1 + 2 + 1
    // + 4 + 101 = 136 lines, and for n = 3 it is 368. A line added to the report's format has to
    // be added here and in s and h.
    ASSERT_EQ(l.size(), static_cast<size_t>(1 + 9 * (n + 1) + 1 + 2 * n + 4 + 1 + 1 + 2 * n + 1 +
                                            2 * (n + 1) + 101 * n));
    EXPECT_EQ(l[0], "length     " + std::to_string(n));
    ASSERT_EQ(r.machines.size(), static_cast<size_t>(n + 1));
    ASSERT_EQ(r.buffers.size(), static_cast<size_t>(n));
    for (int i = 0; i <= n; i++) {
        // Machines count from 0 and take nine lines each, so with i = 1 the block starts at index
        // 10 and its ratemax is at index 18. Fields from the start, the middle and the end of the
        // block are compared, which would show values shifted by a line.
        size_t b = 1 + 9 * i;
        EXPECT_EQ(r.machines[i].machine, i);
        EXPECT_EQ(r.machines[i].uptimemean, num(lastword(l[b + 2])));
        EXPECT_EQ(r.machines[i].downtimem3, num(lastword(l[b + 7])));
        EXPECT_EQ(r.machines[i].ratemax, num(lastword(l[b + 8])));
    }
    size_t s = 1 + 9 * (n + 1) + 1 + 2 * n + 4 + 1; // the throughput line
    EXPECT_EQ(l[s].rfind("throughput", 0), 0u);
    double mean, sd;
    // sscanf reads the two figures without parsenumber, so here the conversion is checked
    // independently too.
    ASSERT_EQ(std::sscanf(l[s].c_str(), "throughput %lf stdev %lf", &mean, &sd), 2);
    EXPECT_EQ(r.throughput.mean, mean);
    EXPECT_EQ(r.throughput.stdev, sd);
    ASSERT_EQ(r.meancontent.size(), static_cast<size_t>(n));
    ASSERT_EQ(r.fractionmaxrate.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(r.meanflowtime, num(lastword(l[s + 1 + 2 * n])));
    ASSERT_EQ(r.distributions.size(), static_cast<size_t>(n));
    // The first distribution's heading is at index 35 for n = 1 and 65 for n = 3. Each
    // distribution takes 101 lines, its heading and 100 bins, so for n = 3 the second starts at
    // 166.
    size_t h = s + 2 + 2 * n + 2 * (n + 1);
    for (int j = 0; j < n; j++) {
        const report::Distribution &d = r.distributions[j];
        EXPECT_EQ(l[h + 101 * j], "buffer " + std::to_string(j + 1) + " content distribution");
        // The text gives the lower edge of each of the 100 bins. The 101st edge has no line of its
        // own and is compared with the buffer's capacity after the loop.
        ASSERT_EQ(d.edges.size(), 101u);
        ASSERT_EQ(d.fractions.size(), 100u);
        double sum = 0;
        for (int k = 0; k < 100; k++) {
            const std::string &line = l[h + 101 * j + 1 + k];
            EXPECT_EQ(d.fractions[k], num(lastword(line)));
            EXPECT_EQ(d.edges[k], num(line.substr(0, line.find(','))));
            sum += d.fractions[k];
        }
        // The fractions are printed to 6 digits, so each is off by at most 5e-7 and a hundred of
        // them by at most 5e-5, which the tolerance of 1e-4 covers.
        EXPECT_NEAR(sum, 1, 1e-4);
        EXPECT_EQ(d.edges[100], r.buffers[j].capacity);
    }
}

// The function returns a value, so it cannot use ASSERT_TRUE, which needs a void function. After a
// failed parse the test is marked as failed but goes on with r as the reader left it.
Report parseok(const std::string &text) {
    Report r;
    ParseError err;
    EXPECT_TRUE(parsereport(text, r, err)) << report::formaterror(err);
    return r;
}

} // namespace

TEST(ParseNumber, ReadsWhatPercentGPrints) {
    double x = 0;
    EXPECT_TRUE(parsenumber("1.07461", x));
    EXPECT_EQ(x, 1.07461);
    EXPECT_TRUE(parsenumber("1.5e+07", x));
    EXPECT_EQ(x, 1.5e7);
    EXPECT_TRUE(parsenumber("-2.5e-05", x));
    EXPECT_EQ(x, -2.5e-5);
    EXPECT_TRUE(parsenumber("0", x));
    EXPECT_EQ(x, 0);
    EXPECT_TRUE(parsenumber("nan", x));
    EXPECT_TRUE(std::isnan(x));
    EXPECT_TRUE(parsenumber("-nan", x));
    EXPECT_TRUE(std::isnan(x));
    EXPECT_TRUE(parsenumber("inf", x));
    EXPECT_EQ(x, INFINITY);
    EXPECT_TRUE(parsenumber("-inf", x));
    EXPECT_EQ(x, -INFINITY);
    x = 7;
    // A number has to be the whole string: "1.07x61" and "12a" start well and are still refused.
    // "0x10" and "nan(1)" are forms that strtod accepts, so a reader that merely called it would
    // fail here.
    for (const char *bad : {"", "-", "1.07x61", "1e", "e5", "1,5", "0x10", "nan(1)", "infinit",
                            "1.2.3", "--1", "+-1", "1 2", "12a"}) {
        // The 7 is set anew for each string, as a mark that a refused string must leave the
        // caller's variable untouched.
        x = 7;
        EXPECT_FALSE(parsenumber(bad, x)) << bad;
        EXPECT_EQ(x, 7) << bad;
    }
}

TEST(ParseReport, SampleMatchesItsDescriptionAndText) {
    std::string text = simulate(slurp(EXAMPLES_DIR "/sample.txt"));
    Report r = parseok(text);
    checkagainsttext(r, text);
    // The echo holds the sample description's values.
    EXPECT_EQ(r.length, 1);
    // These values are those of examples/sample.txt, so an edit to that file has to be repeated
    // here.
    EXPECT_EQ(r.machines[0].ratemax, 1.5);
    EXPECT_EQ(r.machines[1].ratemax, 1.2);
    EXPECT_EQ(r.machines[1].uptimem3, 1.5e7);
    EXPECT_EQ(r.buffers[0].buffer, 1);
    EXPECT_EQ(r.buffers[0].capacity, 25);
    EXPECT_EQ(r.seed, 17);
    EXPECT_EQ(r.runlength, 5e5);
    EXPECT_EQ(r.nrrun, 10);
    // The capacity of 25 over 100 bins gives steps of 0.25, which binary floating point holds
    // exactly, so the edges can be compared without a tolerance.
    for (int k = 0; k < 100; k++)
        EXPECT_EQ(r.distributions[0].edges[k], k * 0.25);
}

TEST(ParseReport, EveryExampleAndMadeUpLine) {
    std::vector<std::string> descriptions;
    for (const std::string &e : examples())
        descriptions.push_back(slurp(e));
    // This is checked before the made-up lines are added, since afterwards the list could not be
    // empty even if no example were found.
    ASSERT_FALSE(descriptions.empty());
    for (const char *name : {"three", "onerun", "nan"})
        descriptions.push_back(description(name));
    for (const std::string &d : descriptions) {
        std::string text = simulate(d);
        SCOPED_TRACE(text.substr(0, 40));
        checkagainsttext(parseok(text), text);
    }
}

TEST(ParseReport, ThreeBuffers) {
    Report r = parseok(simulate(description("three")));
    EXPECT_EQ(r.length, 3);
    // The vectors count from 0, so index 2 is buffer 3. Its capacity of 50 makes bins 0.5 wide,
    // while buffer 2 ends at 10: the edges must follow each buffer's own capacity.
    EXPECT_EQ(r.buffers[2].capacity, 50);
    EXPECT_EQ(r.distributions[1].edges[100], 10);
    EXPECT_EQ(r.distributions[2].edges[1], 0.5);
    EXPECT_EQ(r.nrrun, 5);
}

TEST(ParseReport, NotANumberFiguresComeBackAsNan) {
    Report r = parseok(simulate(description("nan")));
    // Machine 1 is starved throughout: no period at maximum rate, so 0/0 in every run.
    EXPECT_EQ(r.fractionmaxrate[1].mean, 0);
    EXPECT_TRUE(std::isnan(r.meandurationmaxrate[1].mean));
    EXPECT_TRUE(std::isnan(r.meandurationmaxrate[1].stdev));
    // Machine 0 of the same report has a finite figure, so the reader does not spread one nan to
    // its neighbours.
    EXPECT_TRUE(std::isfinite(r.meandurationmaxrate[0].mean));

    // The stored report also holds infinities of both signs, in a mean and in a standard
    // deviation.
    Report h = parseok(slurp(TESTDATA_DIR "/nonfinite.txt"));
    EXPECT_EQ(h.meanflowtime, INFINITY);
    EXPECT_EQ(h.fractionmaxrate[0].stdev, -INFINITY);
    EXPECT_TRUE(std::isnan(h.meandurationmaxrate[0].mean));
    EXPECT_TRUE(std::isnan(h.meandurationmaxrate[1].stdev));
}

TEST(ParseReport, CrLfLineEndsAndTrailingEmptyLinesAreAccepted) {
    std::string text = simulate(slurp(EXAMPLES_DIR "/sample.txt"));
    Report a = parseok(text);
    Report b = parseok(slurp(TESTDATA_DIR "/crlf.txt"));
    EXPECT_EQ(b.length, 1);
    EXPECT_EQ(b.distributions[0].fractions.size(), 100u);
    // The text already ends with a newline, so this adds two empty lines, which unlike other
    // trailing text are ignored.
    Report c = parseok(text + "\n\n");
    EXPECT_EQ(c.throughput.mean, a.throughput.mean);
}

// Hand-made bad reports under tests/data/: each is refused at its line, saying what.
TEST(ParseReport, RefusesTheBadReports) {
    struct {
        const char *file;
        int line;
        const char *what;
    } bad[] = {
        {"empty.txt", 1, "the report ends here, before \"length <integer>\": it is truncated"},
        {"infeasible.txt", 1,
         "fluidline stopped with a consistency failure instead of writing a report: "
         "\"level of buffer 2 is 1e+06: infeasible\""},
        {"notpossible.txt", 1, "consistency failure"},
        {"summary-cut.txt", 32,
         "the report ends here, before \"fraction of time machine 0 produces at max rate is "
         "<number> stdev <number>\": it is truncated"},
        {"no-distribution.txt", 36, "before \"buffer 1 content distribution\""},
        {"cut-in-line.txt", 61, "the last line has no line end: the report is truncated"},
        {"no-final-newline.txt", 136, "the last line has no line end: the report is truncated"},
        {"garbled-number.txt", 28, "garbled number \"1.07x61\" in \"throughput <number> stdev"},
        {"wrong-index.txt", 12, "expected \"machine 1\", found \"machine      3\""},
        {"bad-edge.txt", 50,
         "bin 13 of buffer 1 has the lower edge 2.75, but the capacity 25 "
         "puts it at 3.25"},
        {"bad-sum.txt", 36, "the fractions of buffer 1 add up to 0.9"},
        {"negative-fraction.txt", 70, "bin 33 of buffer 1 has the fraction -0.00218182"},
        {"trailing-text.txt", 137, "unexpected text after the last content distribution"},
    };
    for (auto b : bad) {
        SCOPED_TRACE(b.file);
        Report r;
        ParseError err;
        std::string text = slurp(std::string(TESTDATA_DIR "/") + b.file);
        ASSERT_FALSE(parsereport(text, r, err));
        EXPECT_EQ(err.line, b.line) << err.what;
        EXPECT_NE(err.what.find(b.what), std::string::npos) << err.what;
        // The programs print this message as their one-line refusal, so it must not contain a line
        // end itself, even when it quotes the input.
        EXPECT_EQ(err.what.find('\n'), std::string::npos);
        EXPECT_EQ(report::formaterror(err), "line " + std::to_string(b.line) + ": " + err.what);
    }
}

// Every proper prefix of a real report is refused, and as truncated.
TEST(ParseReport, EveryTruncationIsRefused) {
    std::string text = simulate(description("three"));
    // The longest prefix lacks nothing but the final newline. A cut inside a number can leave
    // another valid number, such as 1.07 from 1.07461, so the reader has to insist on the line end
    // to notice it.
    for (size_t n = 0; n < text.size(); n++) {
        Report r;
        ParseError err;
        ASSERT_FALSE(parsereport(text.substr(0, n), r, err)) << "prefix of " << n;
        ASSERT_NE(err.what.find("truncated"), std::string::npos) << n << ": " << err.what;
    }
}

// Garbling any one number of a real report, or dropping or doubling any line, is refused at
// that line (or, for a dropped line, at the one that took its place).
TEST(ParseReport, EveryGarbledNumberAndMissingLineIsRefused) {
    std::string text = simulate(description("three"));
    std::vector<std::string> l = splitlines(text);
    // A newline is put after each line, the last included, so the altered texts are never refused
    // merely for lacking a line end.
    auto join = [](const std::vector<std::string> &ls) {
        std::string s;
        for (const std::string &x : ls)
            s += x + "\n";
        return s;
    };
    for (size_t i = 0; i < l.size(); i++) {
        size_t d = l[i].find_last_of("0123456789");
        if (d != std::string::npos) {
            std::vector<std::string> g = l;
            // The x goes in before the last digit, so 1.07461 becomes 1.0746x1: the number starts
            // well and has to be refused for what follows. In a heading it is the index that is
            // garbled.
            g[i] = g[i].substr(0, d) + "x" + g[i].substr(d);
            Report r;
            ParseError err;
            ASSERT_FALSE(parsereport(join(g), r, err)) << g[i];
            EXPECT_EQ(err.line, static_cast<int>(i + 1)) << g[i] << ": " << err.what;
        }
        std::vector<std::string> m = l;
        m.erase(m.begin() + static_cast<long>(i));
        Report r;
        ParseError err;
        EXPECT_FALSE(parsereport(join(m), r, err)) << "without line " << i + 1;
        std::vector<std::string> twice = l;
        // The copy goes in next to its original. For the last line this puts a surplus bin after a
        // complete report, so the reader must also check that nothing follows.
        twice.insert(twice.begin() + static_cast<long>(i), l[i]);
        EXPECT_FALSE(parsereport(join(twice), r, err)) << "line " << i + 1 << " twice";
    }
}
