#include "report/histo.h"

#include <cstdio>

#include "model/linestate.h"

void updatehisto() {
    line.nrsample += 1;
    line.tsample = line.runlength / 1000 + line.tsample;
    for (int j = 1; j <= line.N; j++) {
        int bin = 1;
        while (bin <= HISTO_BINS - 1 && line.b[j] >= bin * line.K[j] / 100)
            bin++;
        line.histo[j][bin - 1] += 1;
    }
}

void printhisto() {
    for (int j = 1; j <= line.N; j++) {
        std::printf("buffer %d content distribution\n", j);
        for (int bin = 0; bin < HISTO_BINS; bin++)
            std::printf("%g, %g\n", bin * line.K[j] / 100,
                        static_cast<double>(line.histo[j][bin]) /
                            static_cast<double>(line.nrsample));
    }
}
