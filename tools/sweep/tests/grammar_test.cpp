// The --set grammar, the cross product and the building of each point's description.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/linestate.h"
#include "support.h"
#include "sweep.h"

namespace {

// The path is the text expected after parsing, which may differ from what was typed: machine[07]
// comes back as machine[7]. The values are compared with EXPECT_EQ, so a row holds the exact
// doubles, in order.
struct Good {
    const char *arg, *path;
    std::vector<double> values;
};
// Both ends of a range count, but a step that misses the end stops before it: 5:6:0.3 gives 5,
// 5.3, 5.6 and 5.9, since 6.2 would pass 6. A range whose start equals its end gives one value,
// and ranges may be mixed with single values in one list.
const Good goods[] = {
    {"buffer[1].capacity=5,10,20", "buffer[1].capacity", {5, 10, 20}},
    {"buffer[*].capacity=5:25:5", "buffer[*].capacity", {5, 10, 15, 20, 25}},
    {"seed=1..5", "seed", {1, 2, 3, 4, 5}},
    {"seed=-2..-1,7", "seed", {-2, -1, 7}},
    // Range values are the decimals written, not the sums a + k*step (0.1+0.2 != 0.3).
    {"machine[0].ratemax=0.1:0.5:0.1", "machine[0].ratemax", {0.1, 0.2, 0.3, 0.4, 0.5}},
    {"machine[*].downtimemean=5:6:0.3", "machine[*].downtimemean", {5, 5.3, 5.6, 5.9}},
    {"machine[2].q=1,0.95:0.85:-0.05", "machine[2].q", {1, 0.95, 0.9, 0.85}},
    {"runlength=1e3:3e3:1e3", "runlength", {1000, 2000, 3000}},
    {"machine[1].uptimem3=2.5e-3:2.7e-3:1e-4", "machine[1].uptimem3", {2.5e-3, 2.6e-3, 2.7e-3}},
    {"nrrun=2:10:4", "nrrun", {2, 6, 10}},
    {"length=3", "length", {3}},
    {"machine[07].uptimesd=0x1p-2", "machine[7].uptimesd", {0.25}},
    {"buffer[2].capacity=4:4:1", "buffer[2].capacity", {4}},
};

TEST(Grammar, ParsesPathsListsAndRanges) {
    for (const Good &g : goods) {
        SCOPED_TRACE(g.arg);
        sweep::Setting s;
        std::string err;
        ASSERT_TRUE(sweep::parsesetting(g.arg, s, err)) << err;
        EXPECT_EQ(s.path.text, g.path);
        // Stops the test on a wrong count, because the loop below indexes both lists by the same
        // k.
        ASSERT_EQ(s.values.size(), g.values.size());
        for (size_t k = 0; k < s.values.size(); k++)
            EXPECT_EQ(s.values[k], g.values[k]) << "value " << k << ": " << s.values[k];
    }
}

// The help's list of paths, built from the description's fields, wrapped to a width.
TEST(Grammar, UsageListsEveryPath) {
    // The wrapping is pinned to the letter. The second line is exactly 56 characters long, so a
    // line may fill the width but not pass it.
    EXPECT_EQ(sweep::pathusage(56), "PATH: length, seed, runlength, nrrun, machine[I].FIELD,\n"
                                    "machine[*].FIELD (FIELD: uptimemean, uptimesd, uptimem3,\n"
                                    "downtimemean, downtimesd, downtimem3, ratemax, q),\n"
                                    "buffer[J].capacity, buffer[*].capacity\n");
    // Narrower: the same words, every line within the width.
    std::string narrow = sweep::pathusage(30), wide = sweep::pathusage(56);
    // Walks from newline to newline; nl - at is the length of a line without its newline, the part
    // that must fit in 30 columns.
    for (size_t at = 0, nl; (nl = narrow.find('\n', at)) != std::string::npos; at = nl + 1)
        EXPECT_LE(nl - at, 30u) << narrow.substr(at, nl - at);
    // With each newline turned back into a space, two wrappings of the same words become the same
    // string, so a lost, doubled or split word shows up as a difference.
    std::replace(narrow.begin(), narrow.end(), '\n', ' ');
    std::replace(wide.begin(), wide.end(), '\n', ' ');
    EXPECT_EQ(narrow, wide);
}

// Each refusal names the argument and the part of it at fault.
struct Bad {
    const char *arg, *says;
};
// Several rows probe the arithmetic behind the limits: 2147483648 is one more than the largest
// 32-bit signed integer, and the width of -1e308:1e308 overflows a double to infinity, yet must
// still be reported as too many values.
const Bad bads[] = {
    {"seed", "expected PATH=VALUES"},
    {"speed=1", "unknown parameter \"speed\""},
    {"capacity=5", "write buffer[J].capacity"},
    {"ratemax=5", "write machine[I].ratemax"},
    {"machine[2].speed=1", "unknown machine field \"speed\""},
    {"buffer[1].size=1", "unknown buffer field \"size\""},
    {"machine[x].ratemax=1", "the index \"x\" is not a number or *"},
    {"machine[].ratemax=1", "the index \"\" is not a number or *"},
    {"machine[2]ratemax=1", "expected machine[INDEX].FIELD"},
    {"buffer[0].capacity=1", "buffer index 0 is outside 1..99"},
    {"machine[100].q=1", "machine index 100 is outside 0..99"},
    {"buffer[1].capacity=", "an empty value"},
    {"buffer[1].capacity=5,,6", "an empty value"},
    {"buffer[1].capacity=5,", "an empty value"},
    {"buffer[1].capacity=abc", "\"abc\": not a number"},
    {"buffer[1].capacity=5:10", "a range is written a:b:step"},
    {"buffer[1].capacity=5:10:0", "the step is 0"},
    {"buffer[1].capacity=10:5:1", "the step leads away from the end"},
    {"buffer[1].capacity=0:inf:1", "three finite numbers"},
    {"buffer[1].capacity=0:1e9:1e-3", "more than 1000000 values"},
    {"seed=5..1", "the end is below the start"},
    {"seed=1.5..3", "a range a..b takes two integers"},
    {"seed=1.5", "seed takes an integer"},
    {"nrrun=1:2:0.5", "nrrun takes integers"},
    {"seed=2147483648", "outside the 32-bit signed range"},
    {"seed=2147483647..9223372036854775807", "outside the 32-bit signed range"},
    {"seed=-9223372036854775807..0", "outside the 32-bit signed range"},
    {"nrrun=0:1e300:1e299", "outside the 32-bit signed range"},
    {"buffer[1].capacity=-1e308:1e308:1", "more than 1000000 values"},
};

TEST(Grammar, RefusesBadSettingsNamingTheItem) {
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.arg);
        sweep::Setting s;
        std::string err;
        EXPECT_FALSE(sweep::parsesetting(b.arg, s, err));
        EXPECT_NE(err.find(b.says), std::string::npos) << err;
        // rfind with position 0 matches at the start only, so this checks that the message opens
        // with the whole argument as it was given.
        EXPECT_EQ(err.rfind(std::string("--set ") + b.arg, 0), 0u) << err;
    }
}

