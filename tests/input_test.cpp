// The description reader and the input check: what is stored, and what is refused with
// which message.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "model/check.h"
#include "model/input.h"
#include "support/linetest.h"

static const std::string sample = "length 1\n"
                                  "machine 0\n"
                                  "uptimemean 100  uptimesd 100  uptimem3 6e6\n"
                                  "downtimemean 10 downtimesd 10 downtimem3 6e3\n"
                                  "ratemax 1.5     q 1\n"
                                  "machine 1\n"
                                  "uptimemean 200  uptimesd 100  uptimem3 15e6\n"
                                  "downtimemean 20 downtimesd 20 downtimem3 48e3\n"
                                  "ratemax 1.2     q 1\n"
                                  "buffer 1\n"
                                  "capacity 25\n"
                                  "seed 17\n"
                                  "runlength 5e5\n"
                                  "nrrun 10\n";

using Input = LineTest;

TEST_F(Input, SampleStoresEveryParameter) {
    ASSERT_EQ(acceptstext(sample), "");
    EXPECT_EQ(line.N, 1);
    EXPECT_EQ(line.upmean[0], 100);
    EXPECT_EQ(line.upm3[0], 6e6);
    EXPECT_EQ(line.downm3[1], 48e3);
    EXPECT_EQ(line.vmax[0], 1.5);
    EXPECT_EQ(line.vmax[1], 1.2);
    EXPECT_EQ(line.q[0], 1);
    EXPECT_EQ(line.q[1], 1);
    EXPECT_EQ(line.K[1], 25);
    EXPECT_EQ(line.seed, 17);
    EXPECT_EQ(line.runlength, 5e5);
    EXPECT_EQ(line.nrrun, 10);
}

// Each field lands in its own member: a value that names the field and the index, read from
// a description in the documented order and checked member by member.
TEST_F(Input, EveryFieldLandsInItsMember) {
    std::string text = "length 2\n";
    for (int i = 0; i <= 2; i++) {
        text += "machine " + std::to_string(i);
        for (int f = 1; f <= 8; f++)
            text += " l " + std::to_string(10 * f + i);
        text += "\n";
    }
    text += "buffer 1 capacity 91 buffer 2 capacity 92 seed -7 runlength 3.5 nrrun 4\n";
    ASSERT_EQ(readtext(text), "");
    EXPECT_EQ(line.N, 2);
    for (int i = 0; i <= 2; i++) {
        SCOPED_TRACE(i);
        const Slots *members[] = {&line.upmean, &line.upsd,   &line.upm3, &line.downmean,
                                  &line.downsd, &line.downm3, &line.vmax, &line.q};
        for (int f = 1; f <= 8; f++)
            EXPECT_EQ((*members[f - 1])[i], 10 * f + i) << "field " << f;
    }
    EXPECT_EQ(line.K[1], 91);
    EXPECT_EQ(line.K[2], 92);
    EXPECT_EQ(line.seed, -7);
    EXPECT_EQ(line.runlength, 3.5);
    EXPECT_EQ(line.nrrun, 4);
}

// Every parameter field of the record, as one comparable tuple of bits.
static std::string params() {
    std::string s;
    auto add = [&](const void *p, size_t n) { s.append(static_cast<const char *>(p), n); };
    add(&line.N, sizeof line.N);
    for (const Slots *x : {&line.upmean, &line.upsd, &line.upm3, &line.downmean, &line.downsd,
                           &line.downm3, &line.vmax, &line.q, &line.K})
        add(x->data(), sizeof *x);
    add(&line.seed, sizeof line.seed);
    add(&line.runlength, sizeof line.runlength);
    add(&line.nrrun, sizeof line.nrrun);
    return s;
}

