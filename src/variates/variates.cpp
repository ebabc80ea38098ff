#include "variates/variates.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "model/linestate.h"
#include "variates/crlog.h"
#include "variates/rng.h"

double exponential(double rate) { return -crlog(uniform()) / rate; }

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
        // The k-1 phases, -ln(U)/mu each, added in stream order. Their uniforms are drawn a
        // chunk at a time so that the chunk's logarithms are taken together, except for a
        // single phase, which would only wait longer for its logarithm that way.
        constexpr int chunk = 16;
        double u[chunk], lnu[chunk];
        double sum = 0;
        if (f.k == 2)
            sum = sum + exponential(f.mu);
        else
            for (int left = f.k - 1; left > 0; left -= chunk) {
                int n = left < chunk ? left : chunk;
                for (int i = 0; i < n; i++)
                    u[i] = uniform();
                crlogn(u, lnu, n);
                for (int i = 0; i < n; i++)
                    sum = sum + -lnu[i] / f.mu;
            }
        if (uniform() > f.p)
            sum = sum + exponential(f.mu);
        return sum;
    }
    case FIT_HYPER3:
    case FIT_HYPERBAL:
        if (uniform() < f.p1)
            return exponential(f.mu1);
        return exponential(f.mu2);
    case FIT_HYPERLIM:
        if (uniform() < f.p1) {
            uniform(); // the phase time is drawn, and has length zero
            return 0;
        }
        return exponential(f.mu2);
    default:
        return f.mean;
    }
}

// The fit of one machine's up or down time, made at its first draw and reused for as long as
// the moments it was made from stay the same. A fit depends on nothing but the three moments,
// so a reused fit draws exactly the times a fresh one would; the search for k is paid once.
struct FitMemo {
    bool made;                  // whether fit holds the fit of the moments below
    std::uint64_t mean, sd, m3; // the moments fitted, bit for bit (a NaN matches itself)
    Fit fit;
};

static std::array<FitMemo, MAX_MACHINES> upmemo, downmemo; // per machine 0..N

static const Fit &memofit(FitMemo &m, double mean, double sd, double m3) {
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
    return m.fit;
}

// One routine serves both kinds of time.
double uptime(int i) {
    return drawfit(memofit(upmemo[i], line.upmean[i], line.upsd[i], line.upm3[i]));
}

double downtime(int i) {
    return drawfit(memofit(downmemo[i], line.downmean[i], line.downsd[i], line.downm3[i]));
}