// Builds a sweep over the short line from --set arguments. The checks are EXPECT and not ASSERT
// because ASSERT returns without a value, which a function returning a Sweep can't do. countpoints
// comes last, as it needs all the settings to fill in sw.points.
sweep::Sweep make(const std::vector<std::string> &args) {
    sweep::Sweep sw;
    sw.base = slurp(TESTDATA_DIR "/short.txt");
    for (const std::string &a : args) {
        sweep::Setting s;
        std::string err;
        EXPECT_TRUE(sweep::parsesetting(a, s, err)) << err;
        sw.settings.push_back(s);
    }
    std::string err;
    EXPECT_TRUE(sweep::countpoints(sw, err)) << err;
    return sw;
}

// With three seeds, point p takes capacity number p / 3 and seed number p % 3, so p = 4 gives
// capacity 10 and seed 2.
TEST(Grammar, CrossProductVariesTheFirstSettingSlowest) {
    sweep::Sweep sw = make({"buffer[1].capacity=5,10", "seed=1..3"});
    ASSERT_EQ(sw.points, 6);
    std::vector<std::string> want = {
        "buffer[1].capacity=5, seed=1",  "buffer[1].capacity=5, seed=2",
        "buffer[1].capacity=5, seed=3",  "buffer[1].capacity=10, seed=1",
        "buffer[1].capacity=10, seed=2", "buffer[1].capacity=10, seed=3"};
    for (long p = 0; p < sw.points; p++)
        EXPECT_EQ(sweep::pointlabel(sw, p), want[static_cast<size_t>(p)]);
    // With no settings the product is still one point, the base description itself.
    EXPECT_EQ(make({}).points, 1);
}

