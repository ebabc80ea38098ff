// crlog against quad precision: logq from libquadmath, rounded to double, is the reference
// (the cast rounds correctly, and logq is accurate to about one quad ulp), on drand48 values,
// on edge values of the reduction and the exponent range, and against independently computed
// results for arguments whose logarithm lies extremely close to a rounding boundary.

#include "variates/crlog.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__x86_64__)
extern "C" __float128 logq(__float128);
static double reference(double x) { return double(logq(x)); }
#elif defined(__aarch64__) && __LDBL_MANT_DIG__ == 113
static double reference(double x) { return double(std::log((long double)x)); }
#else
#error "the crlog test needs a binary128 logarithm"
#endif

static std::string describe(double x, double got, double want) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "crlog(%a) = %a, want %a\n", x, got, want);
    return buf;
}

struct report {
    std::size_t bad = 0;
    std::string first; // the first few mismatches
};

// Compares crlog with the reference on every value; logq is slow (some microseconds), so the
// values are spread over the hardware threads.
static report compare(const std::vector<double> &xs) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<report> parts(n);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; t++)
        pool.emplace_back([&xs, &parts, n, t] {
            for (std::size_t i = t; i < xs.size(); i += n) {
                double got = crlog(xs[i]), want = reference(xs[i]);
                if (got != want && parts[t].bad++ < 5)
                    parts[t].first += describe(xs[i], got, want);
            }
        });
    for (std::thread &th : pool)
        th.join();
    report all;
    for (const report &p : parts) {
        all.bad += p.bad;
        all.first += p.first;
    }
    return all;
}

TEST(CrLog, MatchesQuadOnDrand48Values) {
    constexpr long count = 10000000;
    constexpr long chunk = 1 << 20;
    srand48(20240611);
    unsigned long long before = crlog_fallbacks();
    std::size_t bad = 0;
    std::string first;
    std::vector<double> xs;
    for (long done = 0; done < count; done += chunk) {
        xs.clear();
        for (long i = done; i < std::min(count, done + chunk); i++)
            xs.push_back(drand48());
        report r = compare(xs);
        bad += r.bad;
        if (first.size() < 1000)
            first += r.first;
    }
    EXPECT_EQ(bad, 0u) << first;
    unsigned long long fell = crlog_fallbacks() - before;
    std::printf("fast path undecided on %llu of %ld drand48 values (%.2g)\n", fell, count,
                double(fell) / double(count));
}

TEST(CrLog, MatchesQuadOnEdgeValues) {
    std::vector<double> xs;
    // The smallest and the largest drand48 values k 2^-48.
    for (int k = 1; k <= 1 << 17; k++)
        xs.push_back(std::ldexp(double(k), -48));
    for (int k = 1; k <= 1 << 16; k++)
        xs.push_back(1 - std::ldexp(double(k), -48));
    // Next to 1, where ln x is tiny and all its digits come from r.
    double below = 1, above = 1;
    for (int n = 0; n < 1 << 15; n++) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, 2.0);
        xs.push_back(below);
        xs.push_back(above);
    }
    for (int i = 1; i <= 53; i++)
        xs.push_back(1 - std::ldexp(1.0, -i));
    for (int i = 1; i <= 52; i++)
        xs.push_back(1 + std::ldexp(1.0, -i));
    // Powers of two and their neighbours over the whole exponent range, subnormals included.
    for (int e = -1074; e <= 1023; e++) {
        double p = std::ldexp(1.0, e);
        xs.push_back(p);
        xs.push_back(std::nextafter(p, 0.0));
        xs.push_back(std::nextafter(p, HUGE_VAL));
    }
    for (int k = 1; k <= 4096; k++)
        xs.push_back(k * std::numeric_limits<double>::denorm_min());
    xs.push_back(DBL_MIN - std::numeric_limits<double>::denorm_min());
    xs.push_back(DBL_MIN);
    xs.push_back(DBL_MAX);
    // The boundaries of the table cells (m = 1 + (j - 1/2)/256) and their neighbours, in
    // binades where the exponent correction and the cell choice interact differently.
    for (int e : {-1074, -1060, -1022, -1, 0, 1, 1023}) {
        for (int j = 1; j <= 256; j++) {
            double b = std::ldexp(1 + (j - 0.5) / 256, e);
            xs.push_back(b);
            xs.push_back(std::nextafter(b, 0.0));
            xs.push_back(std::nextafter(b, HUGE_VAL));
        }
    }
    // Random positive doubles over the whole range: random bit patterns without the sign.
    srand48(7);
    for (int n = 0; n < 1 << 17; n++) {
        std::uint64_t bits = (std::uint64_t(lrand48()) << 33 ^ std::uint64_t(lrand48()) << 12 ^
                              std::uint64_t(lrand48())) &
                             0x7fffffffffffffff;
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (x > 0 && std::isfinite(x))
            xs.push_back(x);
    }
    report r = compare(xs);
    EXPECT_EQ(r.bad, 0u) << r.first;
}

