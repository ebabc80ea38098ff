/*
 * Switches a machine between up and down and carries the effect both ways along the line, through
 * buffers at a bound to the first one that is not. A failure parks the neighbours it holds up,
 * with their remaining up time in evres. A repair adds the clock to that remainder when it
 * releases them, so time spent blocked or starved uses up no up time. Speeds are written before
 * the net rates and event times derived from them.
 */
#include "engine/machevent.h"

#include <array>

#include "engine/buftimes.h"
#include "model/fatal.h"
#include "model/linestate.h"
#include "variates/variates.h"

static std::array<FitMemo, MAX_MACHINES> upmemo, downmemo; // per machine 0..N

double uptime(int i) { return drawmoments(upmemo[i], line.upmean[i], line.upsd[i], line.upm3[i]); }

double downtime(int i) {
    return drawmoments(downmemo[i], line.downmean[i], line.downsd[i], line.downm3[i]);
}

static void failure(int m) {
    line.stmach[m] = DOWN;
    line.evmach[m] = downtime(m) + line.t;
    // Set before the walks, since both take their net rates from this speed.
    line.v[m] = 0;

    if (m > 0) {
        int j = m;
        while (j > 0 && line.stbuf[j] == FULL) {
            if (line.stmach[j - 1] != UP)
                fatal("Machine %d is not up, while buffer %d is full and machine %d is UP: not "
                      "possible\n",
                      j - 1, j, j);
            line.vnet[j] = 0;
            line.evbuf[j] = NEVER;
            line.v[j - 1] = 0;
            park(j - 1, BLOCKED);
            j = j - 1;
        }
        if (j > 0) {
            // Machine j stands still here, so the rate is the whole inflow. With q = 0.9 and v[j -
            // 1] = 10 it is 9, and 45 of free room fills at t + 5; an EMPTY buffer becomes
            // PARTIAL.
            line.vnet[j] = line.q[j - 1] * line.v[j - 1] - line.v[j];
            if (line.vnet[j] > 0) {
                line.evbuf[j] = filltime(j);
                line.stbuf[j] = PARTIAL;
            } else {
                line.evbuf[j] = NEVER;
            }
        }
    }

    if (m < line.N) {
        int j = m;
        while (j < line.N && line.stbuf[j + 1] == EMPTY) {
            if (line.stmach[j + 1] != UP)
                fatal("Machine %d is not up, while buffer %d is empty and machine %d is UP: not "
                      "possible\n",
                      j + 1, j + 1, j);
            line.vnet[j + 1] = 0;
            line.evbuf[j + 1] = NEVER;
            line.v[j + 1] = 0;
            park(j + 1, STARVED);
            j = j + 1;
        }
        if (j < line.N) {
            // With v[j] = 0 the rate is minus the speed of machine j + 1: a level of 30 drained at
            // 6 runs empty at t + 5, and a FULL buffer becomes PARTIAL.
            line.vnet[j + 1] = line.q[j] * line.v[j] - line.v[j + 1];
            if (line.vnet[j + 1] < 0) {
                line.evbuf[j + 1] = draintime(j + 1);
                line.stbuf[j + 1] = PARTIAL;
            } else {
                line.evbuf[j + 1] = NEVER;
            }
        }
    }
}

// Re-time the buffer j that ends a walk of a restart, which must be PARTIAL.
static void retimeend(int j) {
    // The upstream walk stops at a buffer that is not FULL, the downstream walk at one that is not
    // EMPTY. The opposite bound there would contradict the machine states.
    if (line.stbuf[j] != PARTIAL)
        fatal("Buffer %d is empty or full: not possible\n", j);
    retime(j);
}