// Descriptions that must give exactly the sample's parameters.
TEST_F(Input, LabelsLayoutAndBlockOrderDoNotMatter) {
    ASSERT_EQ(readtext(sample), "");
    std::string want = params();
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"one line, tabs", "length\t1 machine 0 a 100 b 100 c 6e6 d 10 e 10 f 6e3 g 1.5 h 1 "
                           "machine 1 a 200 b 100 c 15e6 d 20 e 20 f 48e3 g 1.2 h 1 "
                           "buffer 1 capacity 25 seed 17 runlength 5e5 nrrun 10"},
        {"numbers as labels", "0 1 0 0 0 100 0 100 0 6e6 0 10 0 10 0 6e3 0 1.5 0 1 "
                              "0 1 0 200 0 100 0 15e6 0 20 0 20 0 48e3 0 1.2 0 1 "
                              "0 1 0 25 0 17 0 5e5 0 10"},
        {"blocks 1 then 0", "length 1 machine 1 a 200 b 100 c 15e6 d 20 e 20 f 48e3 g 1.2 h 1 "
                            "machine 0 a 100 b 100 c 6e6 d 10 e 10 f 6e3 g 1.5 h 1 "
                            "buffer 1 capacity 25 seed 17 runlength 5e5 nrrun 10"},
        {"other spellings of the numbers",
         "length +1 machine 00 a 1e2 b 100.0 c 6000000 d 10 e .1e2 f 6E3 g 1.50 h 1 "
         "machine 1 a 200 b 100 c 15e6 d 20 e 20 f 48e3 g 0x1.3333333333333p+0 h 1. "
         "buffer 1 capacity 25 seed 17 runlength 500000 nrrun 010\n"},
        {"text after the last item is ignored", sample + "nrrun 12 garbage \x01\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        resetstate();
        ASSERT_EQ(readtext(c.text), "");
        EXPECT_EQ(params(), want);
    }
}

// A value ends at the first character that cannot belong to its number, and the next label
// begins right there; a label runs to the next white space.
TEST_F(Input, ValueEndsWhereTheNumberEnds) {
    std::string text = "length 1x 0 a 100 b 100 c 6e6 d 10 e 10 f 6e3 g 1.5 h 1 "
                       "machine 1 a 200 b 100 c 15e6 d 20 e 20 f 48e3 g 1.2q 1 "
                       "buffer 1 capacity 25.5.5 17 runlength 5e5 nrrun 10";
    ASSERT_EQ(readtext(text), "");
    EXPECT_EQ(line.N, 1); // "x" was the label of the first block's index
    EXPECT_EQ(line.upmean[0], 100);
    EXPECT_EQ(line.vmax[1], 1.2);
    EXPECT_EQ(line.q[1], 1);    // "q" was the label, read from right after 1.2
    EXPECT_EQ(line.K[1], 25.5); // ".5" was the seed's label
    EXPECT_EQ(line.seed, 17);
}

TEST_F(Input, RepeatedIndexOverwritesAndCheckNamesTheMissingMachine) {
    std::string text = "length 2 "
                       "machine 0 a 1 b 1 c 6 d 1 e 1 f 6 g 1 h 1 "
                       "machine 1 a 2 b 1 c 6 d 1 e 1 f 6 g 1 h 1 "
                       "machine 1 a 3 b 1 c 6 d 1 e 1 f 6 g 1 h 1 "
                       "buffer 1 capacity 1 buffer 2 capacity 1 seed 1 runlength 10 nrrun 1";
    ASSERT_EQ(readtext(text), "");
    EXPECT_EQ(line.upmean[1], 3);
    EXPECT_EQ(line.upmean[2], 0);
    char msg[INPUT_MSGLEN];
    EXPECT_FALSE(checkline(msg, sizeof msg));
    EXPECT_STREQ(msg, "machine 2: no block names this machine");
}

