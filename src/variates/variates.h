#pragma once
// Times drawn from distributions fitted to a mean, a standard deviation and a third moment
// about zero, taken as numbers (the engine says whose moments they are):
//   cv2 <= 1: a mixture of Erlang(k-1) and Erlang(k) with a common rate (two moments);
//   cv2 > 1:  a two-phase hyperexponential, on three moments where they admit it, otherwise
//             on two moments with balanced means.
// Two treatments where the fit itself is undefined: a standard deviation of 0 gives the mean
// itself, drawing nothing; the boundary mean*m3 = 1.5*m2^2 draws from the limit of the
// three-moment fit (a zero time, or an exponential with mean m2/(2 mean)).

#include <cstdint>

enum FitKind : int {
    FIT_FIXED = 0,    // sd = 0: the mean itself, no uniform number drawn
    FIT_ERLANG = 1,   // Erlang(k-1) with probability p, else Erlang(k), rate mu
    FIT_HYPER3 = 2,   // rate mu1 with probability p1, else mu2; three moments
    FIT_HYPERBAL = 3, // as FIT_HYPER3, fitted on two moments with balanced means
    FIT_HYPERLIM = 4, // 0 with probability p1, else exponential with rate mu2
};

// The fitted distribution of one (mean, sd, m3).
struct Fit {
    int kind;    // FitKind
    double mean; // the mean fitted to; FIT_FIXED draws exactly this
    double cv2;  // squared coefficient of variation
    int k;       // FIT_ERLANG: number of phases, >= 2
    double p;    // FIT_ERLANG: probability of k-1 phases
    double mu;   // FIT_ERLANG: common phase rate
    double p1;   // hyperexponential: probability of the first phase (rate mu1)
    double mu1;  // hyperexponential: rate of the first phase, the faster one
    double mu2;  // hyperexponential: rate of the second phase
};

// Fit the distribution to the three moments. Defined for mean > 0 and, when sd != 0 and
// cv2 <= 1, cv2 >= 1/(2^31-1); the search for k costs k-1 steps.
Fit fitmoments(double mean, double sd, double m3);

// Draw one time from a fit, taking uniform numbers in the fixed order: for FIT_ERLANG the k-1
// phases, the mixing number, then the k-th phase if the mixing number exceeds p; for the
// hyperexponential fits the phase choice, then one phase.
double drawfit(const Fit &f);

// An exponential time with the given rate, -ln(U)/rate, from exactly one uniform number.
double exponential(double rate);

// The fit of one series of times, made at its first draw and reused for as long as the
// moments it was made from stay the same. A fit depends on nothing but the three moments, so a
// reused fit draws exactly the times a fresh one would; the search for k is paid once. A
// zeroed memo holds no fit.
struct FitMemo {
    bool made;                  // whether fit holds the fit of the moments below
    std::uint64_t mean, sd, m3; // the moments fitted, bit for bit (a NaN matches itself)
    Fit fit;
};

// drawfit(fitmoments(mean, sd, m3)), with the fit kept in memo: made again only when the
// moments differ from those memo holds.
double drawmoments(FitMemo &memo, double mean, double sd, double m3);
