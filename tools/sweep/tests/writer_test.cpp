// The description writer: read -> write -> read gives the same parameters, bit for bit, for
// the examples, for random lines over every double the reader can produce, and for
// descriptions in the reader's odd but accepted forms.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/input.h"
#include "model/linestate.h"
#include "model/writer.h"
#include "support.h"
#include "sweep.h"

namespace {

// The parameters of line as bits, in the reader's order, with what each one is.
std::vector<std::pair<std::string, std::uint64_t>> parameters() {
    // Entry order is fixed by the walk below, so two calls can be compared index by index. N goes
    // first because it sets how many entries follow: 8 for each of the N + 1 machines and one for
    // each of the N buffers, plus seed, runlength and nrrun.
    std::vector<std::pair<std::string, std::uint64_t>> p;
    auto put = [&](const std::string &what, double x) {
        // Comparing bits rather than doubles lets a not-a-number match itself, tells -0 from 0 and
        // notices a changed payload.
        p.emplace_back(what, std::bit_cast<std::uint64_t>(x));
    };
    p.emplace_back("N", static_cast<std::uint64_t>(line.N));
    for (int i = 0; i <= line.N; i++) {
        std::string m = "machine " + std::to_string(i) + " ";
        put(m + "upmean", line.upmean[i]);
        put(m + "upsd", line.upsd[i]);
        put(m + "upm3", line.upm3[i]);
        put(m + "downmean", line.downmean[i]);
        put(m + "downsd", line.downsd[i]);
        put(m + "downm3", line.downm3[i]);
        put(m + "vmax", line.vmax[i]);
        put(m + "q", line.q[i]);
    }
    for (int j = 1; j <= line.N; j++)
        put("buffer " + std::to_string(j) + " K", line.K[j]);
    // Going through 32 bits first keeps a negative seed from being sign-extended: -5 becomes
    // 0xfffffffb.
    p.emplace_back("seed", static_cast<std::uint64_t>(static_cast<std::uint32_t>(line.seed)));
    put("runlength", line.runlength);
    p.emplace_back("nrrun", static_cast<std::uint64_t>(line.nrrun));
    return p;
}

// Write line's parameters, read them back into a cleared record, and expect the same bits.
// Returns the text written.
std::string roundtrip() {
    // The snapshot has to be taken before resetstate, which clears the same global record that
    // parameters() reads.
    auto before = parameters();
    std::string text;
    EXPECT_TRUE(sweep::writetext(text));
    // Without this, a value the writer left out would still be in line from before and the
    // comparison would pass.
    resetstate();
    std::string err;
    EXPECT_TRUE(sweep::readtext(text, err)) << err << "\n" << text;
    auto after = parameters();
    EXPECT_EQ(before.size(), after.size());
    // Bounded by the shorter list, so that a changed N, already reported by the size check, cannot
    // lead to a read past the end.
    for (size_t k = 0; k < before.size() && k < after.size(); k++)
        EXPECT_EQ(before[k].second, after[k].second)
            << before[k].first << ": " << std::hex << before[k].second << " became "
            << after[k].second << "\n"
            << text;
    return text;
}

// line is global and outlives a test, so each test starts from a reset record; tests that load
// several descriptions also reset between them.
class Writer : public ::testing::Test {
  protected:
    void SetUp() override { resetstate(); }
};

TEST_F(Writer, ExamplesRoundTripAndTheTextIsAFixedPoint) {
    int seen = 0;
    for (const auto &e : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        if (e.path().extension() != ".txt")
            continue;
        SCOPED_TRACE(e.path().string());
        seen++;
        resetstate();
        std::string err;
        ASSERT_TRUE(sweep::readtext(slurp(e.path().string()), err)) << err;
        // roundtrip leaves line holding what was read back from first, so second is the text of
        // the reread parameters, not of the original example.
        std::string first = roundtrip();
        std::string second;
        ASSERT_TRUE(sweep::writetext(second));
        EXPECT_EQ(first, second);
    }
    // An empty or misplaced examples directory would otherwise pass without testing anything.
    EXPECT_GE(seen, 1);
}

// Any double the reader's strtod can give: any finite value or infinity, and a quiet
// not-a-number of either sign with any payload (strtod never gives a signalling one).
double anydouble(std::mt19937_64 &rng) {
    std::uint64_t bits = rng();
    switch (rng() % 8) {
    case 0: // small integers and simple decimals, as people write them
        // Gives 0 to 1999 whole, or in steps of an eighth: 13 over 8 is 1.625.
        return static_cast<double>(rng() % 2000) / (rng() % 2 ? 1 : 8);
    case 1: // subnormals, zeros of both signs
        bits &= 0x800fffffffffffffULL >> (rng() % 2 ? 0 : 52);
        break;
    case 2: // infinities and not-a-numbers
        bits |= 0x7ff0000000000000ULL;
        break;
    }
    double x = std::bit_cast<double>(bits);
    // Checked after the switch because untouched random bits can also have an all-ones exponent.
    // Setting the top fraction bit makes the value quiet and keeps the sign and the rest of the
    // payload: 0x7ff0000000000001 becomes 0x7ff8000000000001.
    if (std::isnan(x))
        x = std::bit_cast<double>(bits | 0x0008000000000000ULL);
    return x;
}

TEST_F(Writer, RandomLinesRoundTripBitForBit) {
    // A fixed seed, so a failing line number can be reproduced.
    std::mt19937_64 rng(20240607);
    for (int n = 0; n < 300; n++) {
        SCOPED_TRACE("random line " + std::to_string(n));
        resetstate();
        // Every tenth line is long, with N = 99; the others have N from 1 to 8.
        line.N = n % 10 == 0 ? 99 : 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i <= line.N; i++)
            for (double *x : {&line.upmean[i], &line.upsd[i], &line.upm3[i], &line.downmean[i],
                              &line.downsd[i], &line.downm3[i], &line.vmax[i], &line.q[i]})
                *x = anydouble(rng);
        for (int j = 1; j <= line.N; j++)
            line.K[j] = anydouble(rng);
        line.seed = static_cast<int>(static_cast<std::uint32_t>(rng()));
        line.runlength = anydouble(rng);
        line.nrrun = 1 + static_cast<int>(rng() % 999);
        roundtrip();
        // Stops at the first bad line, since each mismatch prints the whole description.
        if (HasFailure())
            return;
    }
}