TEST(CrLog, DomainEndsAndKnownResults) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(crlog(0.0), -inf);
    EXPECT_EQ(crlog(-0.0), -inf);
    EXPECT_EQ(crlog(inf), inf);
    EXPECT_EQ(crlog(1.0), 0.0);
    EXPECT_FALSE(std::signbit(crlog(1.0)));
    for (double x :
         {-inf, -DBL_MAX, -1.0, -DBL_MIN, -std::numeric_limits<double>::denorm_min(), nan, -nan})
        EXPECT_TRUE(std::isnan(crlog(x))) << std::hexfloat << x;
    // Well-known results: ln 2 rounded, and multiples of ln 2 at the ends of the range.
    EXPECT_EQ(crlog(2.0), 0x1.62e42fefa39efp-1);
    EXPECT_EQ(crlog(0.5), -0x1.62e42fefa39efp-1);
    EXPECT_EQ(crlog(DBL_MAX), 0x1.62e42fefa39efp+9);
    EXPECT_EQ(crlog(std::numeric_limits<double>::denorm_min()), -0x1.74385446d71c3p+9);
}

// Arguments whose logarithm lies within 2^-49 to 2^-61 units in the last place of a midpoint
// between two doubles, from Lefevre's list of hard-to-round cases (as collected in the
// CORE-MATH project's log.wc). The expected results are not from logq: they were computed
// with Python's decimal module at 100 digits, ln rounded to double through fractions.
struct hardcase {
    double x, want;
};
static constexpr hardcase hardcases[] = {
    {0x1.ffe13ee43d9a6p-1016, -0x1.5fc5b6344a7f1p+9},
    {0x1.9b45da8e653fbp-1014, -0x1.5f3046d51161ap+9},
    {0x1.0852b64518f8cp-992, -0x1.57c8f608bb92fp+9},
    {0x1.96e6149f0a2b2p-734, -0x1.fc4e8031b27f9p+8},
    {0x1.a83cd2138f4a5p-728, -0x1.f81b24dd64723p+8},
    {0x1.a2278ec89ff6fp-513, -0x1.6318053eca73cp+8},
    {0x1.c573e7d6a51cap-512, -0x1.6251d41c58250p+8},
    {0x1.b4f6b3f397b43p-69, -0x1.7a57013b0947ep+5},
    {0x1.bab58969fda72p-67, -0x1.6f251f06a28efp+5},
    {0x1.3a0a0f6c92425p-65, -0x1.66cd4350c5669p+5},
    {0x1.8a3f666d43045p-64, -0x1.5f6fdb6a0e88ep+5},
    {0x1.dcda14e516518p-63, -0x1.585eb51efa760p+5},
    {0x1.b6cdea5b38656p-62, -0x1.537d701b1044cp+5},
    {0x1.78f003fef6a18p-60, -0x1.499d8cceb3993p+5},
    {0x1.b7d3fc0c3978p-56, -0x1.323345e66413fp+5},
    {0x1.ceb48f4af9707p-56, -0x1.31cb6d18f4888p+5},
    {0x1.70107e0392953p-55, -0x1.2e14826cbaa79p+5},
    {0x1.68cb04a9c4c81p-54, -0x1.28b1cf0cc1277p+5},
    {0x1.d10857b6a77fbp-49, -0x1.0af031719063dp+5},
    {0x1.f74f4a9b4c991p-49, -0x1.0a4e332c345d0p+5},
    {0x1.1bda531792265p-48, -0x1.0957a04bf272ep+5},
    {0x1.5e01ef282792p-48, -0x1.07aa929191e64p+5},
    {0x1.0f113ebfeac94p-47, -0x1.042a7336d5a84p+5},
    {0x1.215ecc7dc70f1p-47, -0x1.03a4a25147ed2p+5},
    {0x1.fd9c7fe5fcd74p-47, -0x1.fe3b2c5bc2fe7p+4},
    {0x1.7731b01792696p-46, -0x1.f80a41ec8c8b8p+4},
    {0x1.eace42af7d72dp-45, -0x1.e8a6ebd03bedep+4},
    {0x1.ebc7d894721ffp-45, -0x1.e89ecaf91d828p+4},
    {0x1.8b330005f7d75p-44, -0x1.e107390eddc7fp+4},
    {0x1.03372fbd7850fp-43, -0x1.dcaf7f76a0161p+4},
    {0x1.598dccfe1b0eap-43, -0x1.d815f1cb12635p+4},
    {0x1.1bfa6adc9bfc1p-42, -0x1.d022a89b789cdp+4},
    {0x1.27b24d55d2ff8p-32, -0x1.6095b949a0323p+4},
    {0x1.2b682ec48306ep-32, -0x1.6062a55f2fa16p+4},
    {0x1.69ec808bbeb11p-28, -0x1.30fd65d8d5b31p+4},
    {0x1.35b2c79ac57dbp-26, -0x1.1d4d6fb31f276p+4},
    {0x1.51852e1bfcd5p-25, -0x1.10d5f0b128f3ap+4},
    {0x1.548ef8682304fp-25, -0x1.10b13bfebed91p+4},
    {0x1.0d075b9ba6ba9p-21, -0x1.d034d6aa26841p+3},
    {0x1.8459c8251cf45p-21, -0x1.c475a1deeac66p+3},
    {0x1.f3a554088bfe7p-21, -0x1.bc65532c726a6p+3},
    {0x1.6bdf7178e2d4dp-20, -0x1.b05cb4b1b0b27p+3},
    {0x1.08bf40e995b27p-19, -0x1.a45bbdcdca248p+3},
    {0x1.2cdbbe9255358p-19, -0x1.a0444625fa209p+3},
    {0x1.83432adc159b4p-19, -0x1.983019509bd8fp+3},
    {0x1.eec3d80398e35p-19, -0x1.905937f658bf2p+3},
    {0x1.3b5e49a4d913p-18, -0x1.8894280929cc8p+3},
    {0x1.985b7fe014501p-18, -0x1.804f548e6d5c5p+3},
    {0x1.adf0cb6195abbp-17, -0x1.687b255350197p+3},
    {0x1.c2e742aa8b67bp-16, -0x1.50c6e55ebfdd5p+3},
    {0x1.cd06640fdf4adp-16, -0x1.50110a5e50a56p+3},
    {0x1.ad16498fc5378p-15, -0x1.3c2ee6dc76cb2p+3},
    {0x1.e4aaf6daedd37p-15, -0x1.3849157fff990p+3},
    {0x1.e74c6fd3f46dap-15, -0x1.381cbd0c80a0cp+3},
    {0x1.36d70c3fc4781p-14, -0x1.305196b7dc5e9p+3},
    {0x1.90de205389a03p-14, -0x1.282dedd5c3009p+3},
    {0x1.1a2f216f2d09p-13, -0x1.1d3ba589b4da5p+3},
    {0x1.633bd6ac24198p-13, -0x1.15ddb6f74c005p+3},
    {0x1.73817f5393f96p-13, -0x1.146ece764cf4cp+3},
    {0x1.83dc34c452c92p-2, -0x1.f11038e8bd5b7p-1},
    {0x1.c561acae663p-2, -0x1.a1254f734e046p-1},
    {0x1.e10ebcd9311ep-2, -0x1.82cee93d8f721p-1},
    {0x1.f5e80a12e1d3cp-2, -0x1.6d15f53574ba2p-1},
    {0x1.f766f6eee65a2p-2, -0x1.6b8fe9a7d0dc8p-1},
    {0x1.fdd41fad591d7p-2, -0x1.65113edf00bd8p-1},
    {0x1.1f46a3be4aff4p-1, -0x1.27e012dd9495ap-1},
    {0x1.25fd45593f228p-1, -0x1.1c0c45537d87ep-1},
    {0x1.2686f00048285p-1, -0x1.1b1cbc3534220p-1},
    {0x1.478b240d150fcp-1, -0x1.c96cb1a35ce4cp-2},
    {0x1.fe5755f3a16e2p-1, -0x1.a95a8aeb6bbc4p-9},
    {0x1.3d1deaa03de61p+26, 0x1.23c653a26f90ap+4},
    {0x1.0092086ce40eap+27, 0x1.2b79a65f906f0p+4},
    {0x1.a375f223bfbdbp+40, 0x1.c383ced6aaf2ep+4},
    {0x1.ada8efe03f7ecp+40, 0x1.c3e635ebe0b2ep+4},
    {0x1.543d3304d623dp+41, 0x1.cb418eed2a76bp+4},
    {0x1.3eadf7aa84dc7p+44, 0x1.eb7ad11dc0fd1p+4},
    {0x1.ffd4d04fc0b7dp+44, 0x1.f30f89dce92f4p+4},
    {0x1.bb8c9dd26f62cp+45, 0x1.fbdc2dc87293ep+4},
    {0x1.096ad459246cap+49, 0x1.1000b10faafa5p+5},
    {0x1.c995158c6ecfcp+49, 0x1.145c24652fc35p+5},
    {0x1.e5ddfb3b41f29p+64, 0x1.680475846bd2dp+5},
    {0x1.060f9d5a35a03p+959, 0x1.4c6032a8bbf42p+9},
    {0x1.47319eb62df64p+999, 0x1.5a59863937c50p+9},
    {0x1.fcdb4d6db2715p+1013, 0x1.5f6c2bac6a672p+9},
};

