// Up and down times set whole by family, and means changed keeping the shape: the moments each
// family promises, as the point's written description holds them, the fit they lead to, and
// the exact figures of a shape-kept exponential.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exactpoint.h"
#include "model/linestate.h"
#include "support.h"
#include "sweep.h"
#include "variates/variates.h"

namespace {

const std::string shortbase = TESTDATA_DIR "/short.txt";

// The sweep of one setting over the short line, its points built by the caller.
sweep::Sweep onesetting(const std::string &arg) {
    sweep::Sweep sw;
    sw.base = slurp(shortbase);
    sweep::Setting s;
    std::string err;
    EXPECT_TRUE(sweep::parsesetting(arg, s, err)) << err;
    sw.settings.push_back(s);
    EXPECT_TRUE(sweep::countpoints(sw, err)) << err;
    return sw;
}

// The third moment about zero of a fit, from its phases.
double fitm3(const Fit &f) {
    switch (f.kind) {
    case FIT_FIXED:
        return f.mean * f.mean * f.mean;
    case FIT_ERLANG: {
        auto erl = [&](double k) { return k * (k + 1) * (k + 2) / (f.mu * f.mu * f.mu); };
        return f.p * erl(f.k - 1) + (1 - f.p) * erl(f.k);
    }
    default:
        return 6 * (f.p1 / (f.mu1 * f.mu1 * f.mu1) + (1 - f.p1) / (f.mu2 * f.mu2 * f.mu2));
    }
}

struct Family {
    const char *value, *text;
    double mean, sd, m3; // what the written description must hold, to the last bit
    int kind, k;         // the fit: its kind and, for a mixed Erlang, its phases
};
const Family families[] = {
    {"exponential(50)", "exponential(50)", 50, 50, 750000, FIT_ERLANG, 2},
    {" fixed( 3 ) ", "fixed(3)", 3, 0, 27, FIT_FIXED, 0},
    {"erlang(4,2)", "erlang(4,2)", 2, 1, 15, FIT_ERLANG, 4},
    {"erlang(1, 8)", "erlang(1,8)", 8, 8, 3072, FIT_ERLANG, 2},
    {"erlang(1e2,1)", "erlang(100,1)", 1, 0.1, 1.0302, FIT_ERLANG, 100},
    {"meancv(10,0.5)", "meancv(10,0.5)", 10, 5, 1875, FIT_ERLANG, 4},
    {"meancv(10,2)", "meancv(10,2)", 10, 20, 45000, FIT_HYPER3, 0},
    {"meancv(7,1)", "meancv(7,1)", 7, 7, 2058, FIT_ERLANG, 2},
    {"meancv(4,0)", "meancv(4,0)", 4, 0, 64, FIT_FIXED, 0},
    {"moments(200,100,15e6)", "moments(200,100,1.5e+07)", 200, 100, 15e6, FIT_ERLANG, 4},
    {"moments(1,2,50)", "moments(1,2,50)", 1, 2, 50, FIT_HYPER3, 0},
};

TEST(Families, GiveTheMomentsTheyPromiseInTheWrittenDescription) {
    for (const char *which : {"uptime", "downtime"})
        for (const Family &f : families) {
            std::string arg = std::string("machine[1].") + which + "=" + f.value;
            SCOPED_TRACE(arg);
            sweep::Sweep sw = onesetting(arg);
            ASSERT_EQ(sw.points, 1);
            EXPECT_EQ(sweep::valuetext(sw.settings[0], sw.settings[0].values[0]), f.text);
            std::string text, err;
            ASSERT_TRUE(sweep::makepoint(sw, 0, text, err)) << err;
            bool up = which[0] == 'u';
            double mean = up ? line.upmean[1] : line.downmean[1];
            double sd = up ? line.upsd[1] : line.downsd[1];
            double m3 = up ? line.upm3[1] : line.downm3[1];
            EXPECT_EQ(mean, f.mean);
            EXPECT_EQ(sd, f.sd);
            EXPECT_EQ(m3, f.m3);
            // The other time and the other machine are as in the base.
            EXPECT_EQ(up ? line.downmean[1] : line.upmean[1], up ? 20 : 200);
            EXPECT_EQ(up ? line.upmean[0] : line.downmean[0], up ? 100 : 10);
            Fit fit = fitmoments(mean, sd, m3);
            EXPECT_EQ(fit.kind, f.kind);
            if (f.kind == FIT_ERLANG) {
                EXPECT_EQ(fit.k, f.k);
                EXPECT_GE(fit.p, 0);
            }
            if (f.kind == FIT_HYPER3 || f.kind == FIT_ERLANG) {
                EXPECT_NEAR(fitm3(fit) / f.m3, 1, 1e-12);
            }
        }
}

// Erlang times whose standard deviation M/sqrt(K) does not square back to exactly 1/K: the
// fit must still take K phases (the mixing probability of K-1 phases at most a rounding).
TEST(Families, ErlangOfAnyPhasesIsFittedWithItsPhases) {
    for (int k : {2, 3, 5, 7, 10, 12, 100, 1000})
        for (double mean : {1.0, 3.0, 30.0, 0.1, 123.456}) {
            char num[32];
            std::snprintf(num, sizeof num, "%.17g", mean);
            std::string value = "erlang(" + std::to_string(k) + "," + num + ")";
            SCOPED_TRACE(value);
            sweep::Moments m;
            std::string text, err;
            ASSERT_TRUE(sweep::parsefamily(value, m, text, err)) << err;
            EXPECT_EQ(m.mean, mean);
            EXPECT_NEAR(m.sd / (mean / std::sqrt(k)), 1, 1e-15);
            EXPECT_NEAR(m.m3 / (mean * mean * mean), (k + 1.0) * (k + 2.0) / (double(k) * k),
                        1e-14);
            Fit fit = fitmoments(m.mean, m.sd, m.m3);
            ASSERT_EQ(fit.kind, FIT_ERLANG);
            EXPECT_EQ(fit.k, k);
            EXPECT_GE(fit.p, 0);
            EXPECT_LT(fit.p, 1e-12);
        }
}

TEST(Families, ListsKeepTheCommasInsideTheParentheses) {
    sweep::Sweep sw = onesetting("machine[*].downtime=exponential(5),erlang(2,5),moments(5,1,200)");
    ASSERT_EQ(sw.points, 3);
    std::vector<std::string> texts;
    for (double v : sw.settings[0].values)
        texts.push_back(sweep::valuetext(sw.settings[0], v));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"exponential(5)", "erlang(2,5)", "moments(5,1,200)"}));
    EXPECT_EQ(sweep::pointlabel(sw, 1), "machine[*].downtime=erlang(2,5)");
    std::string text, err;
    ASSERT_TRUE(sweep::makepoint(sw, 2, text, err)) << err;
    for (int i = 0; i <= line.N; i++) {
        EXPECT_EQ(line.downmean[i], 5);
        EXPECT_EQ(line.downsd[i], 1);
        EXPECT_EQ(line.downm3[i], 200);
    }
}

