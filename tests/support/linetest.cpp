/*
 * Gives tests two ways to fill the shared record line, and one way to judge it. Description text
 * passes through the reader and then the checker, each of which can refuse it with a message,
 * while a quiet state is written straight into the record without either. The consistency check
 * only reads the record, so a test can call it between events without disturbing the run.
 */
#include "support/linetest.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "model/check.h"
#include "model/input.h"

std::string readtext(const std::string &text) {
    char msg[INPUT_MSGLEN];
    return readmemory(text.data(), text.size(), msg, sizeof msg) ? "" : msg;
}

std::string acceptstext(const std::string &text) {
    std::string msg = readtext(text);
    if (!msg.empty())
        return msg;
    // checkline takes no text: it judges the record readtext has just filled, so it must come
    // second and is skipped after a refusal.
    char buf[INPUT_MSGLEN];
    return checkline(buf, sizeof buf) ? "" : buf;
}

// The third moments are those of exponential times, 6 * mean^3: 6e6 for mean 100 and 6e3 for mean
// 10.
std::string uniformline(int N, int seed, double runlength, int nrrun) {
    std::ostringstream s;
    s << "length " << N << "\n";
    for (int i = 0; i <= N; i++)
        s << "machine " << i
          << " uptimemean 100 uptimesd 100 uptimem3 6e6 downtimemean 10 downtimesd 10"
             " downtimem3 6e3 ratemax 1 q 1\n";
    for (int j = 1; j <= N; j++)
        s << "buffer " << j << " capacity 10\n";
    s << "seed " << seed << " runlength " << runlength << " nrrun " << nrrun << "\n";
    return s.str();
}

void quietline(int N, double K) {
    resetstate();
    line.N = N;
    line.t = 100;
    line.tprev = 100;
    line.runlength = 1000;
    // The sample at 101 is the earliest event; the first failure, at 1000, falls on the run
    // length.
    line.tsample = 101;
    for (int i = 0; i <= N; i++) {
        line.upmean[i] = line.upsd[i] = 10;
        line.downmean[i] = line.downsd[i] = 1;
        line.vmax[i] = 1;
        line.q[i] = 1;
        line.stmach[i] = UP;
        line.v[i] = 1;
        // Distinct times avoid ties: machine 0 fails first, then machine 1.
        line.evmach[i] = 1000 + i;
    }
    for (int j = 1; j <= N; j++) {
        line.K[j] = K;
        line.b[j] = K / 2;
        line.stbuf[j] = PARTIAL;
        line.vnet[j] = 0;
        line.evbuf[j] = NEVER;
    }
}

static std::string broken(const char *what, int index) {
    return std::string(what) + " " + std::to_string(index);
}

std::string brokeninvariant() {
    const double idle = NEVER / 10; // NEVER after any number of shifts stays above this
    for (int i = 0; i <= line.N; i++) {
        int st = line.stmach[i];
        switch (st) {
        case DOWN:
            // Written as a negated comparison so that a NaN event time also fails.
            if (line.v[i] != 0 || !(line.evmach[i] < idle))
                return broken("down machine has speed or no repair end:", i);
            break;
        case UP:
            if (!(line.v[i] > 0 && line.v[i] <= line.vmax[i]) || !(line.evmach[i] < idle))
                return broken("up machine has speed outside 0..vmax or no failure:", i);
            break;
        // A stopped machine has no pending event; its remaining time waits in evres.
        case STARVED:
        case BLOCKED:
            if (line.v[i] != 0 || !(line.evmach[i] > idle) || !(line.evres[i] >= 0))
                return broken("stopped machine has speed, an event or no parked time:", i);
            // The end machine is tested first, so no buffer in front of machine 0 is looked up.
            if (st == STARVED && (i == 0 || line.stbuf[i] != EMPTY))
                return broken("starved machine without an empty buffer in front:", i);
            if (st == BLOCKED && (i == line.N || line.stbuf[i + 1] != FULL))
                return broken("blocked machine without a full buffer behind:", i);
            break;
        default:
            return broken("machine state code out of range:", i);
        }
        double ahead = line.t - 1e-9 * std::fmax(1, line.t);
        if (line.evmach[i] < ahead)
            return broken("machine event before the current time:", i);
    }
    for (int j = 1; j <= line.N; j++) {
        double inflow = line.q[j - 1] * line.v[j - 1];
        double outflow = line.v[j];
        int st = line.stbuf[j];
        // Rounding in a level grows with rate times time: K = 10, net rate 0.5 and t = 1000 allow
        // 1e-7 * 500 = 5e-5.
        double tol = 1e-7 * std::fmax(1, std::fmax(line.K[j], std::fabs(line.vnet[j]) * line.t));
        if (line.b[j] < -tol || line.b[j] > line.K[j] + tol)
            return broken("level out of range in buffer", j);
        if (st == EMPTY || st == FULL) {
            // A full buffer whose feeder was released to v/q keeps the rounding residue of
            // q*(v/q) - v as its net rate, a few units in the last place of the flow then,
            // until a walk that stops a neighbour clears it.
            double most = std::fmax(line.q[j - 1] * line.vmax[j - 1], line.vmax[j]);
            double residue = st == FULL ? 0x1p-50 * most : 0;
            if (std::fabs(line.vnet[j]) > residue || !(line.evbuf[j] > idle))
                return broken("settled buffer moves or has an event:", j);
            // An empty buffer holds back the machine after it, a full one the machine before it. A
            // feeder with q = 0.8 facing outflow 0.4 must run at 0.4 / 0.8 = 0.5. The speeds are
            // compared exactly, so a merely close value fails.
            int m = st == EMPTY ? j : j - 1;
            double held = st == EMPTY ? inflow : outflow / line.q[j - 1];
            int stopped = st == EMPTY ? STARVED : BLOCKED;
            if (!(line.stmach[m] == DOWN || line.stmach[m] == stopped ||
                  (line.stmach[m] == UP && line.v[m] == held)))
                return broken("settled buffer's machine neither stopped nor held:", j);
        } else if (st == PARTIAL) {
            if (line.vnet[j] != inflow - outflow)
                return broken("net rate differs from the speeds around buffer", j);
            if (line.vnet[j] == 0) {
                if (!(line.evbuf[j] > idle))
                    return broken("still buffer has an event:", j);
            } else {
                // A rising level heads for the capacity, a falling one for 0. From level 5 at t =
                // 100 with net rate 0.5 and capacity 10, the event must be at 110.
                double bound = line.vnet[j] > 0 ? line.K[j] : 0;
                double reach = line.b[j] + (line.evbuf[j] - line.t) * line.vnet[j];
                // The event may lie far beyond t, so the tolerance scales with the later of the
                // two times.
                double tolr =
                    1e-7 * std::fmax(1, std::fmax(line.K[j], std::fabs(line.vnet[j]) *
                                                                 std::fmax(line.t, line.evbuf[j])));
                if (std::fabs(reach - bound) > tolr)
                    return broken("buffer event is not when the level reaches its bound:", j);
                if (line.evbuf[j] < line.t - 1e-9 * std::fmax(1, line.t))
                    return broken("buffer event before the current time:", j);
            }
        } else {
            return broken("buffer state code out of range:", j);
        }
    }
    // Strictly ahead: a sample due at the current time must already have been taken and
    // rescheduled.
    if (!(line.tsample > line.t))
        return "sample not ahead of the current time";
    return "";
}
