// Judging a run's outcome and writing the results table.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "columns.h"
#include "csv.h"
#include "support.h"
#include "table.h"

namespace {

// The static makes the program run once per test process, on the first call; later calls return
// copies of the same text.
std::string realreport() {
    static const std::string text =
        runprogram({FLUIDLINE_BIN}, slurp(TESTDATA_DIR "/short.txt")).out;
    return text;
}

TEST(Judge, TellsWhyARunFailed) {
    const std::string good = realreport();
    ASSERT_FALSE(good.empty());
    // Half a report stands for a run stopped while writing: it has a beginning but cannot be read
    // as a whole.
    const std::string cut = good.substr(0, good.size() / 2);
    struct Case {
        const char *what;
        // The three values are whether the ending is known, whether a signal caused it, and the
        // status or signal number. An empty {} is a run gathered from files, whose messages then
        // carry no "exit status" prefix.
        sweep::Exit ex;
        std::string out, err;
        bool ok;
        std::string message; // exact, or the start when it ends in "..."
    } cases[] = {
        {"a whole report, status 0", {true, false, 0}, good, "", true, ""},
        {"a whole report gathered from files", {}, good, "fluidline: warning: slow", true, ""},
        {"a consistency failure",
         {true, false, 1},
         "level of buffer 1 is -3: infeasible",
         "",
         false,
         "exit status 1: level of buffer 1 is -3: infeasible"},
        {"a consistency failure gathered from files",
         {},
         "Event in buffer 1 while vnet[1] = 0: impossible",
         "",
         false,
         "Event in buffer 1 while vnet[1] = 0: impossible"},
        {"an input refusal",
         {true, false, 2},
         "",
         "fluidline: input: machine 0: ratemax: 0 is not a finite number > 0\n",
         false,
         "exit status 2: fluidline: input: machine 0: ratemax: 0 is not a finite number > 0"},
        {"killed halfway",
         {true, true, 9},
         cut,
         "",
         false,
         "killed by signal 9 (SIGKILL): unreadable report: line ..."},
        {"a truncated report with status 0",
         {true, false, 0},
         cut,
         "",
         false,
         "unreadable report: line ..."},
        {"a whole report but a write error",
         {true, false, 3},
         good,
         "fluidline: write error: No space left on device\n",
         false,
         "exit status 3: fluidline: write error: No space left on device"},
        {"nothing at all", {}, "", "", false, "no report"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sweep::Outcome o = sweep::judge(c.ex, c.out, c.err);
        EXPECT_EQ(o.ok, c.ok);
        // The line number in an unreadable report's message depends on where the cut falls, so
        // only the text before "..." is compared; rfind from position 0 matches at the start
        // alone.
        if (c.message.size() > 3 && c.message.substr(c.message.size() - 3) == "...")
            EXPECT_EQ(o.message.rfind(c.message.substr(0, c.message.size() - 3), 0), 0u)
                << o.message;
        else
            EXPECT_EQ(o.message, c.message);
        // The report is looked into only after a success; the failing cases promise nothing about
        // its contents.
        if (o.ok) {
            EXPECT_EQ(o.rep.length, 1);
            EXPECT_TRUE(o.rep.distributions.empty());
        }
    }
}

// A made-up summary of a one-buffer line over four runs, with every figure's mean set to x.
report::Report summary(double x) {
    // The vectors must fit a length of 1: one entry per buffer and two per machine figure. Machine
    // 0 gets a NAN spread on purpose, to show how the table writes one.
    report::Report r;
    r.length = 1;
    r.nrrun = 4;
    r.throughput = {x, 0.5};
    r.meancontent = {{x, 0.25}};
    r.stdvcontent = {{x, 0}};
    r.meanflowtime = x;
    r.fractionmaxrate = {{x, 1}, {x, 2}};
    r.meandurationmaxrate = {{x, NAN}, {x, 3}};
    return r;
}

// The values go in the order of the paths that table() passes: the capacity, then the seed.
sweep::Row row(long point, std::vector<std::string> values, double x) {
    sweep::Row r;
    r.point = point;
    r.values = std::move(values);
    r.outcome.ok = true;
    r.outcome.rep = summary(x);
    return r;
}

// Runs the writer into memory and returns its text. The parameter maxlength sets how many buffers
// get columns, whatever the rows hold, and seedcolumn is the index of the seed among the paths, or
// -1 for no pooling.
std::string table(const std::vector<sweep::Row> &rows, int maxlength, int seedcolumn) {
    char *buf = nullptr;
    size_t size = 0;
    // The buffer and its size are dependable only after a flush or close, so fclose comes before
    // the string is made; the buffer is then the caller's to free.
    std::FILE *f = open_memstream(&buf, &size);
    // EXPECT is needed here because ASSERT returns without a value, which a function returning a
    // string cannot do.
    EXPECT_TRUE(sweep::writetable(f, {"buffer[1].capacity", "seed"}, rows, maxlength, seedcolumn));
    std::fclose(f);
    std::string s(buf, size);
    std::free(buf);
    return s;
}

// Messages stay text: printable UTF-8 kept, everything else written as \xNN and counted,
// and a long message cut at 300 bytes, never inside a character.
TEST(Judge, MessagesAreKeptAsText) {
    const std::string a300(300, 'a');
    // The literal is split before "del" because a hex escape takes every hex digit that follows,
    // and would swallow "de". The count is of bytes, not characters: 2 for the overlong form, 3
    // for the surrogate and 2 for the cut sequence make 7. In the last case 299 letters and a
    // two-byte character come to 301 bytes, so the whole character goes.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text, caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
         "plain text, caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"tab\tbell\x07"
         "del\x7f",
         "tab\\x09bell\\x07del\\x7f [3 bytes not text, written as \\xNN]"},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80, cut \xe2\x82",
         "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80, cut \\xe2\\x82 [7 bytes not text, "
         "written as \\xNN]"},
        {a300, a300},
        {a300 + "b", a300 + " ..."},
        {std::string(299, 'a') + "\xc3\xa9", std::string(299, 'a') + " ..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sweep::plaintext(c.in), c.out);
    }
}