struct Bad {
    const char *arg, *says;
};
const Bad bads[] = {
    {"machine[1].uptime=5", "\"5\": expected a time by family"},
    {"machine[1].uptime=normal(3,1)", "unknown family \"normal\""},
    {"machine[1].uptime=exponential()", "\"\" is not a finite number"},
    {"machine[1].uptime=exponential(1,2)", "exponential takes 1 number, not 2"},
    {"machine[1].uptime=moments(1,2)", "moments takes 3 numbers, not 2"},
    {"machine[1].uptime=exponential(-1)", "the mean must be > 0"},
    {"machine[1].uptime=fixed(0)", "the value must be > 0"},
    {"machine[1].uptime=exponential(inf)", "\"inf\" is not a finite number"},
    {"machine[1].uptime=erlang(2.5,3)", "K must be a whole number"},
    {"machine[1].uptime=erlang(0,3)", "K must be a whole number"},
    {"machine[1].uptime=meancv(3,-1)", "coefficient of variation must be >= 0"},
    {"machine[1].uptime=moments(3,-1,5)", "standard deviation must be >= 0"},
    {"machine[1].uptime=erlang(2,3", "the parentheses do not pair"},
    {"machine[1].uptime=erlang(2,3)),fixed(1)", "the parentheses do not pair"},
    {"machine[1].uptime=exponential(1),,fixed(1)", "an empty value"},
    {"machine[1].uptime.sd=3", "unknown machine field \"uptime.sd\""},
};

TEST(Families, BadTimesAreRefusedNamingTheItem) {
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.arg);
        sweep::Setting s;
        std::string err;
        EXPECT_FALSE(sweep::parsesetting(b.arg, s, err));
        EXPECT_NE(err.find(b.says), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }
}

