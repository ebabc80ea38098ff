#include "report/report.h"

#include <cmath>
#include <cstdio>

#include "model/linestate.h"

// Mean and spread (population form) over runs 1..nrrun of the per-run values x(r),
// accumulated in run order. Runs that all give the same value leave a difference a rounding
// error from 0 under the root; below 0 it is taken as 0. Nothing else is guarded: a value
// that is not a number in some run makes both figures not a number.
struct Summary {
    double mean, spread;
};

template <class PerRun> static Summary summarize(PerRun x) {
    double s1 = 0, s2 = 0;
    for (int r = 1; r <= line.nrrun; r++) {
        s1 += x(r);
        s2 += x(r) * x(r);
    }
    double n = line.nrrun;
    double mean = s1 / n;
    double d = s2 / n - mean * mean;
    return {mean, std::sqrt(d < 0 ? 0 : d)};
}

void output() {
    std::printf("length     %d\n", line.N);
    for (int i = 0; i <= line.N; i++) {
        std::printf("\n");
        std::printf("machine      %d\n", i);
        std::printf("uptimemean   %g\n", line.upmean[i]);
        std::printf("uptimesd %g\n", line.upsd[i]);
        std::printf("uptimem3 %g\n", line.upm3[i]);
        std::printf("downtimemean %g\n", line.downmean[i]);
        std::printf("downtimesd   %g\n", line.downsd[i]);
        std::printf("downtimem3 %g\n", line.downm3[i]);
        std::printf("ratemax      %g\n", line.vmax[i]);
    }
    std::printf("\n");
    for (int j = 1; j <= line.N; j++) {
        std::printf("buffer       %d\n", j);
        std::printf("capacity %g\n", line.K[j]);
    }
    std::printf("\n");
    std::printf("seed       %ld\n", static_cast<long>(line.seed));
    std::printf("runlength  %g\n", line.runlength);
    std::printf("nrrun      %d\n", line.nrrun);

    Summary th = summarize([](int r) { return line.TH[r]; });
    std::printf("\n");
    std::printf("throughput         %g      stdev %g\n", th.mean, th.spread);

    double contents = 0;
    for (int j = 1; j <= line.N; j++) {
        Summary l1 = summarize([j](int r) { return line.L1[r][j]; });
        std::printf("mean content buffer %d   %g  stdev %g\n", j, l1.mean, l1.spread);
        contents += l1.mean;
        Summary ls = summarize([j](int r) { return line.LS[r][j]; });
        std::printf("stdv content buffer %d   %g  stdev %g\n", j, ls.mean, ls.spread);
    }
    std::printf("mean flow time     %g\n", contents / th.mean);

    for (int i = 0; i <= line.N; i++) {
        Summary fm = summarize([i](int r) { return line.FM[r][i]; });
        std::printf("fraction of time machine %d produces at max rate is        %g   stdev %g\n", i,
                    fm.mean, fm.spread);
        Summary vm = summarize([i](int r) { return line.VM[r][i]; });
        std::printf("mean duration of period machine %d produces at max rate is %g   stdev %g\n", i,
                    vm.mean, vm.spread);
    }
}