TEST(CrLog, HardToRoundCases) {
    unsigned long long before = crlog_accurate();
    for (const hardcase &c : hardcases)
        EXPECT_EQ(crlog(c.x), c.want) << std::hexfloat << "crlog(" << c.x << ")";
    // Most of these lie closer to a midpoint than the margin crlog demands of the logq result,
    // so they reach its quad-pair evaluation; make sure the table keeps exercising it.
    EXPECT_GT(crlog_accurate(), before);
}

// Arguments within 2^-7 of 1, where the error of the fast evaluation is largest (about
// 2^-70), for which its double pair lies on the other side of a midpoint than ln x. A rounding
// test that trusted the pair beyond its error bound would return the wrong neighbour here.
// Found by a search over random arguments; expected results from Python's decimal module.
static constexpr hardcase closecalls[] = {
    {0x1.fcb53c45d0091p-1, -0x1.a6be2903e4431p-8},  {0x1.fd34285276de6p-1, -0x1.66e6f6c104f5dp-8},
    {0x1.fd579f44ca076p-1, -0x1.55132ee2b9037p-8},  {0x1.fe80b361fd043p-1, -0x1.7fdc5f5c7f404p-9},
    {0x1.fe8df9d714bcap-1, -0x1.728c1eedb1097p-9},  {0x1.fe96320742298p-1, -0x1.6a4e0aba2d359p-9},
    {0x1.fea09f1f9ba0dp-1, -0x1.5fd9aa5e14307p-9},  {0x1.feb08553fd9dep-1, -0x1.4fe8c4aeef774p-9},
    {0x1.feb63e17d91a8p-1, -0x1.4a2c46d3d3870p-9},  {0x1.fec8dacc1b416p-1, -0x1.3783e51e15393p-9},
    {0x1.feda7ac98d1f3p-1, -0x1.25d979357e0f9p-9},  {0x1.fede8db35ba72p-1, -0x1.21c43c5837b44p-9},
    {0x1.fee66e2caecdp-1, -0x1.19df5c1cda8d9p-9},   {0x1.feed00fcbd462p-1, -0x1.1348f7772dfe9p-9},
    {0x1.fef9d2b605286p-1, -0x1.0670811cc9a37p-9},  {0x1.ff0215f30bfb2p-1, -0x1.fc522fd333829p-10},
    {0x1.ff09b64d7c44ap-1, -0x1.ed0a03ef6c0d7p-10}, {0x1.ff0e6ee44a4b4p-1, -0x1.e3945495bff81p-10},
    {0x1.ff22d6b006ea6p-1, -0x1.bab243ab1feabp-10}, {0x1.ff43ee98e2ffdp-1, -0x1.7867f3f1a2a0dp-10},
    {0x1.ff586826e962ap-1, -0x1.4f6699e4730dbp-10}, {0x1.ff68b35e14312p-1, -0x1.2ec6026768f1dp-10},
    {0x1.ff80f4032088cp-1, -0x1.fc6f0ad3619edp-11}, {0x1.003a25cc18e73p+0, 0x1.d0f9942d976cdp-11},
    {0x1.004a5f4b9f555p+0, 0x1.29520063ada59p-10},  {0x1.005f7447620c8p+0, 0x1.7d8a003183f0dp-10},
    {0x1.007a9ec7b0e68p+0, 0x1.ea05ccc70b223p-10},  {0x1.007d151b67622p+0, 0x1.f3da5a22a148bp-10},
    {0x1.007e3ef58bf43p+0, 0x1.f87f7afe0fb9bp-10},  {0x1.009300034338p+0, 0x1.25abbdc500cb3p-9},
    {0x1.00a49eee0d48cp+0, 0x1.48d42d62d4f2fp-9},   {0x1.01a3413428f64p+0, 0x1.a1eb59f256979p-8},
};