// uptime.mean keeps the cv and the third moment over the mean's cube: sd and m3 scale with
// the mean, and an exponential stays one to the last bit.
TEST(Families, ShapeKeptMeansScaleSdAndThirdMoment) {
    sweep::Sweep sw = onesetting("machine[*].uptime.mean=50,7,333.3,1e-3");
    for (long p = 0; p < sw.points; p++) {
        double v = sw.settings[0].values[static_cast<size_t>(p)];
        SCOPED_TRACE(v);
        std::string text, err;
        ASSERT_TRUE(sweep::makepoint(sw, p, text, err)) << err;
        // Machine 0 of the base is exponential (100, 100, 6e6); machine 1 has cv 1/2.
        EXPECT_EQ(line.upmean[0], v);
        EXPECT_EQ(line.upsd[0], v);
        EXPECT_NEAR(line.upm3[0] / (6 * v * v * v), 1, 1e-15);
        EXPECT_EQ(line.upsd[1], 0.5 * v);
        EXPECT_NEAR(line.upm3[1] / (v * v * v), 15e6 / 8e6, 1e-15);
        EXPECT_EQ(line.downmean[0], 10); // the down times stay
    }
    sweep::Setting s;
    std::string err, text;
    ASSERT_TRUE(sweep::parsesetting("machine[0].downtime.mean=0", s, err)) << err;
    sw.settings = {s};
    EXPECT_FALSE(sweep::makepoint(sw, 0, text, err));
    EXPECT_NE(err.find("machine[0].downtime.mean: the mean 0 is not a finite number > 0"),
              std::string::npos)
        << err;
}

// The exact figures of a shape-kept exponential are those of the exponential of that mean
// set whole, and a plain uptimemean (keeping sd and m3) gives other figures: the change of
// shape that a sweep of it mixes into the study.
TEST(Families, ShapeKeptExponentialHasTheExponentialsExactFigures) {
    for (const char *mean : {"50", "400", "12.5"}) {
        SCOPED_TRACE(mean);
        auto exactof = [&](const std::string &arg) {
            sweep::Sweep sw = onesetting(arg);
            std::string text, err;
            EXPECT_TRUE(sweep::makepoint(sw, 0, text, err)) << err;
            return sweep::exactpoint();
        };
        sweep::ExactCells kept = exactof(std::string("machine[0].uptime.mean=") + mean);
        sweep::ExactCells whole =
            exactof(std::string("machine[0].uptime=exponential(") + mean + ")");
        sweep::ExactCells plain = exactof(std::string("machine[0].uptimemean=") + mean);
        ASSERT_TRUE(kept.ok) << kept.message;
        ASSERT_TRUE(whole.ok) << whole.message;
        EXPECT_EQ(kept.values, whole.values);
        EXPECT_TRUE(!plain.ok || plain.values != whole.values);
    }
}

TEST(Families, PlainMeanAloneGetsTheShapeNote) {
    struct Case {
        std::vector<const char *> sets;
        bool noted;
    };
    const Case cases[] = {
        {{"machine[0].uptimemean=50,200"}, true},
        {{"machine[*].downtimemean=5"}, true},
        {{"machine[0].uptimemean=50,200", "machine[0].uptimesd=50,200"}, false},
        {{"machine[1].uptimemean=50", "machine[*].uptimem3=1e6"}, false},
        {{"machine[1].uptimemean=50", "machine[0].uptimesd=50"}, true},
        {{"machine[0].uptime.mean=50,200"}, false},
        {{"machine[0].downtimemean=5", "machine[0].downtime=exponential(3)"}, false},
        {{"buffer[1].capacity=5"}, false},
    };
    for (const Case &c : cases) {
        sweep::Sweep sw;
        for (const char *a : c.sets) {
            sweep::Setting s;
            std::string err;
            ASSERT_TRUE(sweep::parsesetting(a, s, err)) << err;
            sw.settings.push_back(s);
        }
        std::string note = sweep::shapenote(sw);
        SCOPED_TRACE(c.sets[0]);
        EXPECT_EQ(!note.empty(), c.noted) << note;
        if (c.noted) {
            EXPECT_NE(note.find(".mean=... keeps the shape"), std::string::npos) << note;
        }
    }
}

} // namespace