TEST(Table, RunRowsCarryEveryFigureWithItsInterval) {
    sweep::Row failed;
    failed.point = 3;
    failed.values = {"10", "1"};
    // The quotes and the comma force the writer to quote the field, and reading it back must give
    // the same message.
    failed.outcome.message = "exit status 1: a \"quoted\", comma";
    // A maxlength of 2 is more than the rows' one buffer, so the columns for the second buffer and
    // third machine exist but stay blank. With -1 for the seed column no seeds rows follow the
    // three runs.
    Table t = readtable(table({row(1, {"5", "1"}, 1), row(2, {"5", "2"}, 3), failed}, 2, -1));
    for (size_t w : t.widths)
        EXPECT_EQ(w, t.header.size());
    ASSERT_EQ(t.rows.size(), 3u);
    // Two buffers and three machines for the longest line: 3 + 3*4 + 1 + 3*6 figure columns.
    EXPECT_EQ(t.header.size(), 2 + 2 + 2 + 3 + 3 * 4 + 1 + 3 * 6 + 1);
    // Row 1 is point 2, made with x = 3, so every mean in it reads 3.
    const auto &r = t.rows[1];
    EXPECT_EQ(r.at("kind"), "run");
    EXPECT_EQ(r.at("point"), "2");
    EXPECT_EQ(r.at("seed"), "2");
    EXPECT_EQ(r.at("status"), "ok");
    EXPECT_EQ(r.at("throughput.mean"), "3");
    EXPECT_EQ(r.at("throughput.stdev"), "0.5");
    // t(0.975, 3) * 0.5 / sqrt(3) = 0.91869311551869959 (t(0.975, 3) = 3.182446305284263), to
    // the 6 digits of the spread it comes from.
    EXPECT_EQ(r.at("throughput.ci95"), "0.918693");
    EXPECT_EQ(r.at("meancontent[1].mean"), "3");
    EXPECT_EQ(r.at("stdvcontent[1].ci95"), "0");
    EXPECT_EQ(r.at("meanflowtime"), "3");
    // A spread that is not a number is written as "nan" and makes the interval "nan" too, whereas
    // a blank cell means the line has no such figure.
    EXPECT_EQ(r.at("meandurationmaxrate[0].stdev"), "nan");
    EXPECT_EQ(r.at("meandurationmaxrate[0].ci95"), "nan");
    EXPECT_EQ(r.at("meandurationmaxrate[1].stdev"), "3");
    EXPECT_EQ(r.at("meancontent[2].mean"), "");     // the line has one buffer
    EXPECT_EQ(r.at("fractionmaxrate[2].mean"), ""); // and two machines
    const auto &f = t.rows[2];
    // A failed run keeps its row, with blank figures and the reason in the message column.
    EXPECT_EQ(f.at("status"), "failed");
    EXPECT_EQ(f.at("throughput.mean"), "");
    EXPECT_EQ(f.at("meanflowtime"), "");
    EXPECT_EQ(f.at("message"), "exit status 1: a \"quoted\", comma");
}

