// Student's t quantiles against published values, and the confidence half-width.

#include <cmath>

#include <gtest/gtest.h>

#include "tquantile.h"

using report::ci95;
using report::Figure;
using report::tquantile;

// The 0.975 quantile leaves 2.5% in each tail, which is what a two-sided 95% interval needs. The
// tolerance is relative, 1e-10 times the value, so 12.7 at df 1 and 1.96 at large df are held to
// the same number of digits.
TEST(TQuantile, KnownValuesAt975) {
    struct {
        int df;
        double t;
    } known[] = {
        {1, 12.706204736174705},      {2, 4.302652729749464},         {3, 3.182446305284263},
        {4, 2.776445105197793},       {5, 2.570581835636314},         {9, 2.2621571627982055},
        {10, 2.228138851986274},      {20, 2.085963447265837},        {30, 2.042272456301238},
        {100, 1.983971518523552},     {998, 1.9623438462163346},      {1000, 1.9623390808264085},
        {499, 1.9647293909876891},    {500, 1.9647198374673678},      {501, 1.9647103221754832},
        {100000, 1.9599877075346096}, {10000000, 1.9599642217672055},
    };
    for (auto k : known)
        EXPECT_NEAR(tquantile(0.975, k.df), k.t, 1e-10 * k.t) << "df " << k.df;
    // The four-digit table values people look up.
    EXPECT_NEAR(tquantile(0.975, 1), 12.7062, 5e-5);
    EXPECT_NEAR(tquantile(0.975, 9), 2.26216, 5e-6);
    EXPECT_NEAR(tquantile(0.975, 30), 2.04227, 5e-6);
}

TEST(TQuantile, LargeDfTendsToTheNormalQuantile) {
    const double z = 1.959963984540054;
    // Close to the largest 32-bit int, so df must not be doubled or incremented carelessly in int
    // arithmetic.
    EXPECT_NEAR(tquantile(0.975, 2000000000), z, 1e-8);
    // Falls monotonically towards it.
    double prev = INFINITY;
    for (int df : {1, 2, 5, 10, 50, 100, 1000, 100000, 10000000}) {
        double t = tquantile(0.975, df);
        EXPECT_LT(t, prev) << df;
        EXPECT_GT(t, z) << df;
        prev = t;
    }
}

TEST(TQuantile, OtherProbabilitiesAndSymmetry) {
    EXPECT_NEAR(tquantile(0.95, 10), 1.812461122811676, 1e-10);
    EXPECT_NEAR(tquantile(0.995, 5), 4.032142983557536, 1e-10);
    // By symmetry this is the negative of the 0.975 value for df 9.
    EXPECT_NEAR(tquantile(0.025, 9), -2.2621571627982055, 1e-10);
    EXPECT_EQ(tquantile(0.5, 7), 0);
    EXPECT_NEAR(tquantile(0.75, 1), 1.0, 1e-12); // Cauchy: tan(pi/4)
    EXPECT_NEAR(tquantile(0.975, 2), 4.302652729749464, 1e-10);
}

// Valid input is df of at least 1 and a probability strictly between 0 and 1, as the quantile is
// infinite at both ends.
TEST(TQuantile, OutsideItsDomainIsNan) {
    EXPECT_TRUE(std::isnan(tquantile(0.975, 0)));
    EXPECT_TRUE(std::isnan(tquantile(0.975, -3)));
    EXPECT_TRUE(std::isnan(tquantile(0, 5)));
    EXPECT_TRUE(std::isnan(tquantile(1, 5)));
    EXPECT_TRUE(std::isnan(tquantile(std::nan(""), 5)));
}

// The second member of Figure is a spread that divides by n, hence the root of n - 1: for 10 runs
// 2.26216 * 0.00223328 / 3 is about 0.001684. With 2 runs the root is 1, leaving t(1) * 2, about
// 25.41.
TEST(Ci95, IsTTimesThePopulationSpreadOverRootOfNMinusOne) {
    Figure f{1.07461, 0.00223328};
    auto ci = ci95(f, 10);
    ASSERT_TRUE(ci.has_value());
    EXPECT_NEAR(*ci, 2.2621571627982055 * 0.00223328 / 3, 1e-15);
    // The same as t times the sample standard deviation over the root of n.
    double n = 10, s = 0.00223328 * std::sqrt(n / (n - 1));
    EXPECT_NEAR(*ci, 2.2621571627982055 * s / std::sqrt(n), 1e-15);
    EXPECT_NEAR(*ci95(Figure{5, 2}, 2), 12.706204736174698 * 2, 1e-9);
}

// One run gives no interval at all, which callers must tell apart from an interval that is nan. A
// zero spread over several runs is a real interval of width 0.
TEST(Ci95, NoneFromOneRunAndNanFromANanSpread) {
    EXPECT_FALSE(ci95(Figure{3, 0}, 1).has_value());
    auto ci = ci95(Figure{3, std::nan("")}, 4);
    ASSERT_TRUE(ci.has_value());
    EXPECT_TRUE(std::isnan(*ci));
    EXPECT_EQ(*ci95(Figure{3, 0}, 4), 0);
}

// F quantiles: F(1, d) is the square of t(d); F_p(d1, d2) = 1 / F_{1-p}(d2, d1); a table value.
TEST(FQuantile, AgreesWithTAndItsOwnReflection) {
    // Squaring t folds both 2.5% tails into one upper tail of 5%, so 0.975 for t pairs with 0.95
    // for F. For d = 5 that is 2.5706 squared, about 6.608.
    for (int d : {1, 2, 5, 30, 200}) {
        double t = tquantile(0.975, d);
        EXPECT_NEAR(fquantile(0.95, 1, d) / (t * t), 1, 1e-10) << d;
    }
    // Testing the product against 1 makes the tolerance relative, whatever the size of the two
    // quantiles.
    for (int d1 : {1, 3, 9, 40})
        for (int d2 : {2, 7, 90, 400})
            for (double p : {0.025, 0.5, 0.975})
                EXPECT_NEAR(fquantile(p, d1, d2) * fquantile(1 - p, d2, d1), 1, 1e-9)
                    << p << " " << d1 << " " << d2;
    EXPECT_NEAR(fquantile(0.975, 5, 10), 4.236086, 1e-5);
    EXPECT_TRUE(std::isnan(fquantile(0.975, 0, 3)));
    EXPECT_TRUE(std::isnan(fquantile(1, 3, 3)));
}