// Replace the first occurrence of from in the sample by to.
static std::string edit(const std::string &from, const std::string &to) {
    std::string s = sample;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

TEST_F(Input, RefusalsNameTheItemAtFault) {
    const struct {
        std::string text, msg;
    } cases[] = {
        // input that ends early or does not convert
        {"", "end of input before the value of length"},
        {"length", "end of input before the value of length"},
        {sample.substr(0, sample.find("nrrun 10") + 6), "end of input before the value of nrrun"},
        {sample.substr(0, sample.find("downtimemean 20")),
         "machine 1: end of input before the value of downtimemean"},
        {edit("uptimesd 100", "uptimesd abc"),
         "machine 0: uptimesd: expected a number, found \"abc\""},
        {edit("machine 1", "machine one"),
         "machine block 2: machine: expected a number, found \"one\""},
        {edit("capacity 25", "capacity 1e+x"),
         "buffer 1: capacity: expected a number, found \"1e+x\""},
        {edit("ratemax 1.2", "ratemax -"), "machine 1: ratemax: expected a number, found \"-\""},
        {edit("q 1\nbuffer", "q \x1b[1m\nbuffer"),
         "machine 1: q: expected a number, found \"\\x1b[1m\""},
        {edit("seed 17", "seed 1.5"), "runlength: expected a number, found \"runlength\""},
        {edit("capacity 25", "capacity 0." + std::string(600, '1')),
         "buffer 1: capacity: a value of 511 characters or more is too long"},
        // counts and indices
        {edit("length 1", "length 0"), "length: 0 is outside 1..99"},
        {edit("length 1", "length 100"), "length: 100 is outside 1..99"},
        {edit("machine 1", "machine 2"), "machine block 2: index 2 is outside 0..1"},
        {edit("machine 0", "machine -1"), "machine block 1: index -1 is outside 0..1"},
        {edit("buffer 1", "buffer 0"), "buffer block 1: index 0 is outside 1..1"},
        {edit("buffer 1", "buffer 99999999999999999999"),
         "buffer block 1: index 99999999999999999999 is outside 1..1"},
        {edit("machine 1", "machine 0"), "machine 1: no block names this machine"},
        {edit("nrrun 10", "nrrun 0"), "nrrun: 0 is outside 1..999"},
        {edit("nrrun 10", "nrrun 1000"), "nrrun: 1000 is outside 1..999"},
        {edit("runlength 5e5", "runlength 0"), "runlength: 0 is not a finite number > 0"},
        {edit("runlength 5e5", "runlength -5"), "runlength: -5 is not a finite number > 0"},
        {edit("runlength 5e5", "runlength inf"), "runlength: inf is not a finite number > 0"},
        {edit("runlength 5e5", "runlength 4e-324"),
         "runlength: 4.94066e-324 leaves no time between samples"},
        {edit("runlength 5e5", "runlength 1e9"),
         "runlength: the total simulated time (nrrun+1)*runlength = 1.1e+10 is above 1e+10"},
        // rates, capacities, seed
        {edit("ratemax 1.5", "ratemax 0"), "machine 0: ratemax: 0 is not a finite number > 0"},
        {edit("ratemax 1.5", "ratemax nan"), "machine 0: ratemax: nan is not a finite number > 0"},
        {edit("q 1\nmachine", "q -0.5\nmachine"), "machine 0: q: -0.5 is not a finite number > 0"},
        {edit("capacity 25", "capacity -1"), "buffer 1: capacity: -1 is not a finite number >= 0"},
        {edit("capacity 25", "capacity infinity"),
         "buffer 1: capacity: inf is not a finite number >= 0"},
        {edit("seed 17", "seed 2147483648"), "seed: 2147483648 is outside the 32-bit signed range"},
        {edit("seed 17", "seed -2147483649"),
         "seed: -2147483649 is outside the 32-bit signed range"},
        // speeds that would under- or overflow
        {edit("ratemax 1.2", "ratemax 1e-101"),
         "machine 1: ratemax: 1e-101 is outside 1e-100..1e+100"},
        {edit("q 1\nmachine", "q 1e-200\nmachine"),
         "machine 1: held to the flow of machine 0 it would run at 1.5e-200, outside "
         "1e-100..1e+100"},
        {edit("ratemax 1.5     q 1", "ratemax 100 q 1e-101"),
         "machine 0: held to the draw of machine 1 it would run at 1.2e+101, outside "
         "1e-100..1e+100"},
        {edit("q 1\nmachine", "q 1e200\nmachine"),
         "machine 1: held to the flow of machine 0 it would run at 1.5e+200, outside "
         "1e-100..1e+100"},
        // a buffer that the clock cannot resolve
        {edit("ratemax 1.5     q 1", "ratemax 1e12 q 1"),
         "buffer 1: its level moves up to 1e+12 per time unit, 58.2077 per step of the clock "
         "near the run length: too coarse for a capacity of 25"},
        // a clock that could not advance
        {edit("uptimemean 200  uptimesd 100  uptimem3 15e6\ndowntimemean 20 downtimesd 20",
              "uptimemean 2e-8  uptimesd 0  uptimem3 15e6\ndowntimemean 2e-8 downtimesd 0"),
         "machine 1: a failure and its repair take 4e-08 on average within a run: about "
         "2.75e+14 events, more than 1e+12"},
        {edit("uptimemean 100  uptimesd 100  uptimem3 6e6\ndowntimemean 10 downtimesd 10 "
              "downtimem3 6e3",
              "uptimemean 1 uptimesd 1e15 uptimem3 1.5000000000000003e+60\ndowntimemean 1 "
              "downtimesd 1e15 downtimem3 1.5000000000000003e+60"),
         "machine 0: a failure and its repair take 0 on average within a run: about inf events, "
         "more than 1e+12"},
        // moments
        {edit("uptimemean 100", "uptimemean 0"),
         "machine 0: uptimemean: 0 is not a finite number > 0"},
        {edit("downtimemean 20", "downtimemean -2"),
         "machine 1: downtimemean: -2 is not a finite number > 0"},
        {edit("downtimesd 10", "downtimesd inf"),
         "machine 0: downtimesd: inf is not a finite number"},
        {edit("uptimem3 15e6", "uptimem3 nan"), "machine 1: uptimem3: nan is not a finite number"},
        {edit("uptimesd 100", "uptimesd 1e-5"),
         "machine 0: uptimesd: squared coefficient of variation 1e-14 is below 1/(2^31-1)"},
        {edit("uptimesd 100", "uptimesd 1e300"),
         "machine 0: uptime: mean 100, sd 1e+300 and m3 6e+06 admit no usable fit: the moments "
         "overflow in the fit (m2 = sd^2 + mean^2 = inf)"},
        // a few rounding steps past the boundary mean*m3 = 1.5*m2^2, where the three-moment
        // fit's slow phase rounds to a rate of 0
        {edit("uptimemean 100  uptimesd 100  uptimem3 6e6",
              "uptimemean 0.008720667112070113 uptimesd 0.4320855562106028 "
              "uptimem3 6.000318274970247"),
         "machine 0: uptime: mean 0.00872067, sd 0.432086 and m3 6.00032 admit no usable fit: "
         "mean*m3 is within rounding of 1.5*m2^2 = 0.052326778242486285, the three-moment "
         "fit's limit"},
        // few events, but fits of so many phases that the draws would take weeks
        {edit("uptimesd 100", "uptimesd 0.005"), // k = 4e8 phases, 5e4 failures
         "the fits need about 2e+13 phase draws over all runs, more than 1e+13 (roughly 28 "
         "hours of work)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        resetstate();
        EXPECT_EQ(acceptstext(c.text), c.msg);
    }
}

// Limits that are accepted: a capacity of 0, the largest N and nrrun, the 32-bit seed range,
// a standard deviation of 0, the smallest squared coefficient of variation.
TEST_F(Input, BoundaryValuesAreAccepted) {
    EXPECT_EQ(acceptstext(edit("capacity 25", "capacity 0")), "");
    std::string fast = edit("ratemax 1.5     q 1\nmachine 1", "ratemax 1e11 q 1\nmachine 1");
    fast.replace(fast.find("capacity 25"), 11, "capacity 0");
    EXPECT_EQ(acceptstext(fast), ""); // a capacity of 0 is exact at any rate
    EXPECT_EQ(acceptstext(edit("seed 17", "seed -2147483648")), "");
    EXPECT_EQ(acceptstext(edit("seed 17", "seed 2147483647")), "");
    EXPECT_EQ(acceptstext(edit("uptimesd 100", "uptimesd 0")), "");
    EXPECT_EQ(acceptstext(edit("uptimesd 100", "uptimesd -100")), "");
    EXPECT_EQ(acceptstext(edit("runlength 5e5\nnrrun 10", "runlength 1e7\nnrrun 999")), "");
    EXPECT_EQ(acceptstext(uniformline(99, 1, 1000, 999)), "");
    EXPECT_EQ(line.N, 99);
    EXPECT_EQ(line.K[99], 10);
}

// Valid but slow lines are run, with one warning line each: fits of many phases, and lines
// of very many events.
TEST_F(Input, SlowLinesAreWarned) {
    ASSERT_EQ(acceptstext(edit("uptimesd 100", "uptimesd 0.5")), "");
    testing::internal::CaptureStderr();
    warnslowfits();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fluidline: warning: machine 0: a fit needs about 40000 phases per draw; the "
              "simulation will be slow\n");
    std::string busy = sample;
    busy.replace(busy.find("uptimemean 100  uptimesd 100  uptimem3 6e6"), 42,
                 "uptimemean 1 uptimesd 1 uptimem3 6");
    busy.replace(busy.find("runlength 5e5\nnrrun 10"), 22, "runlength 1e9 nrrun 9");
    ASSERT_EQ(acceptstext(busy), "");
    testing::internal::CaptureStderr();
    warnslowfits();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fluidline: warning: about 1.9e+09 events and 5.8e+09 phase draws to simulate, "
              "roughly 105 seconds of work; the simulation will take long\n");
    // Few events (3e6) but fits of 10,000 phases, at the warning for a single fit: 1.5e6
    // failures draw 10,004 uniform numbers at most for their up and down times.
    std::string phased = sample;
    phased.replace(phased.find("uptimesd 100"), 12, "uptimesd 1");
    phased.replace(phased.find("uptimesd 100"), 12, "uptimesd 2");
    phased.replace(phased.find("runlength 5e5"), 13, "runlength 1e7");
    ASSERT_EQ(acceptstext(phased), "");
    testing::internal::CaptureStderr();
    warnslowfits();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fluidline: warning: about 3e+06 events and 1.5e+10 phase draws to simulate, "
              "roughly 75 seconds of work; the simulation will take long\n");
    char msg[SLOWWARNINGLEN];
    EXPECT_EQ(slowwarnings(msg, sizeof msg), 1);
    EXPECT_EQ(std::string(msg).rfind("warning: about 3e+06 events", 0), 0u);
}