TEST(CrLog, CloseCallsNearOne) {
    for (const hardcase &c : closecalls)
        EXPECT_EQ(crlog(c.x), c.want) << std::hexfloat << "crlog(" << c.x << ")";
}

// crlogn against crlog, bit for bit, on each of its evaluations that this build and CPU have.
// The automatic choice comes last, so the tests leave it in force.
static const struct {
    CrLogPath path;
    const char *name;
} batchpaths[] = {{CrLogPath::scalar, "scalar"},
                  {CrLogPath::sse2, "sse2"},
                  {CrLogPath::avx2, "avx2"},
                  {CrLogPath::avx512, "avx512"},
                  {CrLogPath::automatic, "automatic"}};

static std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Compares crlogn's results ys for xs with crlog's; the first few mismatches go to first.
static std::size_t mismatches(const std::vector<double> &xs, const std::vector<double> &ys,
                              std::string &first) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < xs.size(); i++) {
        double want = crlog(xs[i]);
        if (bits(ys[i]) != bits(want) && bad++ < 5)
            first += "at " + std::to_string(i) + ": " + describe(xs[i], ys[i], want);
    }
    return bad;
}

// The whole of xs in one call, on every path.
static void expectbatchmatches(const std::vector<double> &xs) {
    for (const auto &p : batchpaths) {
        SCOPED_TRACE(p.name);
        if (!crlogn_usepath(p.path)) {
            std::printf("crlogn path %s not available here\n", p.name);
            continue;
        }
        std::vector<double> ys(xs.size());
        crlogn(xs.data(), ys.data(), int(xs.size()));
        std::string first;
        EXPECT_EQ(mismatches(xs, ys, first), 0u) << first;
    }
    crlogn_usepath(CrLogPath::automatic);
}

