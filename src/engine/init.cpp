/*
 * Puts the line in the state from which the event loop starts. The generator is seeded before the
 * first draw, and machines are set in rising order because each speed depends on the one upstream.
 */
#include "engine/init.h"

#include "engine/machevent.h"
#include "model/linestate.h"
#include "variates/rng.h"

void initialization() {
    seedrng(line.seed);
    line.t = 0;
    line.totalprod = 0;

    line.stmach[0] = UP;
    line.evmach[0] = line.t + uptime(0);
    line.v[0] = line.vmax[0];
    line.vmaxlength[0] = 0;
    line.vmaxnr[0] = 1;

    for (int i = 1; i <= line.N; i++) {
        line.stmach[i] = UP;
        line.evmach[i] = line.t + uptime(i);
        double inflow = line.q[i - 1] * line.v[i - 1];
        line.v[i] = line.vmax[i] < inflow ? line.vmax[i] : inflow;
        line.vmaxlength[i] = 0;
        line.vmaxnr[i] = line.v[i] >= line.vmax[i] ? 1 : 0;
        line.b[i] = 0;
        // PARTIAL even at level 0 and net rate 0, so if the inflow later stops, draintime makes it
        // run empty at once.
        line.stbuf[i] = line.v[i] > 0 ? PARTIAL : EMPTY;
        line.area1[i] = 0;
        line.area2[i] = 0;
        line.vnet[i] = line.q[i - 1] * line.v[i - 1] - line.v[i];
        line.evbuf[i] = line.vnet[i] > 0 ? line.t + line.K[i] / line.vnet[i] : NEVER;
    }

    line.nrsample = 0;
    line.tsample = line.runlength / 1000;
    for (int j = 1; j <= line.N; j++)
        line.histo[j].fill(0);
}