static void repair(int m) {
    if (m > 0 && line.stbuf[m] == EMPTY) {
        if (line.stmach[m - 1] == UP)
            fatal("Machine %d is up, while buffer %d is empty and machine %d is DOWN: not "
                  "possible\n",
                  m - 1, m, m);
        line.stmach[m] = STARVED;
        // A fresh draw, unlike in park, because the old up time ended with the failure. It waits
        // in evres until a neighbour's restart releases the machine, whose speed is still 0.
        line.evres[m] = uptime(m);
        line.evmach[m] = NEVER;
        return;
    }
    if (m < line.N && line.stbuf[m + 1] == FULL) {
        if (line.stmach[m + 1] == UP)
            fatal("Machine %d is up, while buffer %d is full and machine %d is DOWN: not "
                  "possible\n",
                  m + 1, m + 1, m);
        line.stmach[m] = BLOCKED;
        line.evres[m] = uptime(m);
        line.evmach[m] = NEVER;
        return;
    }
    line.stmach[m] = UP;
    line.evmach[m] = uptime(m) + line.t;
    // Neither buffer holds the machine back at this point, so it starts at its maximum rate.
    line.v[m] = line.vmax[m];
    line.vmaxnr[m] += 1;

    if (m > 0) {
        int j = m;
        while (j > 0 && line.stbuf[j] == FULL) {
            if (line.stmach[j - 1] != BLOCKED)
                fatal("Machine %d is not blocked, while buffer %d is full and machine %d is DOWN "
                      "or BLOCKED: not possible\n",
                      j - 1, j, j);
            // The speed that would keep buffer j full, capped by the machine's own maximum. With
            // v[j] = 9 and q = 0.9 it is 10; a vmax of 8 gives an inflow of 7.2, so the buffer
            // drains at 1.8 and becomes PARTIAL.
            double r = line.v[j] / line.q[j - 1];
            line.v[j - 1] = r > line.vmax[j - 1] ? line.vmax[j - 1] : r;
            if (line.v[j - 1] >= line.vmax[j - 1])
                line.vmaxnr[j - 1] += 1;
            line.stmach[j - 1] = UP;
            line.evmach[j - 1] = line.evres[j - 1] + line.t;
            line.vnet[j] = line.q[j - 1] * line.v[j - 1] - line.v[j];
            if (line.vnet[j] < 0) {
                line.evbuf[j] = draintime(j);
                line.stbuf[j] = PARTIAL;
            } else {
                line.evbuf[j] = NEVER;
            }
            j = j - 1;
        }
        if (j > 0)
            retimeend(j);
    }

    if (m < line.N) {
        int j = m;
        while (j < line.N && line.stbuf[j + 1] == EMPTY) {
            if (line.stmach[j + 1] != STARVED)
                fatal("Machine %d is not starved, while buffer %d is empty and machine %d is "
                      "DOWN or STARVED: not possible\n",
                      j + 1, j + 1, j);
            double inflow = line.q[j] * line.v[j];
            // The machine takes what arrives, up to its maximum: an inflow of 9 against a vmax of
            // 6 leaves 3 to fill the buffer, while a vmax of 12 leaves it EMPTY with no event.
            line.v[j + 1] = line.vmax[j + 1] > inflow ? inflow : line.vmax[j + 1];
            if (line.v[j + 1] >= line.vmax[j + 1])
                line.vmaxnr[j + 1] += 1;
            line.stmach[j + 1] = UP;
            line.evmach[j + 1] = line.evres[j + 1] + line.t;
            line.vnet[j + 1] = line.q[j] * line.v[j] - line.v[j + 1];
            if (line.vnet[j + 1] > 0) {
                line.evbuf[j + 1] = fillfromempty(j + 1);
                line.stbuf[j + 1] = PARTIAL;
            } else {
                line.evbuf[j + 1] = NEVER;
            }
            j = j + 1;
        }
        if (j < line.N)
            retimeend(j + 1);
    }
}

// Parked machines have their event time at NEVER, so one that is STARVED or BLOCKED has no event
// to handle here.
void updatemach(int m) {
    if (line.stmach[m] == UP)
        failure(m);
    else if (line.stmach[m] == DOWN)
        repair(m);
    else
        fatal("machine %d is nor UP or DOWN: not possible\n", m);
}
