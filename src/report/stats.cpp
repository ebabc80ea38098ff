#include "report/stats.h"

#include <cmath>

#include "model/linestate.h"

void updatestat(int run) {
    if (run > 0) {
        line.TH[run] = line.totalprod / line.t;
        for (int j = 1; j <= line.N; j++) {
            line.L1[run][j] = line.area1[j] / line.t;
            line.L2[run][j] = line.area2[j] / line.t;
            // A content that hardly moves gives a difference a rounding error from 0, on
            // either side: below 0 it is taken as 0, the spread it stands for.
            double d = line.L2[run][j] - line.L1[run][j] * line.L1[run][j];
            line.LS[run][j] = std::sqrt(d < 0 ? 0 : d);
        }
        for (int i = 0; i <= line.N; i++) {
            line.FM[run][i] = line.vmaxlength[i] / line.t;
            line.VM[run][i] = line.vmaxlength[i] / static_cast<double>(line.vmaxnr[i]);
        }
    }

    line.totalprod = 0;
    for (int j = 1; j <= line.N; j++) {
        line.area1[j] = 0;
        line.area2[j] = 0;
    }
    for (int i = 0; i <= line.N; i++) {
        line.vmaxlength[i] = 0;
        line.vmaxnr[i] = line.v[i] >= line.vmax[i] ? 1 : 0;
    }

    for (int i = 0; i <= line.N; i++)
        line.evmach[i] = line.evmach[i] - line.t;
    for (int j = 1; j <= line.N; j++)
        line.evbuf[j] = line.evbuf[j] - line.t;
    line.tsample = line.tsample - line.t;
    line.t = 0;
}