TEST(Table, SeedRowsCombineTheReplications) {
    sweep::Row failed;
    failed.point = 4;
    failed.values = {"10", "2"};
    failed.outcome.message = "exit status 1: x";
    // With the seed at index 1, rows that agree in the other value are pooled: points 1 and 2 at
    // capacity 5, points 3 and 4 at capacity 10. Four run rows come first, then the two seeds
    // rows.
    Table t = readtable(table(
        {row(1, {"5", "1"}, 1), row(2, {"5", "2"}, 3), row(3, {"10", "1"}, 7), failed}, 1, 1));
    ASSERT_EQ(t.rows.size(), 6u);
    const auto &g = t.rows[4];
    EXPECT_EQ(g.at("kind"), "seeds");
    // Point and seed differ within the group, so a seeds row leaves them blank.
    EXPECT_EQ(g.at("point"), "");
    EXPECT_EQ(g.at("buffer[1].capacity"), "5");
    EXPECT_EQ(g.at("seed"), "");
    EXPECT_EQ(g.at("status"), "ok");
    EXPECT_EQ(g.at("nseeds"), "2");
    EXPECT_EQ(g.at("throughput.mean"), "2");
    // sqrt(2), and t(0.975, 1) * sqrt(2) / sqrt(2), t(0.975, 1) = tan(0.475 pi) =
    // 12.706204736174707: spreads to 6 digits.
    EXPECT_EQ(g.at("throughput.stdev"), "1.41421");
    // Here the spread is divided by the root of the number of seeds, 2, while a run's own interval
    // above divides by the root of one less than its number of runs, 4 - 1 = 3.
    EXPECT_EQ(g.at("throughput.ci95"), "12.7062");
    EXPECT_EQ(g.at("meanflowtime"), "2");
    // Only point 3 succeeded at capacity 10. Its value 7 still gives a mean, but one replication
    // has no spread or interval, so those cells are blank, and the group counts as failed although
    // it has figures.
    const auto &h = t.rows[5];
    EXPECT_EQ(h.at("buffer[1].capacity"), "10");
    EXPECT_EQ(h.at("status"), "failed");
    EXPECT_EQ(h.at("nseeds"), "1");
    EXPECT_EQ(h.at("throughput.mean"), "7");
    EXPECT_EQ(h.at("throughput.stdev"), "");
    EXPECT_EQ(h.at("throughput.ci95"), "");
    EXPECT_EQ(h.at("message"), "1 of 2 replications failed");
}

// A pooled mean is written without the noise of its binary sum, and keeps the digits the mean
// of 6-digit figures has.
TEST(Table, SeedRowsMeansAreWithoutNoise) {
    const struct {
        std::vector<double> means;
        std::string want;
    } cases[] = {
        {{0.1, 0.2}, "0.15"},                             // 0.15000000000000002 summed
        {{1.06059, 1.0606, 1.06059}, "1.06059333333333"}, // 15 digits
        {{1.07461, 1.07512, 1.06981}, "1.07318"},
    };
    for (const auto &c : cases) {
        std::vector<sweep::Row> rows;
        // The seeds differ and the capacity is shared, so the runs form one group, whose seeds row
        // is the last of the table.
        for (size_t k = 0; k < c.means.size(); k++)
            rows.push_back(row(long(k + 1), {"5", std::to_string(k + 1)}, c.means[k]));
        Table t = readtable(table(rows, 1, 1));
        const auto &g = t.rows.back();
        ASSERT_EQ(g.at("kind"), "seeds");
        EXPECT_EQ(g.at("throughput.mean"), c.want);
        // The same numbers went into the flow time, which has a single column and must be rounded
        // alike.
        EXPECT_EQ(g.at("meanflowtime"), c.want);
    }
}

} // namespace

