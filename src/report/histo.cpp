#include "report/histo.h"

#include <cstdio>

#include "model/linestate.h"

// The bin of a level b in a buffer of capacity K: the number of bins n = 1..HISTO_BINS-1 whose
// lower edge n*K/100 the level reaches, counted from n = 1 up to the first it does not reach.
// For K > 0 the edges do not decrease with n (each rounding is monotonic), so the count is the
// number of edges at or below b; it is found from the level's position b/K and then settled on
// the edges themselves, the same comparisons deciding. Any other capacity takes the count
// edge by edge.
static inline int histobin(double b, double K) {
    auto reaches = [b, K](int n) { return b >= n * K / 100; };
    int n = 0;
    if (K > 0) {
        double at = b / K * 100;
        n = at >= 0 ? (at < HISTO_BINS - 1 ? static_cast<int>(at) : HISTO_BINS - 1) : 0;
        while (n < HISTO_BINS - 1 && reaches(n + 1))
            n++;
        while (n > 0 && !reaches(n))
            n--;
        return n;
    }
    while (n < HISTO_BINS - 1 && reaches(n + 1))
        n++;
    return n;
}

void updatehisto() {
    line.nrsample += 1;
    line.tsample = line.runlength / 1000 + line.tsample;
    for (int j = 1; j <= line.N; j++)
        line.histo[j][histobin(line.b[j], line.K[j])] += 1;
}

void printhisto(std::FILE *out) {
    for (int j = 1; j <= line.N; j++) {
        std::fprintf(out, "buffer %d content distribution\n", j);
        for (int bin = 0; bin < HISTO_BINS; bin++)
            std::fprintf(out, "%g, %g\n", bin * line.K[j] / 100,
                         static_cast<double>(line.histo[j][bin]) /
                             static_cast<double>(line.nrsample));
    }
}
