/*
 * Turns the state left in line into a text report, parameters first and results after. The
 * parameter half is driven by the linefields table, so a field's label and its place within a
 * block come from there. The result half hands summarize a small accessor per figure, which picks
 * one run's value. The order of the prints is the report's layout, and runline calls output only
 * after simulate.
 */
#include "report/report.h"

#include <cmath>
#include <cstdio>

#include "model/fields.h"
#include "model/linestate.h"
#include "report/summary.h"

// The echoed fields of block (a FieldBlock) for machine or buffer k, one line each.
static void echofields(std::FILE *out, int block, int k) {
    for (const LineField &f : linefields) {
        // A field with a null echo is left out of the report without notice.
        if (f.block != block || f.echo == nullptr)
            continue;
        // intslot takes no k, so an integer field prints the same value for whichever k is passed.
        if (f.kind == INTFIELD)
            std::fprintf(out, "%s%d\n", f.echo, intslot(f));
        else
            std::fprintf(out, "%s%g\n", f.echo, realslot(f, k));
    }
}

void output(std::FILE *out) {
    // The echo of the parameters: each machine block after an empty line, the buffer blocks
    // together, an empty line before the run settings.
    echofields(out, HEADITEM, 0);
    // Machines count from 0 and buffers from 1: N = 2 gives machines 0, 1, 2 and buffers 1, 2.
    for (int i = 0; i <= line.N; i++) {
        std::fprintf(out, "\n");
        std::fprintf(out, "%s%d\n", blockwords[MACHINEBLOCK].echo, i);
        echofields(out, MACHINEBLOCK, i);
    }
    std::fprintf(out, "\n");
    for (int j = 1; j <= line.N; j++) {
        std::fprintf(out, "%s%d\n", blockwords[BUFFERBLOCK].echo, j);
        echofields(out, BUFFERBLOCK, j);
    }
    std::fprintf(out, "\n");
    echofields(out, RUNITEMS, 0);

    Summary th = summarize([](int r) { return line.TH[r]; });
    std::fprintf(out, "\n");
    std::fprintf(out, "throughput         %g      stdev %g\n", th.mean, th.spread);

    for (int j = 1; j <= line.N; j++) {
        Summary l1 = summarize([j](int r) { return line.L1[r][j]; });
        std::fprintf(out, "mean content buffer %d   %g  stdev %g\n", j, l1.mean, l1.spread);
        // Two spreads meet here: ls.mean averages the runs' own LS values, ls.spread tells how
        // those differ between runs.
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
