/*
 * Settles a buffer at its bound and passes the resulting speed along the line until a buffer can
 * take up the difference. The state is set first, because the walks are steered by stbuf and start
 * at the buffer just settled. Each step derives one machine's speed from the speed just written
 * before it.
 */
#include "engine/bufevent.h"

#include "engine/buftimes.h"
#include "model/fatal.h"
#include "model/linestate.h"

static void ranempty(int a) {
    int i = a;
    while (i <= line.N && line.stbuf[i] == EMPTY) {
        if (line.stmach[i] != UP)
            fatal("Machine %d is not up, while buffer %d becomes empty: not possible\n", i, i);
        line.v[i] = line.q[i - 1] * line.v[i - 1];
        if (line.v[i] <= 0)
            park(i, STARVED); // at the speed just computed, 0 or below
        i = i + 1;
    }
    if (i > line.N)
        return;
    double x = line.q[i - 1] * line.v[i - 1] - line.v[i];
    // Machine i kept its speed while its inflow may have dropped: a full buffer stays full if x is
    // still 0 or more, otherwise it starts to drain.
    if (line.stbuf[i] == FULL) {
        if (x >= 0) {
            line.vnet[i] = 0;
        } else {
            line.vnet[i] = x;
            line.evbuf[i] = draintime(i);
            line.stbuf[i] = PARTIAL;
        }
    } else if (line.stbuf[i] == PARTIAL) {
        retime(i);
    }
}

static void ranfull(int a) {
    int i = a;
    while (i >= 1 && line.stbuf[i] == FULL) {
        if (line.stmach[i - 1] != UP)
            fatal("Machine %d is not up, while buffer %d becomes full: not possible\n", i - 1, i);
        // The speed at which inflow equals outflow: v[i] = 9 with q[i - 1] = 0.9 gives 10.
        line.v[i - 1] = line.v[i] / line.q[i - 1];
        if (line.v[i - 1] <= 0)
            park(i - 1, BLOCKED); // at the speed just computed, 0 or below
        i = i - 1;
    }
    if (i == 0)
        return;
    double x = line.q[i - 1] * line.v[i - 1] - line.v[i];
    if (line.stbuf[i] == EMPTY) {
        if (x <= 0) {
            line.vnet[i] = 0;
        } else {
            line.vnet[i] = x;
            line.evbuf[i] = filltime(i);
            line.stbuf[i] = PARTIAL;
        }
    } else if (line.stbuf[i] == PARTIAL) {
        retime(i);
    }
}

void updatebuf(int a) {
    // The sign must be read before vnet is cleared below.
    if (line.vnet[a] < 0)
        line.stbuf[a] = EMPTY;
    else if (line.vnet[a] > 0)
        line.stbuf[a] = FULL;
    else
        fatal("Event in buffer %d while vnet[%d] = 0: impossible", a, a);
    line.vnet[a] = 0;
    line.evbuf[a] = NEVER;
    if (line.stbuf[a] == EMPTY)
        ranempty(a);
    else
        ranfull(a);
}