// What the writer puts in a header, a reader takes apart (columns.h): the paths, then every
// figure in the writer's order, one with a spread found at its mean with its ci95 column, one
// without (meanflowtime, the exact and approximate figures, bottleneck, the exact and
// approximate messages) at its one column.
TEST(Table, ReadersFindTheColumnsTheWriterWrites) {
    const std::vector<std::string> paths = {"buffer[1].capacity", "machine[*].q", "seed"};
    for (bool exact : {false, true})
        for (bool states : {false, true}) {
            SCOPED_TRACE(std::string(exact ? "exact " : "") + (states ? "states" : ""));
            char *buf = nullptr;
            size_t size = 0;
            std::FILE *f = open_memstream(&buf, &size);
            // No rows are passed, so the output is the header alone, and its columns have to
            // follow from the paths, the length and the two flags.
            EXPECT_TRUE(sweep::writetable(f, paths, {}, 2, -1, exact, states));
            std::fclose(f);
            std::string csv(buf, size);
            std::free(buf);
            common::CsvTable t;
            common::CsvError e;
            // The writer's text goes through the CSV reader first, because readheader takes
            // separate fields.
            ASSERT_TRUE(common::readcsv(csv, t, e)) << common::csverror(e);
            ASSERT_EQ(t.rows.size(), 1u);
            const std::vector<std::string> &head = t.rows[0];
            sweep::TableHeader h;
            ASSERT_TRUE(sweep::readheader(head, h));
            EXPECT_EQ(h.parameters, paths);
            EXPECT_EQ(head[h.status], "status");
            // The expected list is built in the writer's order: the simulated figures, the
            // bottleneck, the exact columns, then the approximate ones. A change of order in the
            // writer has to be made here too.
            std::vector<std::string> want = sweep::figurenames(2, states);
            if (states)
                want.push_back("bottleneck");
            if (exact) {
                want.insert(want.end(), sweep::exactcolumns().begin(), sweep::exactcolumns().end());
                want.push_back("exact.message");
                // The longest line has three machines: the approximation's figures too.
                for (const char *a :
                     {"approx.throughput", "approx.meancontent[1]", "approx.meancontent[2]",
                      "approx.residual", "approx.flagged", "approx.message"})
                    want.push_back(a);
            }
            // The sizes must agree before the loop, which indexes both lists with the same k.
            ASSERT_EQ(h.figures.size(), want.size());
            size_t withspread = sweep::figurenames(2, states).size();
            for (size_t k = 0; k < want.size(); k++) {
                const sweep::FigureColumn &fc = h.figures[k];
                SCOPED_TRACE(want[k]);
                EXPECT_EQ(fc.name, want[k]);
                // Only names from figurenames can have a spread, and meanflowtime is the exception
                // among them; everything appended after them has one column.
                bool spread = k < withspread && want[k] != "meanflowtime";
                EXPECT_EQ(fc.spread, spread);
                EXPECT_EQ(head[fc.column], spread ? want[k] + ".mean" : want[k]);
                if (spread) {
                    // -1 marks a figure without an interval, so this is asserted before ci95 is
                    // used as an index.
                    ASSERT_GE(fc.ci95, 0);
                    EXPECT_EQ(head[fc.ci95], want[k] + ".ci95");
                    // TableHeader is not asked for the stdev column: it is expected directly after
                    // the mean, and this check holds the writer to that.
                    EXPECT_EQ(head[fc.column + 1], want[k] + ".stdev");
                } else {
                    EXPECT_EQ(fc.ci95, -1);
                }
            }
            EXPECT_EQ(head.back(), "message");
        }
    // Not a table's header: what a reader refuses.
    const std::vector<std::vector<std::string>> refused = {
        {"kind", "point"}, {"point", "kind", "status"}, {"kind", "point", "a", "b"}, {}};
    // In turn these lack a status column, have kind and point swapped, run on through parameters
    // without reaching a status, and are empty.
    for (const std::vector<std::string> &head : refused) {
        sweep::TableHeader h;
        EXPECT_FALSE(sweep::readheader(head, h));
    }
}