// The warnings the last read kept, in order.
static std::vector<std::string> warningsread() {
    std::vector<std::string> w;
    for (int k = 0; k < inputwarnings() && k < INPUT_MAXWARNINGS; k++)
        w.push_back(inputwarning(k));
    return w;
}

// A label that is an item word and not the word of its item is warned of, naming where and
// what; the values are read as before (labels swapped in place leave the sample's values).
// Other labels are not looked at.
TEST_F(Input, LabelsThatNameAnotherItemAreWarned) {
    ASSERT_EQ(readtext(sample), "");
    const std::string want = params();
    const struct {
        const char *what;
        std::string text;
        bool same; // the sample's parameters
        std::vector<std::string> warnings;
    } cases[] = {
        {"the sample", sample, true, {}},
        {"numbers, odd words and near misses as labels",
         "7 1 machine: 0 x 100 Uptimesd 100 c 6e6 d 10 e 10 f 6e3 g 1.5 ratemaxq 1 "
         "machine 1 uptimemean 200 uptimesd 100 uptimem3 15e6 downtimemean 20 downtimesd 20 "
         "downtimem3 48e3 ratemax 1.2 0.5 1 buffer 1 - 25 seed 17 runlength 5e5 " +
             std::string(100, 'q') + " 10",
         true,
         {}},
        {"ratemax and q moved in front of the down times",
         edit("downtimemean 10 downtimesd 10 downtimem3 6e3\nratemax 1.5     q 1",
              "ratemax 1.5 q 1 downtimemean 10 downtimesd 10 downtimem3 6e3"),
         false,
         {"machine 0: the value of downtimemean is labelled \"ratemax\"",
          "machine 0: the value of downtimesd is labelled \"q\"",
          "machine 0: the value of downtimem3 is labelled \"downtimemean\"",
          "machine 0: the value of ratemax is labelled \"downtimesd\"",
          "machine 0: the value of q is labelled \"downtimem3\""}},
        {"a buffer block's labels swapped",
         edit("buffer 1\ncapacity 25", "capacity 1\nbuffer 25"),
         true,
         {"buffer block 1: the value of buffer is labelled \"capacity\"",
          "buffer 1: the value of capacity is labelled \"buffer\""}},
        {"the labels of seed and nrrun swapped",
         edit("seed 17\nrunlength 5e5\nnrrun 10", "nrrun 17\nrunlength 5e5\nseed 10"),
         true,
         {"the value of seed is labelled \"nrrun\"", "the value of nrrun is labelled \"seed\""}},
        {"the second machine's first labels shifted by one",
         edit("machine 1\nuptimemean 200  uptimesd 100",
              "uptimemean 1\nuptimesd 200  uptimem3 100"),
         true,
         {"machine block 2: the value of machine is labelled \"uptimemean\"",
          "machine 1: the value of uptimemean is labelled \"uptimesd\"",
          "machine 1: the value of uptimesd is labelled \"uptimem3\""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        resetstate();
        ASSERT_EQ(readtext(c.text), "");
        EXPECT_EQ(warningsread(), c.warnings);
        EXPECT_EQ(inputwarnings(), static_cast<int>(c.warnings.size()));
        EXPECT_EQ(params() == want, c.same);
    }
}

// Every label the wrong item word: all the warnings are counted, the first INPUT_MAXWARNINGS
// kept, and printed with one line for the rest.
TEST_F(Input, ManyWarningsEndInACount) {
    std::string text = "length 1";
    for (int k = 0; k < 9 * 2 + 2 + 3; k++)
        text += k == 0 ? " length 0" : " length 1";
    ASSERT_EQ(readtext(text), "");
    EXPECT_EQ(inputwarnings(), 23);
    EXPECT_EQ(warningsread().front(),
              "machine block 1: the value of machine is labelled \"length\"");
    EXPECT_EQ(warningsread().back(),
              "machine block 2: the value of machine is labelled \"length\"");
    testing::internal::CaptureStderr();
    printinputwarnings("prog", "f.txt");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), INPUT_MAXWARNINGS + 1);
    EXPECT_EQ(err.rfind("prog: warning: f.txt: machine block 1: the value of machine", 0), 0u);
    EXPECT_NE(err.find("\nprog: warning: f.txt: 13 more warnings like these\n"), std::string::npos);
    ASSERT_EQ(readtext(sample), ""); // a new read starts with none
    EXPECT_EQ(inputwarnings(), 0);
}

