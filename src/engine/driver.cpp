#include "engine/driver.h"

#include "engine/advance.h"
#include "engine/bufevent.h"
#include "engine/machevent.h"
#include "model/fatal.h"
#include "model/linestate.h"
#include "report/histo.h"
#include "report/stats.h"

int nextevent(int &index) {
    int im = 0;
    for (int i = 1; i <= line.N; i++)
        if (line.evmach[i] < line.evmach[im])
            im = i;
    int jb = 1;
    for (int j = 1; j <= line.N; j++)
        if (line.evbuf[j] < line.evbuf[jb])
            jb = j;
    int kind;
    double first;
    if (line.evmach[im] < line.evbuf[jb]) {
        index = im;
        kind = MACH;
        first = line.evmach[im];
    } else {
        index = jb;
        kind = BUF;
        first = line.evbuf[jb];
    }
    return first < line.tsample ? kind : SAMPLE;
}

void simulate() {
    for (int run = 0; run <= line.nrrun; run++) {
        while (line.runlength > line.t) {
            line.tprev = line.t;
            int index = 0;
            int kind = nextevent(index);
            switch (kind) {
            case MACH:
                line.t = line.evmach[index];
                update();
                updatemach(index);
                break;
            case BUF:
                line.t = line.evbuf[index];
                update();
                updatebuf(index);
                break;
            case SAMPLE:
                line.t = line.tsample;
                update();
                updatehisto();
                break;
            default:
                fatal("nextevent is not MACH nor BUF: impossible\n");
            }
        }
        updatestat(run);
    }
}
