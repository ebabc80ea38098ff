#include "report/report.h"

#include <cmath>
#include <cstdio>

#include "model/linestate.h"
#include "report/summary.h"

void output(std::FILE *out) {
    std::fprintf(out, "length     %d\n", line.N);
    for (int i = 0; i <= line.N; i++) {
        std::fprintf(out, "\n");
        std::fprintf(out, "machine      %d\n", i);
        std::fprintf(out, "uptimemean   %g\n", line.upmean[i]);
        std::fprintf(out, "uptimesd %g\n", line.upsd[i]);
        std::fprintf(out, "uptimem3 %g\n", line.upm3[i]);
        std::fprintf(out, "downtimemean %g\n", line.downmean[i]);
        std::fprintf(out, "downtimesd   %g\n", line.downsd[i]);
        std::fprintf(out, "downtimem3 %g\n", line.downm3[i]);
        std::fprintf(out, "ratemax      %g\n", line.vmax[i]);
    }
    std::fprintf(out, "\n");
    for (int j = 1; j <= line.N; j++) {
        std::fprintf(out, "buffer       %d\n", j);
        std::fprintf(out, "capacity %g\n", line.K[j]);
    }
    std::fprintf(out, "\n");
    std::fprintf(out, "seed       %ld\n", static_cast<long>(line.seed));
    std::fprintf(out, "runlength  %g\n", line.runlength);
    std::fprintf(out, "nrrun      %d\n", line.nrrun);

    Summary th = summarize([](int r) { return line.TH[r]; });
    std::fprintf(out, "\n");
    std::fprintf(out, "throughput         %g      stdev %g\n", th.mean, th.spread);

    for (int j = 1; j <= line.N; j++) {
        Summary l1 = summarize([j](int r) { return line.L1[r][j]; });
        std::fprintf(out, "mean content buffer %d   %g  stdev %g\n", j, l1.mean, l1.spread);
        Summary ls = summarize([j](int r) { return line.LS[r][j]; });
        std::fprintf(out, "stdv content buffer %d   %g  stdev %g\n", j, ls.mean, ls.spread);
    }
    std::fprintf(out, "mean flow time     %g\n", meanflowtime());

    for (int i = 0; i <= line.N; i++) {
        Summary fm = summarize([i](int r) { return line.FM[r][i]; });
        std::fprintf(out,
                     "fraction of time machine %d produces at max rate is        %g   stdev %g\n",
                     i, fm.mean, fm.spread);
        Summary vm = summarize([i](int r) { return line.VM[r][i]; });
        std::fprintf(out,
                     "mean duration of period machine %d produces at max rate is %g   stdev %g\n",
                     i, vm.mean, vm.spread);
    }
}