TEST(CrLogBatch, PathsOfThisBuild) {
    EXPECT_TRUE(crlogn_usepath(CrLogPath::scalar));
#if defined(__x86_64__)
    EXPECT_TRUE(crlogn_usepath(CrLogPath::sse2));
    EXPECT_EQ(crlogn_usepath(CrLogPath::avx2), bool(__builtin_cpu_supports("avx2")));
    EXPECT_EQ(crlogn_usepath(CrLogPath::avx512), bool(__builtin_cpu_supports("avx512f")));
#else
    EXPECT_FALSE(crlogn_usepath(CrLogPath::sse2));
    EXPECT_FALSE(crlogn_usepath(CrLogPath::avx2));
    EXPECT_FALSE(crlogn_usepath(CrLogPath::avx512));
#endif
    EXPECT_TRUE(crlogn_usepath(CrLogPath::automatic));
}

// The simulator's arguments: k 2^-48 for random k, with both ends of the grid and zero.
TEST(CrLogBatch, MatchesScalarOnDrand48Grid) {
    std::vector<double> xs = {0.0, 0x1p-48, 1 - 0x1p-48};
    std::uint64_t s = 0x9e3779b97f4a7c15;
    while (xs.size() < 10000000) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        xs.push_back(double(s >> 16) * 0x1p-48);
    }
    expectbatchmatches(xs);
}

