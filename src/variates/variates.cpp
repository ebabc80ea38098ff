#include "variates/variates.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "variates/crlog.h"
#include "variates/rng.h"

// The logarithms of the generator's next numbers, taken a group at a time ahead of their use:
// an event's time waits for the logarithm of its uniform number, and a group's logarithms cost
// a third of one taken alone (crlogn), off that wait. An entry is the state the number comes
// from and the logarithm of that number, a function of the state alone; so an entry found for
// the state just reached is the right logarithm whatever happened to the generator since the
// group was taken (a seeding, a state set by hand, numbers drawn with uniform()), and the
// stream itself is never touched: rngx and rngstate() stay the state after the last number
// drawn. Numbers used as they are (a phase choice) still get a logarithm in the group, which
// is skipped.
namespace {
constexpr int aheadsize = 32;
struct Ahead {
    std::uint64_t x[aheadsize]; // consecutive states of the generator
    double lnu[aheadsize];      // crlog(x[i] * 2^-48)
    int next = aheadsize;       // the first entry not yet passed; none before the first group
};
Ahead ahead;
} // namespace

// The generator i steps at once: x_i = (a[i] * x + c[i]) mod 2^48, so that a group's states do
// not wait for one another.
static constexpr struct Jumps {
    std::uint64_t a[aheadsize], c[aheadsize];
    constexpr Jumps() : a{1}, c{0} {
        for (int i = 1; i < aheadsize; i++) {
            a[i] = (RNG_A * a[i - 1]) & RNG_MASK;
            c[i] = (RNG_A * c[i - 1] + RNG_C) & RNG_MASK;
        }
    }
} jumps;

// Take the group of the states from x on.
static void refill(std::uint64_t x) {
    double u[aheadsize];
    for (int i = 0; i < aheadsize; i++) {
        ahead.x[i] = (jumps.a[i] * x + jumps.c[i]) & RNG_MASK;
        u[i] = static_cast<double>(ahead.x[i]) * 0x1p-48;
    }
    crlogn(u, ahead.lnu, aheadsize);
    ahead.next = 0;
}

// The entry of the generator's next state, without drawing it: a later one of the group, or
// the first of a new group.
static inline int aheadentry() {
    std::uint64_t x = (RNG_A * rngx + RNG_C) & RNG_MASK;
    int i = ahead.next;
    while (i < aheadsize && ahead.x[i] != x)
        i++;
    if (i == aheadsize) {
        refill(x);
        i = 0;
    }
    return i;
}

// uniform(), for a number used as it is: its entry, if it is the next one, is passed, so that
// the next logarithm is found at once.
static inline double choiceuniform() {
    double u = uniform();
    int i = ahead.next;
    if (i < aheadsize && ahead.x[i] == rngx)
        ahead.next = i + 1;
    return u;
}

double exponential(double rate) {
    int i = aheadentry();
    rngx = ahead.x[i];
    ahead.next = i + 1;
    return -ahead.lnu[i] / rate;
}

// sum + -ln(U)/rate for each of the next n numbers, added in stream order. The entries after
// the first found are the states that follow it, so they are taken as they come.
static double addexponentials(double sum, int n, double rate) {
    if (n == 1) // an Erlang(2) draw's first phase: no loop
        return sum + exponential(rate);
    while (n > 0) {
        int i = aheadentry();
        int end = n < aheadsize - i ? i + n : aheadsize;
        // Kept a plain loop: the additions are in order anyway, and the vector form's tail,
        // a branch per leftover entry, mispredicts on the varying lengths found in the group.
#pragma GCC unroll 1
        for (int j = i; j < end; j++)
            sum = sum + -ahead.lnu[j] / rate;
        rngx = ahead.x[end - 1];
        ahead.next = end;
        n -= end - i;
    }
    return sum;
}

Fit fitmoments(double mean, double sd, double m3) {
    Fit f{};
    f.mean = mean;
    f.cv2 = (sd / mean) * (sd / mean);
    if (sd == 0) {
        f.kind = FIT_FIXED;
        return f;
    }
    if (f.cv2 <= 1) {
        // Smallest k >= 2 with 1/k <= cv2 <= 1/(k-1).
        int k = 2;
        while (1.0 / k > f.cv2)
            k++;
        double kd = k;
        f.kind = FIT_ERLANG;
        f.k = k;
        f.p = (kd * f.cv2 - std::sqrt(kd * (1 + f.cv2) - (kd * kd) * f.cv2)) / (1 + f.cv2);
        f.mu = (kd - f.p) / mean;
        return f;
    }
    double m2 = sd * sd + mean * mean;
    if (mean * m3 >= 1.5 * (m2 * m2)) {
        if (1.5 * (m2 * m2) - mean * m3 == 0) {
            // The limit of the three-moment fit: the fast phase has length zero.
            f.kind = FIT_HYPERLIM;
            f.p1 = 1 - 2 * (mean * mean) / m2;
            f.mu2 = 2 * mean / m2;
            return f;
        }
        double e = (6 * (mean * mean) - 3 * m2) / (1.5 * (m2 * m2) - mean * m3);
        double a = (0.5 * m2 * e + 1) / mean;
        f.kind = FIT_HYPER3;
        f.mu1 = (a + std::sqrt(a * a - 4 * e)) / 2;
        f.mu2 = (a - std::sqrt(a * a - 4 * e)) / 2;
        f.p1 = (1 - mean * f.mu2) * f.mu1 / (f.mu1 - f.mu2);
        return f;
    }
    f.kind = FIT_HYPERBAL;
    f.p1 = (1 + std::sqrt((f.cv2 - 1) / (f.cv2 + 1))) / 2;
    f.mu1 = 2 * f.p1 / mean;
    f.mu2 = 2 * (1 - f.p1) / mean;
    return f;
}

double drawfit(const Fit &f) {
    switch (f.kind) {
    case FIT_ERLANG: {
        // The k-1 phases, -ln(U)/mu each, added in stream order.
        double sum = addexponentials(0, f.k - 1, f.mu);
        if (choiceuniform() > f.p)
            sum = sum + exponential(f.mu);
        return sum;
    }
    case FIT_HYPER3:
    case FIT_HYPERBAL:
        if (choiceuniform() < f.p1)
            return exponential(f.mu1);
        return exponential(f.mu2);
    case FIT_HYPERLIM:
        if (choiceuniform() < f.p1) {
            choiceuniform(); // the phase time is drawn, and has length zero
            return 0;
        }
        return exponential(f.mu2);
    default:
        return f.mean;
    }
}

double drawmoments(FitMemo &m, double mean, double sd, double m3) {
    std::uint64_t a = std::bit_cast<std::uint64_t>(mean);
    std::uint64_t b = std::bit_cast<std::uint64_t>(sd);
    std::uint64_t c = std::bit_cast<std::uint64_t>(m3);
    if (!m.made || m.mean != a || m.sd != b || m.m3 != c) {
        m.fit = fitmoments(mean, sd, m3);
        m.mean = a;
        m.sd = b;
        m.m3 = c;
        m.made = true;
    }
    return drawfit(m.fit);
}
