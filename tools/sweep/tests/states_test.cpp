// fluidline-sweep --states: each row carries its point's state split as fluidline --states
// gives it for that point alone, a seeds row the split pooled over its replications and the
// bottleneck they agree on; without --states the table is as it was.

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/linestate.h"
#include "statesparse.h"
#include "support.h"
#include "sweep.h"

namespace {

const std::string shortbase = TESTDATA_DIR "/short.txt";

// std::to_chars without a precision writes the shortest digits that read back as the same double,
// such as 0.1 for 0.1. Cells compared with this text must therefore hold the value exactly, not a
// rounded form. No double's shortest form fills 64 characters, so ec goes unread.
std::string shortest(double x) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, end);
}

} // namespace

TEST(SweepStates, ColumnsAreTheSplitOfEachPointsDirectRun) {
    TempDir tmp;
    std::string table = tmp.path + "/t.csv";
    // Two capacities by three seeds make six run rows, the capacity changing slowest, and
    // --group-seeds adds one seeds row per capacity: eight in all.
    Ran r = runprogram({SWEEP_BIN, shortbase, "--set", "buffer[1].capacity=0,20", "--set",
                        "seed=1..3", "--group-seeds", "--states", "-j", "3", "-o", table});
    ASSERT_EQ(r.status, 0) << r.err;
    Table t = readtable(slurp(table));
    ASSERT_EQ(t.rows.size(), 8u);
    std::vector<std::vector<double>> starved(2); // per capacity: machine 1 starved, per seed
    std::vector<std::vector<std::string>> named(2);
    for (size_t k = 0; k < 6; k++) {
        const auto &row = t.rows[k];
        SCOPED_TRACE("row " + std::to_string(k + 1));
        std::string err, text;
        // The base is read afresh into the global line on each pass, so the capacity and seed set
        // below are the only changes to it.
        ASSERT_TRUE(sweep::readtext(slurp(shortbase), err)) << err;
        // Row k=4, for example, gets capacity 20 and seed 4 % 3 + 1 = 2, the order in which the
        // sweep lists its points.
        line.K[1] = k < 3 ? 0 : 20;
        line.seed = static_cast<int>(k % 3 + 1);
        ASSERT_TRUE(sweep::writetext(text));
        Ran direct = runprogram({FLUIDLINE_BIN, "--states", tmp.path + "/s.json"}, text);
        ASSERT_EQ(direct.status, 0) << direct.err;
        report::Split s;
        ASSERT_TRUE(report::parsesplit(slurp(tmp.path + "/s.json"), s, err)) << err;
        // Machines are numbered from 0 in the columns, and their parts are checked from 1 on,
        // leaving out part 0.
        for (size_t i = 0; i < s.machines.size(); i++)
            for (int p = 1; p < report::SPLIT_MACHINE; p++) {
                std::string col = std::string("fraction") + report::splitmachine[p] + "[" +
                                  std::to_string(i) + "]";
                EXPECT_EQ(row.at(col + ".mean"), shortest(s.machines[i][p].mean)) << col;
                EXPECT_EQ(row.at(col + ".stdev"), shortest(s.machines[i][p].stdev)) << col;
            }
        // Buffers are numbered from 1, so entry j = 0 of the split is matched with the columns
        // ending in [1].
        for (size_t j = 0; j < s.buffers.size(); j++)
            for (int p = 0; p < report::SPLIT_BUFFER; p++) {
                std::string col = std::string("fraction") + report::splitbuffer[p] + "[" +
                                  std::to_string(j + 1) + "]";
                EXPECT_EQ(row.at(col + ".mean"), shortest(s.buffers[j][p].mean)) << col;
            }
        std::string b = s.bottleneck ? std::to_string(*s.bottleneck) : "none";
        EXPECT_EQ(row.at("bottleneck"), b);
        // Part 3 must stay the starved one, because its mean is compared with fractionstarved[1]
        // below.
        starved[k / 3].push_back(s.machines[1][3].mean);
        named[k / 3].push_back(b);
    }
    for (size_t g = 0; g < 2; g++) {
        const auto &row = t.rows[6 + g];
        SCOPED_TRACE("seeds row " + std::to_string(g + 1));
        EXPECT_EQ(row.at("kind"), "seeds");
        // The sum here and the table's pooled mean may round differently in the last bits, hence
        // the tolerance instead of equal text.
        double mean = (starved[g][0] + starved[g][1] + starved[g][2]) / 3;
        EXPECT_NEAR(std::stod(row.at("fractionstarved[1].mean")), mean, 1e-15);
        // One differing seed is enough for "none": bottlenecks 1, 1 and 0 do not agree.
        bool agree = named[g][0] == named[g][1] && named[g][1] == named[g][2];
        EXPECT_EQ(row.at("bottleneck"), agree ? named[g][0] : "none");
    }
    // Without --states, the same sweep's table has none of these columns.
    Ran plain = runprogram({SWEEP_BIN, shortbase, "--set", "buffer[1].capacity=0,20", "--set",
                            "seed=1..3", "--group-seeds", "-j", "3"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    Table p = readtable(plain.out);
    // The difference is 40 columns: mean, stdev and ci95 for five parts of two machines (30) and
    // three parts of one buffer (9), plus the bottleneck.
    EXPECT_EQ(p.header.size() + 3 * 5 * 2 + 3 * 3 + 1, t.header.size());
    for (size_t k = 0; k < p.rows.size(); k++)
        for (const std::string &h : p.header)
            EXPECT_EQ(p.rows[k].at(h), t.rows[k].at(h)) << h;
}

// The option is tried both before --emit and after --collect, so the refusal must not depend on
// argument order.
TEST(SweepStates, GoesWithLocalRunsOnly) {
    TempDir tmp;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{SWEEP_BIN, shortbase, "--states", "--emit", tmp.path + "/e"},
          std::vector<std::string>{SWEEP_BIN, "--collect", tmp.path, "--states"}}) {
        Ran r = runprogram(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "fluidline-sweep: --states goes with runs on this machine, not with "
                         "--emit or --collect; see fluidline-sweep --help\n");
    }
}