// Descriptions the reader accepts although they are far from what the writer writes.
struct Odd {
    const char *what;
    const char *text;
};
// In the second entry length 2 calls for three machine blocks and two buffer blocks, but machine 1
// and buffer 2 are each given twice, so machine 2 and buffer 1 keep what resetstate left.
const Odd odds[] = {
    {"blocks out of order, one line", "length 1 machine 1 a 2 b 3 c 4 d 5 e 6 f 7 g 8 h 9 "
                                      "machine 0 a 1 b 1 c 1 d 1 e 1 f 1 g 1 h 1 buffer 1 x 3 "
                                      "seed -5 runlength 1e3 nrrun 2"},
    {"a repeated block leaves a machine at zero",
     "length 2\nm 0 a 1 b 1 c 1 d 1 e 1 f 1 g 1 h 1\nm 1 a 1 b 1 c 1 d 1 e 1 f 1 g 1 h 1\n"
     "m 1 a 7 b 7 c 7 d 7 e 7 f 7 g 7 h 7\nb 2 k 5 b 2 k 6\ns 0 r 10 n 1"},
    {"numbers as labels, hexadecimal, subnormal, signs",
     "1 1 2 0 3 0x1.8p1 4 -0 5 4.9e-324 6 +2.5 7 1e308 8 -1e-308 9 .5 10 5. "
     "11 1 2 1 3 1 4 1 5 1 6 1 7 1 8 1 9 1 10 1 12 1 13 2147483647 14 0x1p-3 15 999"},
    {"infinities and not-a-numbers with payloads",
     "length 1 machine 0 a inf b -inf c nan d -nan e nan(0x1234) f -nan(77) g INFINITY h 1 "
     "machine 1 a 1 b 1 c 1 d 1 e 1 f 1 g 1 h 1 buffer 1 k NaN(0xfffffffffffff) seed "
     "-2147483648 runlength 1 nrrun 1"},
    {"a value against the next label, text after the end",
     "length 1 machine 0 a 1b 2c 3d 4f 5g 6h 7j 8 machine 1 a 1 b 1 c 1 d 1 e 1 f 1 g 1 h 1 "
     "buffer 1 k 2 seed 3 runlength 4 nrrun 5 and anything after that"},
};

TEST_F(Writer, AcceptedOddDescriptionsRoundTrip) {
    for (const Odd &o : odds) {
        SCOPED_TRACE(o.what);
        resetstate();
        std::string err;
        ASSERT_TRUE(sweep::readtext(o.text, err)) << err;
        // Compares against what the reader stored, so this checks the writer, not whether the
        // reader understood the odd text correctly.
        roundtrip();
    }
}

TEST_F(Writer, WritesTheNaturalLabelsInTheReadersOrder) {
    std::string err;
    ASSERT_TRUE(sweep::readtext(slurp(EXAMPLES_DIR "/cascade.txt"), err)) << err;
    std::string text;
    ASSERT_TRUE(sweep::writetext(text));
    // An index counts as the value of its "machine" or "buffer" label, giving 9 labels a machine
    // and 2 a buffer. With N = 1 that is 1 + 18 + 2 + 3 = 24.
    std::vector<std::string> want = {"length"};
    for (int i = 0; i <= line.N; i++)
        for (const char *l : {"machine", "uptimemean", "uptimesd", "uptimem3", "downtimemean",
                              "downtimesd", "downtimem3", "ratemax", "q"})
            want.push_back(l);
    for (int j = 1; j <= line.N; j++)
        want.insert(want.end(), {"buffer", "capacity"});
    want.insert(want.end(), {"seed", "runlength", "nrrun"});
    std::istringstream in(text);
    std::vector<std::string> labels;
    // Values are read as strings, so no spelling of a number can end the loop early.
    std::string label, value;
    while (in >> label >> value)
        labels.push_back(label);
    EXPECT_EQ(labels, want);
}

TEST_F(Writer, RefusesALengthOutsideTheTablesAndReportsWriteErrors) {
    // N is also the highest index used, as machines run from 0 to N, so MAX_MACHINES itself must
    // be refused.
    for (int n : {0, -1, MAX_MACHINES}) {
        SCOPED_TRACE(n);
        line.N = n;
        // A marker that shows a refused write leaves the caller's string alone.
        std::string text = "untouched";
        EXPECT_FALSE(sweep::writetext(text));
        EXPECT_EQ(text, "untouched");
    }
    // The loop left an unacceptable N in line; a valid description is loaded so that the refusal
    // below can come only from the stream.
    std::string err;
    ASSERT_TRUE(sweep::readtext(slurp(EXAMPLES_DIR "/sample.txt"), err)) << err;
    // On Linux, writes to /dev/full fail with "no space left". Stdio may hold a short text in its
    // buffer, so the error can first appear at a flush, yet it must be reported before fclose.
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(writedescription(full));
    std::fclose(full);
}

} // namespace