// An integer item whose token goes on with '.', 'e', 'E' or 'x' is read as its digits, the rest
// being the next label, as before; now that is a warning naming the text as written, and a
// refusal of such an item shows it too.
TEST_F(Input, IntegersCutShortAreWarnedAndShownAsWritten) {
    const struct {
        std::string text, msg;
        std::vector<std::string> warnings;
    } cases[] = {
        {edit("nrrun 10", "nrrun 1e2"),
         "",
         {"nrrun: \"1e2\" is not an integer: read as 1, with \"e2\" ignored"}},
        {edit("nrrun 10", "nrrun 10."),
         "",
         {"nrrun: \"10.\" is not an integer: read as 10, with \".\" ignored"}},
        {edit("nrrun 10", "nrrun 0x10"),
         "nrrun: \"0x10\" is not an integer: read as 0, which is outside 1..999",
         {}},
        {edit("length 1\nmachine 0", "length 1x 0"),
         "",
         {"length: \"1x\" is not an integer: read as 1, with \"x\" as the next item's label"}},
        {edit("length 1\nmachine 0", "length 1x\x1b 0"),
         "",
         {"length: \"1x\\x1b\" is not an integer: read as 1, with \"x\\x1b\" as the next "
          "item's label"}},
        {edit("length 1", "length 1.5"),
         "machine block 1: machine: expected a number, found \"machine\"",
         {"length: \"1.5\" is not an integer: read as 1, with \".5\" as the next item's label"}},
        {edit("length 1", "length 100.5"),
         "length: \"100.5\" is not an integer: read as 100, which is outside 1..99",
         {}},
        {edit("machine 1\nuptimemean 200", "machine 1E0 200"),
         "",
         {"machine block 2: machine: \"1E0\" is not an integer: read as 1, with \"E0\" as the "
          "next item's label"}},
        {edit("buffer 1", "buffer 0X1"),
         "buffer block 1: index \"0X1\" is not an integer: read as 0, which is outside 1..1",
         {}},
        {edit("seed 17", "seed 2147483648.0"),
         "seed: \"2147483648.0\" is not an integer: read as 2147483648, which is outside the "
         "32-bit signed range",
         {}},
        {edit("seed 17\nrunlength", "seed 17e" + std::string(70, '0')),
         "",
         {"seed: \"17e" + std::string(62, '0') + "...\" is not an integer: read as 17, with \"e" +
          std::string(62, '0') + "...\" as the next item's label"}},
        // the rest of the grammar is unchanged: other characters and real values end quietly
        {edit("nrrun 10", "nrrun 10a"), "", {}},
        {edit("nrrun 10", "nrrun +010"), "", {}},
        {edit("capacity 25", "capacity 2.5e1"), "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        resetstate();
        EXPECT_EQ(readtext(c.text), c.msg);
        EXPECT_EQ(warningsread(), c.warnings);
    }
    resetstate();
    ASSERT_EQ(readtext(edit("nrrun 10", "nrrun 1e2")), "");
    EXPECT_EQ(line.nrrun, 1);
    ASSERT_EQ(readtext(edit("machine 1\nuptimemean 200", "machine 1E0 200")), "");
    EXPECT_EQ(line.upmean[1], 200);
}

// A description in memory ends at its length, not at a NUL: the sample cut one character
// short reads nrrun 1 where the whole reads 10.
TEST_F(Input, MemoryReadEndsAtItsLength) {
    char msg[INPUT_MSGLEN];
    ASSERT_TRUE(readmemory(sample.data(), sample.size() - 2, msg, sizeof msg)) << msg;
    EXPECT_EQ(line.nrrun, 1);
    ASSERT_TRUE(readmemory(sample.data(), sample.size(), msg, sizeof msg)) << msg;
    EXPECT_EQ(line.nrrun, 10);
    EXPECT_FALSE(readmemory(sample.data(), 0, msg, sizeof msg));
    EXPECT_STREQ(msg, "end of input before the value of length");
}

// A stream that fails to read is refused as such, naming it, not taken for the end of input.
TEST_F(Input, ReadErrorsAreNotTheEndOfInput) {
    char msg[INPUT_MSGLEN];
    std::FILE *dir = std::fopen(testing::TempDir().c_str(), "r");
    ASSERT_NE(dir, nullptr);
    EXPECT_FALSE(readinput(dir, msg, sizeof msg, "the folder"));
    EXPECT_STREQ(msg, "the folder: read error: Is a directory");
    std::fclose(dir);

    // A descriptor closed under its stream, after the first items were read.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "length 1 machine 0 ", 19), 19);
    std::FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    std::setvbuf(in, nullptr, _IONBF, 0);
    ASSERT_EQ(std::getc(in), 'l');
    std::ungetc('l', in);
    close(fds[0]);
    EXPECT_FALSE(readinput(in, msg, sizeof msg, "in"));
    EXPECT_STREQ(msg, "in: read error: Bad file descriptor");
    std::fclose(in);
    close(fds[1]);
}