// These faults lie between settings, so each argument parses alone and countpoints has to refuse
// them together. Paths are compared in their parsed form, which makes machine[01].q and
// machine[1].q the same. In the last case 1000 x 999 points would fit, and the third setting
// doubles them to 1998000.
TEST(Grammar, RefusesARepeatedPathAndTooManyPoints) {
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {{{"seed=1", "seed=2"}, "--set seed: set twice"},
                 {{"machine[01].q=1", "machine[1].q=2"}, "--set machine[1].q: set twice"},
                 {{"seed=1..1000", "nrrun=1..999", "runlength=1,2"}, "more than 1000000 points"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        sweep::Sweep sw;
        for (const std::string &a : c.args) {
            sweep::Setting s;
            std::string err;
            ASSERT_TRUE(sweep::parsesetting(a, s, err)) << err;
            sw.settings.push_back(s);
        }
        std::string err;
        EXPECT_FALSE(sweep::countpoints(sw, err));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

TEST(Points, SettingsChangeTheNamedParametersOnly) {
    sweep::Sweep base = make({});
    std::string text, err;
    ASSERT_TRUE(sweep::makepoint(base, 0, text, err)) << err;
    // makepoint leaves its result in the shared line, so the base's figures are copied out before
    // the next call overwrites them.
    const double vmax0 = line.vmax[0], vmax1 = line.vmax[1], K1 = line.K[1];
    const double up1 = line.upmean[1];

    sweep::Sweep sw = make({"machine[*].ratemax=2", "buffer[1].capacity=7", "seed=9",
                            "machine[0].uptimemean=50", "nrrun=3"});
    ASSERT_TRUE(sweep::makepoint(sw, 0, text, err)) << err;
    EXPECT_EQ(line.vmax[0], 2);
    EXPECT_EQ(line.vmax[1], 2);
    EXPECT_EQ(line.K[1], 7);
    EXPECT_EQ(line.seed, 9);
    EXPECT_EQ(line.nrrun, 3);
    EXPECT_EQ(line.upmean[0], 50);
    EXPECT_EQ(line.upmean[1], up1);
    // The base must differ from the values set above, or those checks would pass even if the
    // settings did nothing.
    EXPECT_NE(vmax0, 2);
    EXPECT_NE(K1, 7);

    // A longer line repeats the last machine and buffer, whatever the order of the settings.
    sw = make({"buffer[3].capacity=4", "length=3"});
    // The base has one buffer, so buffer[3] exists only once the length is 3. The point must build
    // although the capacity is given first.
    ASSERT_TRUE(sweep::makepoint(sw, 0, text, err)) << err;
    EXPECT_EQ(line.N, 3);
    for (int i = 2; i <= 3; i++) {
        EXPECT_EQ(line.vmax[i], vmax1);
        EXPECT_EQ(line.upmean[i], up1);
    }
    // Buffer 2 keeps the capacity repeated from buffer 1, while buffer 3 has its repeated value
    // replaced by the setting.
    EXPECT_EQ(line.K[2], K1);
    EXPECT_EQ(line.K[3], 4);
}

// These arguments pass parsing and counting, and are refused only when the point is built. The
// point index here starts at 0 while messages count from 1, so index 1 is reported as point 2.
TEST(Points, RefusesWhatTheInputCheckRefusesNamingPointAndItem) {
    struct Case {
        std::vector<std::string> args;
        long point;
        const char *says;
    } cases[] = {
        {{"buffer[1].capacity=5,-1"}, 1, "point 2 (buffer[1].capacity=-1): buffer 1: capacity"},
        {{"seed=1,2", "machine[1].ratemax=1,0"},
         1,
         "point 2 (seed=1, machine[1].ratemax=0): "
         "machine 1: ratemax"},
        {{"machine[0].uptimesd=nan"}, 0, "machine 0: uptimesd: nan is not a finite number"},
        {{"runlength=0"}, 0, "runlength: 0 is not a finite number > 0"},
        {{"machine[5].ratemax=1"}, 0, "machine[5].ratemax: the line has machines 0..1"},
        {{"buffer[2].capacity=1"}, 0, "buffer[2].capacity: the line has buffers 1..1"},
        {{"length=2,1", "buffer[2].capacity=1"}, 1, "point 2 (length=1, buffer[2].capacity=1)"},
        {{"length=100"}, 0, "length: 100 is outside 1..99"},
        {{"nrrun=1000"}, 0, "nrrun: 1000 is outside 1..999"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        sweep::Sweep sw = make(c.args);
        std::string text, err;
        // The points before the bad one must build, which shows that a refusal belongs to its own
        // combination: with length=2,1, buffer 2 exists at the first point and not at the second.
        for (long p = 0; p < c.point; p++)
            EXPECT_TRUE(sweep::makepoint(sw, p, text, err)) << err;
        EXPECT_FALSE(sweep::makepoint(sw, c.point, text, err));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

} // namespace