// Random bit patterns (both signs, subnormals, infinities, NaNs with payloads), the values of
// the domain's ends, and the hard cases of the tests above.
TEST(CrLogBatch, MatchesScalarOverTheWholeRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double dmin = std::numeric_limits<double>::denorm_min();
    std::vector<double> xs = {0.0,
                              -0.0,
                              inf,
                              -inf,
                              std::nan(""),
                              -std::nan(""),
                              std::bit_cast<double>(0x7ff0000000000001ULL),
                              std::bit_cast<double>(0xfff8dead0000beefULL),
                              dmin,
                              -dmin,
                              DBL_MIN,
                              std::nextafter(DBL_MIN, 0.0),
                              -DBL_MIN,
                              DBL_MAX,
                              -DBL_MAX,
                              1.0,
                              -1.0,
                              2.0,
                              0.5};
    for (const hardcase &c : hardcases)
        xs.push_back(c.x);
    for (const hardcase &c : closecalls)
        xs.push_back(c.x);
    std::uint64_t s = 12345;
    for (int n = 0; n < 1 << 20; n++) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        std::uint64_t b = s ^ (s >> 29);
        xs.push_back(std::bit_cast<double>(b));
        xs.push_back(std::bit_cast<double>(b & 0x7fffffffffffffff)); // positive
        xs.push_back(std::bit_cast<double>(b & 0x800fffffffffffff)); // subnormal or zero
    }
    expectbatchmatches(xs);
}

// Every length 0..17 from an aligned and a misaligned start, with one argument that the fast
// lanes do not settle at each position in turn (the others ordinary drand48 values): each
// result in its place, nothing written past the end, and the same in place (y = x).
TEST(CrLogBatch, EveryLengthAndLane) {
    const double odd[] = {
        0.0, -1.0, std::nan(""), 0x1p-1070, hardcases[7].x, 1.5e300, 0x1.fe5755f3a16e2p-1};
    const double sentinel = -1234.5;
    for (const auto &p : batchpaths) {
        SCOPED_TRACE(p.name);
        if (!crlogn_usepath(p.path))
            continue;
        for (int len = 0; len <= 17; len++)
            for (int start = 0; start <= 1; start++)
                for (int at = -1; at < len; at++)
                    for (double v : odd) {
                        SCOPED_TRACE(testing::Message() << "length " << len << " start " << start
                                                        << " at " << at << " value " << v);
                        std::vector<double> xs(start + len + 2), ys(start + len + 2, sentinel);
                        for (int i = 0; i < len; i++)
                            xs[start + i] = i == at ? v : (i + 1) * 0x1.3p-5;
                        crlogn(xs.data() + start, ys.data() + start, len);
                        std::vector<double> inplace = xs;
                        crlogn(inplace.data() + start, inplace.data() + start, len);
                        for (int i = 0; i < start + len + 2; i++) {
                            bool inside = i >= start && i < start + len;
                            double want = inside ? crlog(xs[i]) : sentinel;
                            ASSERT_EQ(bits(ys[i]), bits(want)) << "element " << i;
                            ASSERT_EQ(bits(inplace[i]), bits(inside ? want : xs[i]))
                                << "element " << i << " in place";
                        }
                        if (at == -1)
                            break; // no odd value placed: one pass is enough
                    }
    }
    crlogn_usepath(CrLogPath::automatic);
}
