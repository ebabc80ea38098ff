#include "approx.h"

#include "indexedname.h"
#include "stages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Eigen/Dense>

#include "exact.h"
#include "model/check.h"
#include "model/linestate.h"
#include "variates/variates.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Phases a machine's split rates are kept for, each (more: the one rate of each for all).
constexpr size_t APPROX_SPLITPHASES = 4;

// What a block shows of one of its real machines, seen from the buffer on the machine's other
// side: the rates at which the machine is held to its slower neighbour and released, at which
// it is stopped by the neighbour (starved or blocked) from full and from held speed, the
// moments of those stops and how they end.
struct View {
    bool active = false;  // false: nothing on that side (the ends of the line)
    bool held = false;    // whether it has a class at its bound (held below its speed, or waiting)
    bool always = false;  // held whenever it runs (no room in the buffer, a slower neighbour)
    bool waiting = false; // its class at the bound only waits there, at full speed (never held)
    double heldspeed = 0; // mean speed while held, in units of the machine's input
    double torate = 0;    // full -> held, per unit time at full speed
    double backrate = 0;  // held -> full, per unit time held
    double stopfull = 0;  // full -> stopped, per unit time at full speed
    double stopheld = 0;  // held -> stopped, per unit time held
    double endheld = 0;   // probability that a stop ends held rather than at full speed
    double mean = 0, sd = 0, m3 = 0; // moments of the length of a stop
    // Not held whenever it runs: full speed split by the level of the buffer on the stops'
    // side, near its bound (within the share APPROX_NEAR of the capacity) or far; stopfull (and
    // torate) is then the rate from near, which a stop's end and a release enter.
    bool split = false;
    double tofar = 0;      // near -> far, per unit time near
    double tonear = 0;     // far -> near, per unit time far
    double repairnear = 0; // share of the machine's own repairs that end near the bound
    // Held below its speed at times, released from held as soon as it stands at the bound of
    // its block (blocked or starved by the block's other machine): the buffer behind it then
    // moves away from its bound at once (it fills while the upstream machine is blocked, drains
    // while the downstream one is starved). Its held -> full leaves out the stops from the far
    // side while held, which its block then has itself. Taken for the contents only (below).
    bool release = false;
    // Split, phase by phase of the machine (nph up phases, ndph down phases; 0: not known): the
    // stops from near, near -> far and far -> near as factors of the rates above, the share of
    // each down phase's repairs that end near. With them the pseudo-machine's time in each of its
    // phases near and far is the block's, so that the blocks on both sides of it agree.
    int nph = 0, ndph = 0;
    std::array<double, APPROX_SPLITPHASES> stopph{}, tofarph{}, tonearph{}, repairph{};
    // Split and never held, on a line of equal speeds, seen from a block in which the machine's
    // stopped phases are lumped: the block's stops per unit time up, to which the pseudo-machine
    // scales its stops (lumpedpseudo()); 0 otherwise.
    double stopsup = 0;
};

// A view's quantities, each with the scale its change is measured against: a rate against the
// largest of the view's rates (a small rate's relative wobble barely moves the block), the
// probability that a stop ends held as it is, the sd against the mean, the others against
// themselves.
enum ViewScale { SCALE_RATES, SCALE_ONE, SCALE_MEAN, SCALE_SELF };
static const struct {
    double View::*member;
    ViewScale scale;
} VIEW_QUANTITIES[] = {
    {&View::heldspeed, SCALE_SELF}, {&View::torate, SCALE_RATES},   {&View::backrate, SCALE_RATES},
    {&View::stopfull, SCALE_RATES}, {&View::stopheld, SCALE_RATES}, {&View::endheld, SCALE_ONE},
    {&View::mean, SCALE_SELF},      {&View::sd, SCALE_MEAN},        {&View::m3, SCALE_SELF},
    {&View::tofar, SCALE_RATES},    {&View::tonear, SCALE_RATES},   {&View::repairnear, SCALE_ONE},
    {&View::stopsup, SCALE_RATES},
};
// The split's phase by phase quantities: factors measured against themselves, shares as they are.
static const struct {
    std::array<double, APPROX_SPLITPHASES> View::*member;
    ViewScale scale;
} VIEW_PHASEQUANTITIES[] = {
    {&View::stopph, SCALE_SELF},
    {&View::tofarph, SCALE_SELF},
    {&View::tonearph, SCALE_SELF},
    {&View::repairph, SCALE_ONE},
};

// A phase-type time for a remote down mode, of at most APPROX_REMOTEPHASES phases.
struct Remote {
    VectorXd alpha, exitrate;
    MatrixXd T;
    double zero = 0; // probability of a stop of length 0 (it does not happen)
};

static Remote remotefit(double mean, double sd, double m3) {
    Remote r;
    double cv2 = (sd / mean) * (sd / mean);
    const double mincv2 = 1.0 / APPROX_REMOTEPHASES;
    if (!(cv2 >= mincv2))
        sd = mean * std::sqrt(mincv2) * (1 + 1e-12);
    Fit f = fitmoments(mean, sd, m3);
    auto phases = [&](int n) {
        r.alpha = VectorXd::Zero(n);
        r.exitrate = VectorXd::Zero(n);
        r.T = MatrixXd::Zero(n, n);
    };
    if (f.kind == FIT_ERLANG && f.k == 2) {
        double p = std::clamp(f.p, 0.0, 1.0);
        phases(p >= 1 ? 1 : 2);
        r.alpha(0) = 1;
        if (p >= 1) {
            r.exitrate(0) = f.mu;
        } else {
            r.T(0, 1) = f.mu * (1 - p);
            r.exitrate(0) = f.mu * p;
            r.exitrate(1) = f.mu;
        }
    } else if ((f.kind == FIT_HYPER3 || f.kind == FIT_HYPERBAL) && f.p1 > 0 && f.p1 < 1) {
        phases(2);
        r.alpha << f.p1, 1 - f.p1;
        r.exitrate << f.mu1, f.mu2;
    } else if (f.kind == FIT_HYPERLIM && f.p1 < 1) {
        phases(1);
        r.alpha(0) = 1;
        r.exitrate(0) = f.mu2;
        r.zero = f.p1;
    } else {
        phases(1);
        r.alpha(0) = 1;
        r.exitrate(0) = 1 / mean;
    }
    for (int a = 0; a < r.T.rows(); a++)
        r.T(a, a) = -(r.T.row(a).sum() + r.exitrate(a));
    return r;
}

// A pseudo-machine in its block's units of flow: phases [full up | held up | far up | own down |
// stopped (machine up phase x remote phase)], held and far present when the view has them (full
// is then near the bound); nup = full + held + far, nown = nup + own down. Lumped, the stopped
// phases are the remote phases alone, over all up phases (see lumpedpseudo()).
struct Pseudo {
    MachineChain ch;
    int nu = 0; // the real machine's up phases
    int nup = 0, nown = 0;
    double fullspeed = 0;  // speed of the full up phases
    bool fullatmax = true; // whether they are the real machine's maximum rate
    // Lumped: the share of the stops that end in each up phase (empty: not lumped).
    std::vector<double> stopat;
    // Split and never held, its copy near the bound lumped into one state (nearpseudo()): the
    // share of its time near in each up phase (empty: not lumped).
    std::vector<double> nearat;
};

// The pseudo-machine of a view; lumpw (the shares of Pseudo::stopat) lumps its stopped phases.
static Pseudo pseudoform(const MachineChain &own, double fullspeed, double scale, const View &v,
                         const std::vector<double> *lumpw) {
    Pseudo p;
    const int nu = own.nup, nd = own.n - own.nup;
    const bool held = v.active && v.held;
    const bool split = v.active && v.split && !v.always;
    // Rates phase by phase for a machine never held (a held one's split has one rate each).
    const bool byphase = split && !held && v.nph == nu && v.ndph == nd;
    Remote r;
    int nr = 0;
    if (v.active && (v.stopfull > 0 || v.stopheld > 0) && v.mean > 0) {
        r = remotefit(v.mean, v.sd, v.m3);
        nr = int(r.alpha.size());
    }
    p.nu = nu;
    // Copies of the up phases: full (near the bound when split), held, far (when split).
    const int copies = 1 + int(held) + int(split);
    p.nup = nu * copies;
    p.nown = p.nup + nd;
    if (v.active && v.always) {
        fullspeed = scale * v.heldspeed;
        p.fullatmax = false;
    }
    p.fullspeed = fullspeed;
    const bool lumped = lumpw && nr > 0 && int(lumpw->size()) == nu;
    if (lumped)
        p.stopat = *lumpw;
    // Copies of the up phases in the stopped phases: one per up phase, or one lumped.
    const int frozen = lumped ? 1 : nu;
    const int n = p.nown + frozen * nr;
    MachineChain &c = p.ch;
    c.nup = p.nup;
    c.n = n;
    c.Q = MatrixXd::Zero(n, n);
    c.failrate = VectorXd::Zero(n);
    c.repairrate = VectorXd::Zero(n);
    c.speed = VectorXd::Zero(n);
    const int H = nu, F = held ? 2 * nu : nu, D = p.nup, S = p.nown;
    for (int a = 0; a < nu; a++) {
        c.speed(a) = fullspeed;
        if (held)
            c.speed(H + a) = scale * v.heldspeed;
        if (split)
            c.speed(F + a) = fullspeed;
    }
    const double go = nr > 0 ? 1 - r.zero : 0;
    for (int k = 0; k < copies; k++) {
        const int base = k * H;
        const bool isheld = held && k == 1, isfar = split && base == F;
        for (int a = 0; a < nu; a++) {
            for (int a2 = 0; a2 < nu; a2++)
                if (a2 != a)
                    c.Q(base + a, base + a2) += own.Q(a, a2);
            for (int d = 0; d < nd; d++)
                c.Q(base + a, D + d) += own.Q(a, nu + d);
            if (held && k == 0)
                c.Q(base + a, H + a) += v.torate;
            if (isheld)
                c.Q(base + a, a) += v.backrate;
            if (split && k == 0)
                c.Q(base + a, F + a) += v.tofar * (byphase ? v.tofarph[size_t(a)] : 1);
            if (isfar)
                c.Q(base + a, a) += v.tonear * (byphase ? v.tonearph[size_t(a)] : 1);
            const double stop = (k == 0   ? v.stopfull * (byphase ? v.stopph[size_t(a)] : 1)
                                 : isheld ? v.stopheld
                                          : 0) *
                                go;
            for (int j = 0; j < nr; j++)
                c.Q(base + a, S + (lumped ? 0 : a) * nr + j) += stop * r.alpha(j);
        }
    }
    for (int d = 0; d < nd; d++) {
        for (int a2 = 0; a2 < nu; a2++) {
            const double rn = split ? (byphase ? v.repairph[size_t(d)] : v.repairnear) : 1;
            c.Q(D + d, a2) += own.Q(nu + d, a2) * rn;
            if (split)
                c.Q(D + d, F + a2) += own.Q(nu + d, a2) * (1 - rn);
        }
        for (int d2 = 0; d2 < nd; d2++)
            if (d2 != d)
                c.Q(D + d, D + d2) += own.Q(nu + d, nu + d2);
    }
    const double endheld = held ? v.endheld : 0;
    for (int f = 0; f < frozen; f++)
        for (int j = 0; j < nr; j++) {
            int s = S + f * nr + j;
            for (int j2 = 0; j2 < nr; j2++)
                if (j2 != j)
                    c.Q(s, S + f * nr + j2) += r.T(j, j2);
            // A stop ends in the up phase it began in, or lumped in each with its share.
            for (int a = lumped ? 0 : f; a < (lumped ? nu : f + 1); a++) {
                const double w = lumped ? p.stopat[size_t(a)] : 1;
                c.Q(s, a) += r.exitrate(j) * (1 - endheld) * w;
                if (held)
                    c.Q(s, H + a) += r.exitrate(j) * endheld * w;
            }
        }
    for (int s = 0; s < n; s++) {
        c.Q(s, s) = 0;
        c.Q(s, s) = -c.Q.row(s).sum();
    }
    if (held && v.release && v.mean > 0) {
        // Standing at its bound, released from held to full speed (near, when split): at once,
        // as a rate APPROX_RELEASE times that of the end of a stop from the held side.
        c.Qstopped = MatrixXd::Zero(n, n);
        const double rate = APPROX_RELEASE / v.mean;
        for (int a = 0; a < nu; a++) {
            c.Qstopped(H + a, a) = rate;
            c.Qstopped(H + a, H + a) = -rate;
        }
    }
    return p;
}

// The pseudo-machine of a split view never held, its copy of the up phases near the bound
// lumped into one state by the pseudo-machine's own steady state: the near state is left as
// the near phases are left in all (to each state, weighted by each phase's time near) and
// entered as they are entered, so that the chain's steady state is the full one's with the near
// phases summed, and the time near, far in each phase, down and stopped is the block's as
// before. It forgets the machine's phase while near its bound, a short share of its up time.
static Pseudo nearpseudo(const Pseudo &p) {
    const int nu = p.nu, n = p.ch.n, m = n - nu + 1;
    const VectorXd pi = stationary(p.ch.Q);
    double pn = 0;
    for (int a = 0; a < nu; a++)
        pn += pi(a);
    if (!(pn > 0) || !std::isfinite(pn))
        return p;
    Pseudo l = p;
    l.nup = p.nup - nu + 1;
    l.nown = p.nown - nu + 1;
    l.nearat.assign(size_t(nu), 0.0);
    for (int a = 0; a < nu; a++)
        l.nearat[size_t(a)] = std::fmax(0.0, pi(a)) / pn;
    MachineChain &c = l.ch;
    c.n = m;
    c.nup = l.nup;
    c.Q = MatrixXd::Zero(m, m);
    c.failrate = VectorXd::Zero(m);
    c.repairrate = VectorXd::Zero(m);
    c.speed = VectorXd::Zero(m);
    auto to = [&](int s) { return s < nu ? 0 : s - nu + 1; };
    for (int s = 0; s < n; s++) {
        c.speed(to(s)) = p.ch.speed(s);
        const double w = s < nu ? l.nearat[size_t(s)] : 1;
        for (int s2 = 0; s2 < n; s2++)
            if (s2 != s && to(s2) != to(s))
                c.Q(to(s), to(s2)) += w * p.ch.Q(s, s2);
    }
    for (int s = 0; s < m; s++) {
        c.Q(s, s) = 0;
        c.Q(s, s) = -c.Q.row(s).sum();
    }
    return l;
}

// The pseudo-machine of a view, its stopped phases lumped over the machine's up phases where
// lump asks for it and the machine's up phases run in series (an Erlang-like time, each phase
// entered from the one before: the phase a stop freezes is the machine's age, which the
// shares below keep on the mean). The lumped phases are the remote phases alone, and a stop
// ends in up phase a with the share of the stops that the pseudo-machine of one copy per up
// phase ends there, in its own steady state: that share is what each up phase gives the stops
// too, so the lumped chain's steady state is the unlumped one's, the stopped copies summed. It
// forgets which phase a stop began in, so the machine's up times are less regular than its own
// across its stops; their mean and every class's share of the time stay. Blocks of Erlang
// machines shrink from 15 x 15 (split) to 11 x 11 states. A hyperexponential up time (its
// phase drawn once per up time) is not lumped: its phase is which of its up times the machine
// is in, and forgetting it moved the lines of such machines by a point (docs/approx.md).
static Pseudo lumpedpseudo(const MachineChain &own, double fullspeed, double scale,
                           const View &seen, bool lump) {
    Pseudo p = pseudoform(own, fullspeed, scale, seen, nullptr);
    View v = seen;
    if (v.active && v.split && !v.held && v.stopsup > 0 && p.ch.n > p.nown) {
        // Seen from a block in which the machine is lumped, a split view's rates phase by phase
        // come from its time near and far in each up phase and its crossings of the level while
        // stopped from the far side, which a lumped stop has in no phase (they are spread by the
        // shares): the pseudo-machine built from them misses its block's time near, and its
        // stops with it, by 0.3 to 2%. Its stops are scaled to the block's per unit time up, in
        // one step: a stop ends in the phase and near the bound where it began, so that the
        // time in the other phases does not hang on the stops' rate. The blocks then agree.
        const VectorXd pi = stationary(p.ch.Q);
        double up = 0, stops = 0;
        for (int o = 0; o < p.nup; o++) {
            up += pi(o);
            for (int st = p.nown; st < p.ch.n; st++)
                stops += pi(o) * p.ch.Q(o, st);
        }
        if (up > 0 && stops > 0 && std::isfinite(stops)) {
            v.stopfull *= v.stopsup / (stops / up);
            p = pseudoform(own, fullspeed, scale, v, nullptr);
        }
    }
    const int nu = p.nu, S = p.nown, n = p.ch.n;
    if (!lump || nu < 2 || n == S)
        return p;
    bool series = false;
    for (int a = 0; a < nu; a++)
        for (int a2 = 0; a2 < nu; a2++)
            series = series || (a2 != a && own.Q(a, a2) > 0);
    if (!series)
        return p;
    const int nr = (n - S) / nu;
    const VectorXd pi = stationary(p.ch.Q);
    std::vector<double> w(size_t(nu), 0.0);
    double sum = 0;
    for (int a = 0; a < nu; a++) {
        for (int j = 0; j < nr; j++) {
            const int st = S + a * nr + j;
            double out = 0;
            for (int o = 0; o < p.nup; o++)
                out += p.ch.Q(st, o);
            w[size_t(a)] += std::fmax(0.0, pi(st)) * out;
        }
        sum += w[size_t(a)];
    }
    if (!(sum > 0) || !std::isfinite(sum))
        return p;
    for (double &x : w)
        x /= sum;
    p = pseudoform(own, fullspeed, scale, v, &w);
    if (v.active && v.split && !v.held && !v.always && v.nph == nu && p.ch.Qstopped.size() == 0)
        p = nearpseudo(p);
    return p;
}

// One block: its two pseudo-machines, its buffer and its solution.
struct Block {
    Pseudo up, down;
    double K = 0;
    PairSolution sol;
    bool solved = false;
    bool rests = false; // sol is the solution of views vu, vd
    View vu, vd;        // the views it was last solved with
    // Whether a view taken from it, of its downstream (near1) or upstream (near0) machine, would
    // split full speed by the level (wantsplit()): its law near the bounds is then asked for.
    bool near0 = false, near1 = false;
};

// How far a view moved from another, each quantity against its scale (VIEW_QUANTITIES);
// infinite when the view's presence or kind differs.
static double viewchange(const View &a, const View &b) {
    if (a.active != b.active || a.held != b.held || a.always != b.always || a.split != b.split ||
        a.release != b.release)
        return HUGE_VAL;
    double rates = 0;
    for (const auto &q : VIEW_QUANTITIES)
        if (q.scale == SCALE_RATES)
            rates = std::fmax(rates, std::fmax(a.*q.member, b.*q.member));
    double change = 0;
    for (const auto &q : VIEW_QUANTITIES) {
        const double x = a.*q.member, y = b.*q.member;
        if (x == y)
            continue;
        const double scale = q.scale == SCALE_RATES  ? rates
                             : q.scale == SCALE_ONE  ? 1
                             : q.scale == SCALE_MEAN ? std::fmax(a.mean, b.mean)
                                                     : std::fmax(std::fabs(x), std::fabs(y));
        change = std::fmax(change, std::fabs(x - y) / scale);
    }
    if (a.nph != b.nph || a.ndph != b.ndph)
        return HUGE_VAL;
    for (const auto &q : VIEW_PHASEQUANTITIES)
        for (size_t i = 0; i < APPROX_SPLITPHASES; i++) {
            const double x = (a.*q.member)[i], y = (b.*q.member)[i];
            if (x == y)
                continue;
            const double scale = q.scale == SCALE_ONE ? 1 : std::fmax(std::fabs(x), std::fabs(y));
            change = std::fmax(change, std::fabs(x - y) / scale);
        }
    return change;
}

// The view of the block's machine on side obs (1: the downstream machine, stopped at level 0
// by starving; 0: the upstream one, stopped at level K by blocking). q is the observed
// machine's output factor when obs = 0 (the block's flow is its output), vmax its own speed.
// A view's kind: 0 never held, 1 held at times, 2 held whenever it runs.
static int viewkind(const View &v) { return v.always ? 2 : v.held ? 1 : 0; }

// Whether a view's full speed is to be split by the level: a machine not held whenever it runs
// whose stops are variable, their coefficient of variation at least APPROX_NEARCV (less variable
// ones were already below the simulation on the tuning lines, and went further below with the
// split).
// A machine that only waits at its bound as fast as its neighbour (View.waiting) is left
// unsplit: its class at the bound already keeps its stops' clustering there, and the split cost
// it twice the instructions (20 exponential machines of equal rates) for the same lines within
// 2% on the tuning set.
static bool wantsplit(const View &v, double nearcv = APPROX_NEARCV) {
    return v.active && !v.always && !v.waiting && v.mean > 0 && v.sd >= nearcv * v.mean;
}

// Full speed of a machine not held whenever it runs, split by the level of the buffer on the
// side its stops come from: near the bound (within APPROX_NEAR K of it) and far. The stops and,
// for a machine never held, the times at the bound with the other machine up (ph) are near; the
// crossings of the level x come from the block's density there times the drift, the machine's own
// repairs end near or far as the block shows them. stops: the stops begun per unit time (all of
// them near).
static void nearsplit(const Block &bk, int obs, View &v, double stops, double ph) {
    const PairSolution &sl = bk.sol;
    if (!(bk.K > 0) || sl.near0.size() == 0)
        return;
    const Pseudo &po = obs == 1 ? bk.down : bk.up, &pt = obs == 1 ? bk.up : bk.down;
    const MachineChain &co = po.ch;
    const int n1 = bk.down.ch.n, nt = pt.ch.n;
    const VectorXd &bound = obs == 1 ? sl.mass0 : sl.massK;
    const VectorXd &other = obs == 1 ? sl.massK : sl.mass0;
    const VectorXd &nearI = obs == 1 ? sl.near0 : sl.nearK;
    const VectorXd &dx = obs == 1 ? sl.densx0 : sl.densxK;
    auto idx = [&](int o, int t) { return obs == 1 ? t * n1 + o : o * n1 + t; };
    // The same phase by phase of a machine never held (a: its up phase, up or in a stop from
    // the far side; d: its down phase): time near (pna) and far (pfa), the crossings, the stops
    // (the ends of the stops at the bound, in which the machine's phase stays), the repairs.
    const int nu = po.nu, nd = po.nown - po.nup;
    const bool lumped = !po.stopat.empty(), nearlumped = !po.nearat.empty();
    const int nr = nu > 0 ? (co.n - po.nown) / (lumped ? 1 : nu) : 0;
    const bool byphase =
        !v.held && nu > 0 && nu <= int(APPROX_SPLITPHASES) && nd <= int(APPROX_SPLITPHASES);
    using Phases = std::array<double, APPROX_SPLITPHASES>;
    Phases pna{}, pfa{}, fina{}, fouta{}, sta{}, rna{}, rda{};
    double pn = ph, pint = 0, pfar = 0, fin = 0, fout = 0, rnear = 0, rall = 0;
    for (int o = 0; o < co.n; o++)
        for (int t = 0; t < nt; t++) {
            const int s = idx(o, t);
            if (o < po.nup || o >= po.nown) {
                // Up, or stopped from the far side: that stop is cut out of this view, but the
                // level still moves meanwhile, and the machine comes back from it near or far.
                // Its copy near the other bound lumped: in each up phase with its share.
                const bool nearl = nearlumped && o == 0;
                const int o1 = nearlumped && o < po.nup ? o - 1 : o;
                const size_t a = size_t(nearl        ? 0
                                        : o < po.nup ? o1 % nu
                                        : lumped     ? 0
                                                     : (o - po.nown) / nr);
                if (o < po.nup) {
                    pn += nearI(s);
                    pint += nearI(s);
                    pfar += sl.prob(s) - nearI(s) + other(s);
                    for (int a2 = nearl ? 0 : int(a); byphase && a2 <= (nearl ? nu - 1 : int(a));
                         a2++) {
                        const double w = nearl ? po.nearat[size_t(a2)] : 1;
                        pna[size_t(a2)] += nearI(s) * w;
                        pfa[size_t(a2)] += (sl.prob(s) - nearI(s) + other(s)) * w;
                        if (t < pt.ch.nup)
                            pna[size_t(a2)] += bound(s) * w;
                        else
                            for (int t2 = 0; t2 < pt.ch.nup; t2++)
                                sta[size_t(a2)] += bound(s) * pt.ch.Q(t, t2) * w;
                    }
                }
                const double d = sl.drift(s) * (obs == 1 ? -1 : 1); // towards the bound
                if (d > 0)
                    fin += dx(s) * d;
                else
                    fout -= dx(s) * d;
                // A lumped stop is in each up phase with its share of the stops, a lumped near
                // state with its share of the time near.
                const bool spread = (lumped && o >= po.nown) || nearl;
                for (int a2 = spread ? 0 : int(a); byphase && a2 <= (spread ? nu - 1 : int(a));
                     a2++) {
                    const double w = nearl    ? po.nearat[size_t(a2)]
                                     : spread ? po.stopat[size_t(a2)]
                                              : 1;
                    if (d > 0)
                        fina[size_t(a2)] += dx(s) * d * w;
                    else
                        fouta[size_t(a2)] -= dx(s) * d * w;
                }
            } else {
                double up = 0;
                for (int o2 = 0; o2 < po.nup; o2++)
                    up += co.Q(o, o2);
                rnear += (nearI(s) + bound(s)) * up;
                rall += (sl.prob(s) + sl.mass0(s) + sl.massK(s)) * up;
                if (byphase) {
                    rna[size_t(o - po.nup)] += (nearI(s) + bound(s)) * up;
                    rda[size_t(o - po.nup)] += (sl.prob(s) + sl.mass0(s) + sl.massK(s)) * up;
                }
            }
        }
    if (v.held) {
        // Held at times: the time at the bound with the neighbour up is the held class, and
        // full speed is the interior alone. The stops and the moves to held from full speed
        // begin near the bound; their rates per unit time at full speed are taken to near. A
        // class of less than 0.1% of the machine's up time, or crossings of none against its
        // repairs (a block whose law sits at its bound, in buffers of 0.001 beside rates of
        // 1000), is none: its rates would be thousands of times the others', and the block's
        // solve ill-conditioned.
        pn = pint;
        const double least = 1e-3 * (pn + pfar + ph), fewest = 1e-9 * rall;
        if (!(pn > least) || !(pfar > least) || !(fin > fewest) || !(fout > fewest) || !(rall > 0))
            return;
        const double f = (pn + pfar) / pn;
        v.split = true;
        v.stopfull *= f;
        v.torate *= f;
        v.tofar = fout / pn;
        v.tonear = fin / pfar;
        v.repairnear = std::clamp(rnear / rall, 0.0, 1.0);
        return;
    }
    if (!(pn > 0) || !(pfar > 0) || !(fin > 0) || !(fout > 0) || !(rall > 0))
        return;
    v.split = true;
    v.stopfull = stops / pn;
    if (lumped)
        v.stopsup = stops / (pn + pfar);
    v.tofar = fout / pn;
    v.tonear = fin / pfar;
    v.repairnear = std::clamp(rnear / rall, 0.0, 1.0);
    double stsum = 0;
    for (int a = 0; a < nu && byphase; a++)
        stsum += sta[size_t(a)];
    if (!byphase || !(stsum > 0))
        return;
    v.nph = nu;
    v.ndph = nd;
    for (size_t a = 0; a < size_t(nu); a++) {
        v.stopph[a] = pna[a] > 0 ? sta[a] / stsum * pn / pna[a] : 1;
        v.tofarph[a] = pna[a] > 0 && fouta[a] > 0 ? fouta[a] / pna[a] / (fout / pn) : 1;
        v.tonearph[a] = pfa[a] > 0 && fina[a] > 0 ? fina[a] / pfa[a] / (fin / pfar) : 1;
    }
    for (size_t d = 0; d < size_t(nd); d++)
        v.repairph[d] = rda[d] > 0 ? std::clamp(rna[d] / rda[d], 0.0, 1.0) : v.repairnear;
}

// Whether a view holds its machine below its speed at times: held states, which come and go
// from one sweep to the next (a machine that only waits at its bound at full speed is not).
static bool heldbelow(const View &v) { return v.always || (v.held && !v.waiting); }

// Whether a machine that is never held below its speed still gets a class of its own at its
// bound: one that waits there as fast as its neighbour (its buffer at the bound, both up) and
// is off it at times. Its stops cluster at the bound (the neighbour's next stop finds the
// buffer still there and stops it again at once), so the class has its own stop rate and its
// own way back to full speed: the held copy of its up phases, at full speed. Only for a machine
// of one up phase, where the class costs one state; for more phases a copy of them all was
// 2 to 5 times slower, and a single state with the phase lumped, which forgets the machine's
// age each time it waits, was no better (both tried: docs/approx.md).
static bool waits(const Block &bk, bool onephase, double pf, double ph) {
    return bk.K > 0 && onephase && ph > 1e-12 * pf && pf > 1e-12 * ph;
}

// keep >= 0 asks for that kind (the one of the sweep before) where the block's law allows it:
// the sweeps that go round are held in one kind this way. onephase: the machine's own chain has
// one up phase, so that it may wait at its bound in a class of its own (the cheap start's
// exponential chains give it only to such machines, as the sweeps after it do).
// maysplit: whether full speed may be split by the level (wantsplit(); not during the cheap
// start, whose exponential chains only seed the sweeps, so that its course is as without it).
static View view(const Block &bk, int obs, double q, double vmax, bool onephase, int keep = -1,
                 bool maysplit = true, double nearcv = APPROX_NEARCV, bool release = false) {
    const Pseudo &po = obs == 1 ? bk.down : bk.up, &pt = obs == 1 ? bk.up : bk.down;
    const MachineChain &co = po.ch, &ct = pt.ch;
    const int n1 = bk.down.ch.n;
    const PairSolution &sl = bk.sol;
    const VectorXd &bound = obs == 1 ? sl.mass0 : sl.massK;
    const VectorXd &other = obs == 1 ? sl.massK : sl.mass0;
    auto idx = [&](int o, int t) { return obs == 1 ? t * n1 + o : o * n1 + t; };
    // Drift towards the observed machine's bound.
    auto tow = [&](int o, int t) {
        double d = sl.drift(idx(o, t));
        return obs == 1 ? -d : d;
    };
    // Speed of the observed machine while held at its bound, in units of its input.
    auto heldspeed = [&](int t) { return obs == 1 ? ct.speed(t) : ct.speed(t) / q; };
    double pf = 0, ph = 0, ps = 0, vh = 0;
    double hf = 0, hs = 0, hdown = 0, hx = 0, sf = 0, sh = 0;
    const int nt = ct.n;
    // Per phase of the other machine: moves out of stopped states, and in from other stopped ones.
    VectorXd out = VectorXd::Zero(nt), inner = VectorXd::Zero(nt);
    for (int o = 0; o < po.nup; o++)
        for (int t = 0; t < nt; t++) {
            const int s = idx(o, t);
            const bool tup = t < ct.nup;
            pf += sl.prob(s) + other(s);
            if (tup) {
                ph += bound(s);
                vh += bound(s) * heldspeed(t);
            } else {
                ps += bound(s);
            }
        }
    const bool held = vh < ph * vmax * (1 - 1e-9);
    for (int o = 0; o < po.nup; o++)
        for (int t = 0; t < nt; t++) {
            const int s = idx(o, t);
            const bool tup = t < ct.nup;
            const double m = bound(s);
            if (m == 0)
                continue;
            // Moves of the other machine from the bound; a stopped observed machine is frozen.
            for (int t2 = 0; t2 < nt; t2++) {
                if (t2 == t)
                    continue;
                double rate = m * ct.Q(t, t2);
                if (rate == 0)
                    continue;
                const bool stays = tow(o, t2) >= 0;
                if (!tup)
                    out(t) += rate;
                if (t2 >= ct.nup) {
                    if (tup)
                        hs += rate;
                    else
                        inner(t2) += rate;
                } else if (tup) {
                    if (!stays)
                        hf += rate;
                } else if (stays) {
                    sh += rate;
                } else {
                    sf += rate;
                }
            }
            // Ageing of the observed machine while held, and its own stops.
            if (tup)
                for (int o2 = 0; o2 < co.n; o2++)
                    if (o2 != o && co.Q(o, o2) != 0) {
                        if (o2 >= po.nown)
                            hx += m * co.Q(o, o2);
                        else if (o2 >= po.nup)
                            hdown += m * co.Q(o, o2);
                        else if (tow(o2, t) < 0)
                            hf += m * co.Q(o, o2);
                    }
        }
    // In the steady state every class at the bound is entered as often as it is left: what
    // the neighbouring class does not supply comes from full speed (through the interior, or
    // at once when the buffer has no room).
    VectorXd entry = (out - inner).cwiseMax(0.0); // stops begun, by the other machine's phase
    const double fs = std::fmax(0, entry.sum() - hs), fh = std::fmax(0, hf + hs + hdown + hx - sh);
    // A stop from the far side (the other buffer) is cut out of this machine's view: seen
    // from here it is held, then runs at full speed once the far side lets it go. A view that
    // releases its machine (View.release) leaves those stops to its block.
    const double hfnear = hf;
    hf += hx;
    View v;
    v.active = true;
    int kind = held && pf <= 1e-12 * ph ? 2 : held ? 1 : 0;
    if (kind == 0 && waits(bk, onephase, pf, ph))
        kind = 1;
    if (keep == 0 || (keep == 1 && ph > 0 && pf > 1e-12 * ph) || (keep == 2 && ph > 0))
        kind = keep;
    if (kind == 2) {
        // Never at full speed: a machine held whenever it runs, at the mean held speed.
        v.always = true;
        v.heldspeed = std::fmin(vh / ph, vmax);
        v.stopfull = ph > 0 ? hs / ph : 0;
    } else if (kind == 1) {
        v.held = true;
        v.waiting = !held;
        v.heldspeed = held ? std::fmin(vh / ph, vmax) : vmax;
        // A machine that only waits enters its bound from a stop, not from full speed (at one
        // speed the buffer does not move): what the balance leaves for full -> waiting is the
        // solver's rounding, of either sign from one sweep to the next, and is taken as none.
        const double noise = 1e-9 * (hf + hs + hdown + hx + sh);
        v.torate = pf > 0 && (held || fh > noise) ? fh / pf : 0;
        v.release = release && held;
        v.backrate = ph > 0 ? (v.release ? hfnear : hf) / ph : 0;
        v.stopfull = pf > 0 ? fs / pf : 0;
        v.stopheld = ph > 0 ? hs / ph : 0;
        v.endheld = sf + sh > 0 ? sh / (sf + sh) : 0;
    } else {
        v.stopfull = pf + ph > 0 ? (fs + hs) / (pf + ph) : 0;
    }
    (void)ps;
    // The length of a stop: the other machine's passage through its down phases, from the
    // phase in which the stop begins (the observed machine frozen meanwhile).
    const int nd = nt - ct.nup;
    double tot = entry.tail(nd).sum();
    if (nd > 0 && tot > 0) {
        MatrixXd T = -ct.Q.bottomRightCorner(nd, nd);
        Eigen::PartialPivLU<MatrixXd> lu(T.transpose());
        VectorXd a = entry.tail(nd) / tot;
        VectorXd a1 = lu.solve(a), a2 = lu.solve(a1), a3 = lu.solve(a2);
        double m1 = a1.sum(), m2 = 2 * a2.sum(), m3 = 6 * a3.sum();
        v.mean = m1;
        v.sd = std::sqrt(std::fmax(0, m2 - m1 * m1));
        v.m3 = m3;
    }
    if (maysplit && wantsplit(v, nearcv))
        nearsplit(bk, obs, v, fs + hs, ph);
    return v;
}

// Whether the blocks' solves take the exact solver's retries of a failed law (approxline()
// turns them off for its last try only).
static bool solverretries = true;
static ExactOptions blockoptions() {
    ExactOptions opt = EXACT_BLOCKOPTIONS;
    opt.retries = solverretries;
    return opt;
}

// The view of a block in which the observed machine, up at its bound, leaves it slowly: its speed
// there is below its neighbour's by less than APPROX_DRIFTBAND of the neighbour's. At a drift of
// 0 it would stay at the bound, held; just below, the block spends the same time near the bound
// but in its interior, and the view counts it at full speed: the classes (and the view's kind)
// jump where the drift changes sign, though the block's flow and contents do not, and sweeps that
// straddle it swing from one side to the other. Here such a view is blended with the one of the
// same block solved with that speed raised to its neighbour's (drift 0), by a smooth step of the
// drift: all of the latter at 0, none at the band's edge, so the view is continuous in the
// neighbour's parameters. Views of other kinds than never held and held at times, or a block
// that the solver refuses, are left as they are.
static View smoothview(const Block &bk, int obs, double q, double vmax, bool onephase,
                       int keep = -1, bool maysplit = true, double nearcv = APPROX_NEARCV,
                       bool release = false) {
    View v = view(bk, obs, q, vmax, onephase, keep, maysplit, nearcv, release);
    // A view whose full speed is split by the level is left as it is: its classes near the
    // bound come from the block's law there, not from the drift's sign alone.
    if (v.split)
        return v;
    const Pseudo &po = obs == 1 ? bk.down : bk.up, &pt = obs == 1 ? bk.up : bk.down;
    const int n1 = bk.down.ch.n;
    double d = -HUGE_VAL, target = 0, from = 0;
    for (int o = 0; o < po.nup; o++)
        for (int t = 0; t < pt.ch.nup; t++) {
            const int s = obs == 1 ? t * n1 + o : o * n1 + t;
            const double tow = obs == 1 ? -bk.sol.drift(s) : bk.sol.drift(s);
            const double vt = pt.ch.speed(t);
            if (tow < 0 && tow > -APPROX_DRIFTBAND * vt && tow > d) {
                d = tow;
                target = vt;
                from = po.ch.speed(o);
            }
        }
    if (d == -HUGE_VAL || v.always)
        return v;
    Block b0 = bk;
    Pseudo &p0 = obs == 1 ? b0.down : b0.up;
    for (int o = 0; o < p0.nup; o++)
        if (p0.ch.speed(o) == from)
            p0.ch.speed(o) = target;
    ExactFigures ef;
    char emsg[256];
    if (!exactchains(b0.up.ch, b0.down.ch, 1, 1, b0.K, ef, &b0.sol, emsg, sizeof emsg,
                     blockoptions()))
        return v;
    View v0 = view(b0, obs, q, vmax, onephase, keep, false, APPROX_NEARCV, release);
    // At a drift of exactly 0 a state the block enters only off the bound is never at it, but
    // the solver's rounding may leave it a trace there: a held class of no weight is none.
    if (keep < 0 && v0.held && !(v0.torate > 1e-9 * v0.backrate))
        v0 = view(b0, obs, q, vmax, onephase, 0, false, APPROX_NEARCV, release);
    if (v0.always || v0.active != v.active)
        return v;
    // A view never held is one held at times that never enters its held class.
    auto askind1 = [](View &a, const View &b) {
        if (a.held)
            return;
        a.held = true;
        a.waiting = b.waiting;
        a.heldspeed = b.heldspeed;
        a.torate = 0;
        a.backrate = b.backrate;
        a.release = b.release;
        a.stopheld = b.stopheld;
        a.endheld = 0;
    };
    if (v.held != v0.held) {
        askind1(v, v0);
        askind1(v0, v);
    }
    const double x = 1 + d / (APPROX_DRIFTBAND * target), w = x * x * (3 - 2 * x);
    auto mix = [&](double a, double b) { return w * b + (1 - w) * a; };
    View r = v;
    r.waiting = v.waiting && v0.waiting;
    for (const auto &q : VIEW_QUANTITIES)
        r.*q.member = mix(v.*q.member, v0.*q.member);
    // The stops' moments raw: the sd from the mixed second moment.
    const double m2 = mix(v.sd * v.sd + v.mean * v.mean, v0.sd * v0.sd + v0.mean * v0.mean);
    r.sd = std::sqrt(std::fmax(0, m2 - r.mean * r.mean));
    return r;
}

// The correction towards conservation of flow on a view: its rates out of full speed made f
// times what the neighbouring block shows. Those of a machine held at times (full -> held,
// full -> stopped) come from the balance at the bound, that is from the passage across the
// buffer, which the pseudo-machine takes as memoryless; the rates at the bound (held -> full,
// held -> stopped, the ends of a stop) are the neighbour's own moves seen there, and stay. A
// machine never held, or held whenever it runs, has one stop rate, which is scaled.
static void conserve(View &v, double f) {
    v.stopfull *= f;
    if (v.held)
        v.torate *= f;
}

// Output of the downstream pseudo-machine c1 per unit time under the law sl of the block of c0
// and c1, in the block's units.
static double pairflow(const MachineChain &c0, const MachineChain &c1, const PairSolution &sl) {
    double flow = 0;
    for (int a = 0; a < c0.n; a++)
        for (int b = 0; b < c1.nup; b++) {
            int s = a * c1.n + b;
            flow += (sl.prob(s) + sl.massK(s)) * c1.speed(b) + sl.mass0(s) * c0.speed(a);
        }
    return flow;
}

// The same of a block's own pseudo-machines and solution.
static double blockflow(const Block &bk) { return pairflow(bk.up.ch, bk.down.ch, bk.sol); }

// The mean content of a solution with a buffer of capacity K.
static double solmean(const PairSolution &sol, double K) {
    return sol.first.sum() + K * sol.massK.sum();
}

static double blockmean(const Block &bk) { return solmean(bk.sol, bk.K); }

// How far, as a part of the capacity, a block's mean content may lie outside 0..K and still be
// rounding (it is then printed at the bound); beyond it the block's solution has lost its level
// moments, as the exact solver's solves of buffers of about 1e9 can while their probabilities
// still pass its checks.
static constexpr double APPROX_CONTENTSLACK = 1e-6;

// The mean content of a solution with a buffer of capacity K, NaN when it lies outside 0..K
// beyond APPROX_CONTENTSLACK (a capacity of 0 holds nothing whatever its rounding).
static double boundedmean(const PairSolution &sol, double K) {
    const double mean = solmean(sol, K);
    const double slack = APPROX_CONTENTSLACK * K;
    if (K > 0 && !(mean >= -slack && mean <= K + slack))
        return NAN;
    return mean;
}

// The history of an Anderson mixing (Walker & Ni, SIAM J. Numer. Anal. 2011): the differences
// of its last APPROX_MIXING residuals f = g - x and ends g, and the combination of them whose
// residual is least, its last nf rows weighted by w in the least squares.
class AndersonHistory {
  public:
    void add(const VectorXd &f, const VectorXd &g) {
        if (fprev.size() == f.size()) {
            dF.push_back(f - fprev);
            dG.push_back(g - gprev);
            if (int(dF.size()) > APPROX_MIXING) {
                dF.erase(dF.begin());
                dG.erase(dG.begin());
            }
        }
        fprev = f;
        gprev = g;
    }
    bool empty() const { return dF.empty(); }
    VectorXd mixed(const VectorXd &f, const VectorXd &g, Eigen::Index nf = 0, double w = 1) const {
        MatrixXd F(f.size(), Eigen::Index(dF.size())), G(f.size(), Eigen::Index(dF.size()));
        for (size_t i = 0; i < dF.size(); i++) {
            F.col(Eigen::Index(i)) = dF[i];
            G.col(Eigen::Index(i)) = dG[i];
        }
        if (nf == 0) {
            const VectorXd gamma = F.colPivHouseholderQr().solve(f);
            return g - G * gamma;
        }
        F.bottomRows(nf) *= w;
        VectorXd fw = f;
        fw.tail(nf) *= w;
        const VectorXd gamma = F.colPivHouseholderQr().solve(fw);
        return g - G * gamma;
    }
    void clear() {
        dF.clear();
        dG.clear();
        fprev.resize(0);
    }

  private:
    std::vector<VectorXd> dF, dG; // differences of the residuals and of the ends
    VectorXd fprev, gprev;
};

// Anderson mixing of the downstream views, the state
// one sweep hands the next: from the views x a sweep starts from and g it ends with, over the
// last APPROX_MIXING sweeps, the combination whose residual g - x is least is taken as the
// next start. It works on the logarithms of the views' positive quantities (rates, speeds,
// moments), which keeps them positive and of one scale, and moves the limit nowhere: a fixed
// point of the sweeps is one of the mixing. It is reset when a view changes its kind or a
// quantity appears or vanishes. A sweep begun from mixed views whose residual did not shrink
// hands its plain end to the next sweep, its differences kept for the mixing after it: on long
// lines a slow change (the remote modes' rates and lengths, or the rate back from the bound of a
// machine that waits there, moving by 10 to 25% a sweep) crosses the line over some 30 sweeps,
// its residual shrinking unevenly, and the mixing was worth keeping through those misses.
class Mixing {
  public:
    // x: the views the sweep started from; g: those it ended with, replaced by the mixed ones
    // (true) or left (false). With mixnow false the sweep only joins the history.
    bool step(const std::vector<View> &x, std::vector<View> &g, int N, bool mixnow = true) {
        if (off)
            return false;
        std::vector<char> sx, sg;
        const VectorXd xv = pack(x, N, sx), gv = pack(g, N, sg);
        if (sx != sg || sg != sig)
            reset();
        sig = sg;
        if (sx != sg)
            return false;
        const VectorXd f = gv - xv;
        const double norm = f.lpNorm<Eigen::Infinity>();
        const bool missed = lastmixed && norm >= lastnorm;
        lastnorm = norm;
        lastmixed = false;
        hist.add(f, gv);
        if (hist.empty() || missed || !mixnow)
            return false;
        const VectorXd next = hist.mixed(f, gv);
        if (!next.allFinite() || (next - gv).lpNorm<Eigen::Infinity>() >= APPROX_MIXSTEP) {
            reset();
            return false;
        }
        unpack(next, N, g);
        lastmixed = true;
        return true;
    }
    void stop() { off = true; }
    void reset() {
        hist.clear();
        lastmixed = false;
    }

  private:
    AndersonHistory hist;
    std::vector<char> sig; // kinds and positive quantities of the last views
    double lastnorm = HUGE_VAL;
    bool lastmixed = false, off = false;

    friend class CorrectionMixing;
    static VectorXd pack(const std::vector<View> &vs, int N, std::vector<char> &sig) {
        std::vector<double> x;
        for (int b = 1; b < N; b++) {
            const View &v = vs[size_t(b)];
            sig.push_back(char(v.active + 2 * v.held + 4 * v.always + 8 * v.split));
            for (const auto &q : VIEW_QUANTITIES) {
                const double y = v.*q.member;
                sig.push_back(y > 0);
                if (y > 0)
                    x.push_back(std::log(y));
            }
            sig.push_back(char(v.nph + 16 * v.ndph));
            for (const auto &q : VIEW_PHASEQUANTITIES)
                for (const double y : v.*q.member) {
                    sig.push_back(y > 0);
                    if (y > 0)
                        x.push_back(std::log(y));
                }
        }
        return Eigen::Map<VectorXd>(x.data(), Eigen::Index(x.size()));
    }
    static void unpack(const VectorXd &x, int N, std::vector<View> &vs) {
        Eigen::Index i = 0;
        for (int b = 1; b < N; b++) {
            for (const auto &q : VIEW_QUANTITIES) {
                double &y = vs[size_t(b)].*q.member;
                if (y > 0)
                    y = std::exp(x(i++));
            }
            for (const auto &q : VIEW_PHASEQUANTITIES)
                for (double &y : vs[size_t(b)].*q.member)
                    if (y > 0)
                        y = std::fmin(std::exp(x(i++)), q.scale == SCALE_ONE ? 1.0 : HUGE_VAL);
        }
    }
};

// Anderson mixing of the correction of the contents (see approxcourse), as Mixing does the
// main sweeps. A correction sweep maps the state it starts from, the downstream views the
// backward sweep before it handed on and the logarithms of the stop rates' factors, to the views
// it ends with and the factors times their ratios (to APPROX_SPLITRELAX on split lines): a fixed
// point of that map is a line of corrected blocks, and the mixing moves it nowhere. The plain
// correction takes off the first part of the blocks' disagreement fast and the rest at a few
// percent a sweep on lines with held states, their contents swinging meanwhile with a period of
// 10 to 16 sweeps; the mixing of the views and factors together takes both off, the factors
// weighted more (APPROX_CORRECTIONWEIGHT). (The factors mixed alone, the views left to the
// sweeps, made the worst ratio grow on such lines.) A mixed
// step whose sweep made the worst ratio grow by more than APPROX_CORRECTIONMISS is followed by a
// plain one, its differences kept; a mixed state further than APPROX_MIXSTEP from the plain one,
// or of other kinds of views, begins the mixing again.
class CorrectionMixing {
  public:
    // x, fx: the views and log factors the sweep started from; g, fg: those it ended with,
    // replaced by the mixed ones (true) or left (false). worst: the sweep's worst ratio off 1.
    bool step(const std::vector<View> &x, const std::vector<double> &fx, std::vector<View> &g,
              std::vector<double> &fg, double worst, int N) {
        std::vector<char> sx, sg;
        const VectorXd xv = joined(Mixing::pack(x, N, sx), fx),
                       gv = joined(Mixing::pack(g, N, sg), fg);
        if (sx != sg || sg != sig)
            reset();
        sig = sg;
        if (sx != sg)
            return false;
        const VectorXd f = gv - xv;
        const bool missed = lastmixed && worst > APPROX_CORRECTIONMISS * lastworst;
        lastworst = worst;
        lastmixed = false;
        hist.add(f, gv);
        if (hist.empty() || missed)
            return false;
        // The factors' rows weigh APPROX_CORRECTIONWEIGHT times the views' in the least squares.
        const Eigen::Index nf = Eigen::Index(fg.size());
        const VectorXd next = hist.mixed(f, gv, nf, APPROX_CORRECTIONWEIGHT);
        if (!next.allFinite() || (next - gv).lpNorm<Eigen::Infinity>() >= APPROX_MIXSTEP) {
            reset();
            return false;
        }
        const Eigen::Index nv = next.size() - nf;
        Mixing::unpack(next.head(nv), N, g);
        for (size_t i = 0; i < fg.size(); i++)
            fg[i] = next(nv + Eigen::Index(i));
        lastmixed = true;
        return true;
    }
    void reset() {
        hist.clear();
        lastmixed = false;
    }

  private:
    AndersonHistory hist;
    std::vector<char> sig; // kinds and positive quantities of the last views
    double lastworst = HUGE_VAL;
    bool lastmixed = false;

    static VectorXd joined(const VectorXd &a, const std::vector<double> &b) {
        VectorXd r(a.size() + Eigen::Index(b.size()));
        r.head(a.size()) = a;
        for (size_t i = 0; i < b.size(); i++)
            r(a.size() + Eigen::Index(i)) = b[i];
        return r;
    }
};

std::vector<ApproxFigure> approxfigurelist(const ApproxFigures &fig) {
    const int N = int(fig.meancontent.size()) - 1;
    std::vector<ApproxFigure> list{{"throughput", -1, fig.throughput, false}};
    for (int b = 1; b <= N; b++)
        list.push_back({"meancontent", b, fig.meancontent[size_t(b)], false});
    for (int m = 0; m <= N; m++) {
        list.push_back({"fractionmaxrate", m, fig.fractionmaxrate[size_t(m)], false});
        list.push_back({"fractiondown", m, fig.fractiondown[size_t(m)], false});
        list.push_back({"fractionstarved", m, fig.fractionstarved[size_t(m)], false});
        list.push_back({"fractionblocked", m, fig.fractionblocked[size_t(m)], false});
    }
    list.push_back({"residual", -1, fig.residual, true});
    list.push_back({"overlap", -1, fig.overlap, true});
    list.push_back({"overlapsum", -1, fig.overlapsum, true});
    list.push_back({"sweeps", -1, double(fig.sweeps), true});
    list.push_back({"flagged", -1, fig.flags.empty() ? 0.0 : 1.0, true});
    return list;
}

// The machines' starved x blocked products (those of the machines between the ends; the first
// is never starved, the last never blocked), each weighted by how long the stops that starve and
// block it last once begun. A stop of squared coefficient of variation c2 caught in progress
// has (1 + c2) / 2 of its mean length still to run, so the weight is (1 + c2s) / 2 + (1 + c2b) / 2
// with c2s, c2b those of the stops the blocks show (the remote modes' moments): 2 for exponential
// stops, more for the long ones of variable machines, which the decomposition, taking a
// machine's stops from either side as independent, counts worst. Blocks not solved are skipped.
static double overlapsum(const std::vector<Block> &blocks, const ApproxFigures &fig) {
    const int N = line.N;
    auto cv2 = [](const View &v) { return v.mean > 0 ? (v.sd / v.mean) * (v.sd / v.mean) : 0.0; };
    double sum = 0;
    for (int m = 1; m < N; m++) {
        const Block &before = blocks[size_t(m)], &after = blocks[size_t(m + 1)];
        if (!before.solved || !after.solved)
            continue;
        const double both = fig.fractionstarved[size_t(m)] * fig.fractionblocked[size_t(m)];
        if (!(both > 0))
            continue;
        const View starve = view(before, 1, 1, line.vmax[m], before.down.nu == 1);
        const View block = view(after, 0, line.q[m], line.vmax[m], after.up.nu == 1);
        sum += both * ((1 + cv2(starve)) / 2 + (1 + cv2(block)) / 2);
    }
    return sum;
}

std::string approxfigurename(const ApproxFigure &f) { return common::indexedname(f.name, f.index); }

std::string approxflagtext(const ApproxFigures &fig) {
    std::string why;
    for (const std::string &f : fig.flags)
        why += (why.empty() ? "" : "; ") + f;
    return why;
}

// Machine i's chain with its own means and these spreads of its up and down times; the line
// record is left as it was.
static bool chainwith(int i, double upsd, double upm3, double downsd, double downm3,
                      MachineChain &c, char *msg, int msglen) {
    const double us = line.upsd[i], um3 = line.upm3[i], ds = line.downsd[i], dm3 = line.downm3[i];
    line.upsd[i] = upsd;
    line.upm3[i] = upm3;
    line.downsd[i] = downsd;
    line.downm3[i] = downm3;
    const bool ok = machinechain(i, EXACT_MAXSTATES, c, msg, msglen);
    line.upsd[i] = us;
    line.upm3[i] = um3;
    line.downsd[i] = ds;
    line.downm3[i] = dm3;
    return ok;
}

// Slack of the bounds every sound answer keeps, beyond the sweeps' settling: the throughput at
// most each machine's isolated rate vmax_m e_m carried through the yields q_m..q_N, and each
// machine's named fractions adding up to at most the whole. Those come from two blocks (the
// means of both for a machine split by the level), which agree to about the settling where the
// blocks do (1e-8 on the random lines of docs/approx.md of equal rates) and otherwise to about
// their disagreement, `residual`, which is the sum's slack beyond this one.
static constexpr double APPROX_BOUNDSLACK = 1e-6;
static constexpr double APPROX_WHOLESLACK = 1e-5;

// The flags of figures out of those bounds (blocks whose flows or states the decomposition
// could not bring to agree): the first machine whose bound the throughput passes, the first
// machine whose fractions add up to more than the whole. Whether the throughput passed its bound
// (its flag then the first of those added).
static bool boundflags(ApproxFigures &fig) {
    char buf[200];
    bool above = false;
    for (int m = 0; m <= line.N; m++) {
        double bound = line.vmax[m] * (line.upmean[m] / (line.upmean[m] + line.downmean[m]));
        for (int k = m; k <= line.N; k++)
            bound *= line.q[k];
        if (!(fig.throughput <= bound * (1 + APPROX_BOUNDSLACK))) {
            std::snprintf(buf, sizeof buf,
                          "the throughput %.6g is above machine %d's isolated rate %.6g",
                          fig.throughput, m, bound);
            fig.flags.push_back(buf);
            above = true;
            break;
        }
    }
    for (int m = 0; m <= line.N; m++) {
        const size_t i = size_t(m);
        const double whole = fig.fractionmaxrate[i] + fig.fractiondown[i] + fig.fractionstarved[i] +
                             fig.fractionblocked[i];
        if (!(whole <= 1 + APPROX_WHOLESLACK + fig.residual)) {
            std::snprintf(buf, sizeof buf,
                          "machine %d's fractions at maximum rate, down, starved and blocked add "
                          "up to %.6g, more than the whole",
                          m, whole);
            fig.flags.push_back(buf);
            break;
        }
    }
    return above;
}

// One course of the sweeps. hold: a block that cannot be solved with its neighbours' views
// before it has been solved at all is solved in a simpler form and held so (see approxline).
static bool approxcourse(ApproxFigures &fig, char *msg, int msglen, const ApproxShortcuts &how,
                         bool hold) {
    fig = ApproxFigures{};
    const int N = line.N;
    // Fits too narrow for the pseudo-machines' size are widened to APPROX_MAXPHASES phases (a
    // fixed time, sd = 0, has no phase-type form at all).
    auto widen = [&](double mean, double &sd) {
        const double minsd = mean / std::sqrt(double(APPROX_MAXPHASES)) * (1 + 1e-12);
        if (sd == 0 || (N > 1 && sd < minsd)) {
            sd = minsd;
            fig.widened = true;
        }
    };
    std::vector<MachineChain> own(size_t(N) + 1);
    bool ok = true;
    for (int i = 0; i <= N && ok; i++) {
        double us = line.upsd[i], ds = line.downsd[i];
        widen(line.upmean[i], us);
        widen(line.downmean[i], ds);
        ok = chainwith(i, us, line.upm3[i], ds, line.downm3[i], own[size_t(i)], msg, msglen);
    }
    if (!ok)
        return false;

    // Stopped phases lumped (lumpedpseudo()) in every block. On a line of unequal speeds the
    // blocks disagree through their held states and the correction of the contents runs in any
    // case; on a line of equal speeds (every buffer's two machines as fast in its units) they
    // agree, lumped or not, once a split view seen from a lumped machine's block has its stops
    // scaled to that block's (View::stopsup, kept on such lines only).
    const bool lump = how.lumping;
    bool unequal = false;
    for (int b = 1; b <= N; b++)
        unequal = unequal || line.q[b - 1] * line.vmax[b - 1] != line.vmax[b];
    // The chains the blocks are built on: the machines' own, or during the cheap start
    // exponential ones of the same means.
    const std::vector<MachineChain> *chains = &own;
    std::vector<Block> blocks(size_t(N) + 1);
    std::vector<View> vu(size_t(N) + 1), vd(size_t(N) + 1);
    for (int b = 1; b <= N; b++)
        blocks[size_t(b)].K = line.K[b];
    char emsg[512];
    auto solveform = [&](int b) -> bool {
        Block &bk = blocks[size_t(b)];
        // A block whose views have not moved since its last solve keeps its solution.
        const bool near = (bk.near0 || bk.near1) && bk.K > 0;
        if (how.resting && bk.rests && (!near || bk.sol.near0.size() > 0) &&
            std::fmax(viewchange(vu[size_t(b)], bk.vu), viewchange(vd[size_t(b)], bk.vd)) <=
                APPROX_RESOLVE) {
            return true;
        }
        bk.rests = false;
        if (chains == &own)
            fig.solves++;
        // The pseudo-machines are the block's only once solved: a block that fails keeps the
        // ones its last solution belongs to, which the figures read it by.
        Pseudo up = lumpedpseudo((*chains)[size_t(b - 1)], line.q[b - 1] * line.vmax[b - 1],
                                 line.q[b - 1], vu[size_t(b)], lump);
        Pseudo down = lumpedpseudo((*chains)[size_t(b)], line.vmax[b], 1, vd[size_t(b)], lump);
        fig.states = std::max(fig.states, up.ch.n * down.ch.n);
        ExactFigures ef;
        if (up.ch.n * down.ch.n > EXACT_MAXSTATES) {
            std::snprintf(emsg, sizeof emsg,
                          "buffer %d: %d x %d pseudo-machine states, more than %d", b, up.ch.n,
                          down.ch.n, EXACT_MAXSTATES);
            return false;
        }
        PairSolution sol;
        ExactOptions opt = blockoptions();
        opt.nearshare = near ? APPROX_NEAR : 0;
        if (!exactchains(up.ch, down.ch, 1, 1, bk.K, ef, &sol, emsg, sizeof emsg, opt)) {
            // The solver names its line's one buffer "buffer 1"; here it is buffer b.
            char m2[sizeof emsg];
            const char *own = std::strncmp(emsg, "buffer 1: ", 10) == 0 ? emsg + 10 : emsg;
            std::snprintf(m2, sizeof m2, "%s", own);
            std::snprintf(emsg, sizeof emsg, "buffer %d: %.400s", b, m2);
            return false;
        }
        // A flow below 0 is rounding of held speeds many orders below the block's scale (yields
        // of 0.01 in a row carry a machine's speed to 1e-30 of its neighbour's).
        const double flow = pairflow(up.ch, down.ch, sol);
        if (!(flow >= 0)) {
            std::snprintf(emsg, sizeof emsg,
                          "buffer %d: its block's flow %g is below 0 (its speeds span more than "
                          "its solve resolves)",
                          b, flow);
            return false;
        }
        if (std::isnan(boundedmean(sol, bk.K))) {
            std::snprintf(emsg, sizeof emsg,
                          "buffer %d: its block's mean content %.9g lies outside 0..%.9g (the "
                          "solution lost its level moments)",
                          b, solmean(sol, bk.K), bk.K);
            return false;
        }
        bk.sol = std::move(sol);
        bk.up = std::move(up);
        bk.down = std::move(down);
        bk.solved = true;
        bk.rests = true;
        bk.vu = vu[size_t(b)];
        bk.vd = vd[size_t(b)];
        return true;
    };
    // Blocks held at a solution of a simpler form (while they stay solved: the sweeps that begin
    // again from the machines alone drop them): 1 their views' stops exponential, of the same
    // means; 2 their two machines alone, as the sweeps begin.
    std::vector<char> held(size_t(N) + 1, 0);
    char heldwhy[sizeof emsg] = "";
    auto solve = [&](int b) -> bool {
        Block &bk = blocks[size_t(b)];
        if (held[size_t(b)] && bk.solved)
            return true;
        held[size_t(b)] = 0;
        if (solveform(b))
            return true;
        if (!hold || chains != &own || bk.solved || !(vu[size_t(b)].active || vd[size_t(b)].active))
            return false;
        char why[sizeof emsg];
        std::snprintf(why, sizeof why, "%s", emsg);
        const View u = vu[size_t(b)], d = vd[size_t(b)];
        auto exponential = [](View v) {
            if (v.active && v.mean > 0) {
                v.sd = v.mean;
                v.m3 = 6 * v.mean * v.mean * v.mean;
            }
            return v;
        };
        bool ok = false;
        for (int form = 1; form <= 2 && !ok; form++) {
            vu[size_t(b)] = form == 1 ? exponential(u) : View{};
            vd[size_t(b)] = form == 1 ? exponential(d) : View{};
            ok = solveform(b);
            if (ok)
                held[size_t(b)] = char(form);
        }
        vu[size_t(b)] = u;
        vd[size_t(b)] = d;
        if (!ok) {
            std::snprintf(emsg, sizeof emsg, "%s", why);
            return false;
        }
        if (!heldwhy[0])
            std::snprintf(heldwhy, sizeof heldwhy, "%s", why);
        return true;
    };
    // The flow of each block and its mean content, to tell when the sweeps have settled.
    std::vector<double> last(2 * size_t(N) + 2, 0), now(2 * size_t(N) + 2, 0);
    bool settled = false, failed = false, stalled = false, sticky = false;
    double leastchange = HUGE_VAL;
    int leastsweep = 0;
    // Stop rates of the pseudo-machines scaled by the correction towards conservation of flow
    // (1 while the blocks settle).
    std::vector<double> fu(size_t(N) + 1, 1.0), fd(size_t(N) + 1, 1.0);
    // Whether the views release their held machines as they stand (View.release): during the
    // correction of the contents only.
    bool releasing = false;
    // One forward and one backward sweep; keep holds every view in the kind it has.
    // A view whose full speed is to be split by the level, of a block solved without its law
    // near the bounds, has the block solved again with it first (the same views), so that a view
    // never goes without the split for want of the law.
    auto splitview = [&](int from, int obs, View &v, int keep, double q, double vmax) {
        Block &bk = blocks[size_t(from)];
        const bool onephase = own[size_t(obs == 1 ? from : from - 1)].nup == 1;
        const bool maysplit = chains == &own;
        // A view split in the sweep before stays split down to APPROX_NEARHOLD below the
        // threshold: the split moves the block's law and with it the stops' variability, which
        // on some lines then crosses the threshold back and forth from one sweep to the next.
        const double nearcv = v.split ? APPROX_NEARCV * (1 - APPROX_NEARHOLD) : APPROX_NEARCV;
        v = smoothview(bk, obs, q, vmax, onephase, keep, maysplit, nearcv, releasing);
        if (unequal)
            v.stopsup = 0;
        bool &want = obs == 1 ? bk.near1 : bk.near0;
        want = maysplit && wantsplit(v, nearcv);
        if (want && !v.split && bk.K > 0 && bk.sol.near0.size() == 0) {
            failed = !solve(from);
            if (!failed)
                v = smoothview(bk, obs, q, vmax, onephase, keep, maysplit, nearcv, releasing);
            if (unequal)
                v.stopsup = 0;
        }
    };
    auto sweeponce = [&](bool keep) {
        for (int b = 1; b <= N && !failed; b++) {
            if (b >= 2) {
                View &v = vu[size_t(b)];
                splitview(b - 1, 1, v, keep && v.active ? viewkind(v) : -1, 1, line.vmax[b - 1]);
                conserve(v, fu[size_t(b)]);
            }
            if (!failed)
                failed = !solve(b);
        }
        for (int b = N - 1; b >= 1 && !failed; b--) {
            View &v = vd[size_t(b)];
            splitview(b + 1, 0, v, keep && v.active ? viewkind(v) : -1, line.q[b], line.vmax[b]);
            conserve(v, fd[size_t(b)]);
            if (!failed)
                failed = !solve(b);
        }
    };
    // How far the blocks' flows and contents moved in the last sweep: flows relative to
    // themselves, contents relative to the capacity.
    double flowchange = 0, contentchange = 0;
    auto changes = [&]() {
        flowchange = 0;
        contentchange = 0;
        for (int b = 1; b <= N; b++) {
            now[size_t(2 * b)] = blockflow(blocks[size_t(b)]);
            now[size_t(2 * b + 1)] = blockmean(blocks[size_t(b)]);
            const double flowscale = std::fmax(1e-300, std::fabs(now[size_t(2 * b)]));
            const double contentscale = std::fmax(1e-300, line.K[b]);
            flowchange = std::fmax(flowchange,
                                   std::fabs(now[size_t(2 * b)] - last[size_t(2 * b)]) / flowscale);
            contentchange = std::fmax(contentchange,
                                      std::fabs(now[size_t(2 * b + 1)] - last[size_t(2 * b + 1)]) /
                                          contentscale);
        }
        last = now;
    };
    // A cheap start: on a line with machines of more than one up or down phase, the sweeps first
    // run on exponential machines of the same means, whose blocks are a small fraction of the
    // size, until they settle to APPROX_CHEAPSETTLED (at most APPROX_CHEAPSWEEPS); their views
    // start the sweeps of the machines' own chains, nearer their limit than the machines alone.
    // Not counted in fig.sweeps.
    std::vector<MachineChain> cheap;
    if (how.cheapstart && N > 2 &&
        std::any_of(own.begin(), own.end(), [](const MachineChain &c) { return c.n > 2; })) {
        cheap.resize(size_t(N) + 1);
        bool cheapok = true;
        for (int i = 0; i <= N && cheapok; i++) {
            const double u = line.upmean[i], d = line.downmean[i];
            cheapok = chainwith(i, u, 6 * u * u * u, d, 6 * d * d * d, cheap[size_t(i)], emsg,
                                sizeof emsg);
        }
        if (cheapok) {
            chains = &cheap;
            for (int sweep = 1; sweep <= APPROX_CHEAPSWEEPS && !failed; sweep++) {
                sweeponce(false);
                if (failed)
                    break;
                // Held states come and go with the start (a line whose blocks disagree can settle
                // elsewhere from it): only lines without any are started this way.
                if (std::any_of(vu.begin(), vu.end(), heldbelow) ||
                    std::any_of(vd.begin(), vd.end(), heldbelow)) {
                    cheapok = false;
                    break;
                }
                changes();
                if (sweep > 1 && flowchange < APPROX_CHEAPSETTLED)
                    break;
            }
            chains = &own;
        }
        if (!cheapok || failed)
            cheap.clear();
    }
    // Without it, the sweeps start from the machines alone: no views.
    if (cheap.empty()) {
        vu.assign(vu.size(), View{});
        vd.assign(vd.size(), View{});
    }
    for (Block &bk : blocks)
        bk.solved = bk.rests = false;
    std::fill(last.begin(), last.end(), 0.0);
    failed = false;
    int first = 1; // the sweep they last began with
    // Mixing of the sweeps' views: on lines without held states (where the sweeps move
    // smoothly), and on lines with them once no view has changed its kind for
    // APPROX_HELDMIXAFTER sweeps (held states come and go from one sweep to the next early on).
    // Not while the views are held in their kinds because the sweeps went round.
    Mixing mix;
    bool mixed = false, mixedonce = false; // this sweep, or any, started from mixed views
    auto anyheld = [&]() {
        return std::any_of(vu.begin(), vu.end(), heldbelow) ||
               std::any_of(vd.begin(), vd.end(), heldbelow);
    };
    // Sweeps in a row whose views kept the kinds of the sweep before, and those kinds.
    int samekinds = 0;
    std::vector<char> kinds, lastkinds;
    auto kindsteady = [&]() {
        kinds.clear();
        for (int b = 1; b <= N; b++)
            for (const View *v : {&vu[size_t(b)], &vd[size_t(b)]})
                kinds.push_back(
                    char(v->active + 2 * v->held + 4 * v->always + 8 * v->split + 16 * v->waiting));
        samekinds = kinds == lastkinds ? samekinds + 1 : 0;
        std::swap(kinds, lastkinds);
        return samekinds >= APPROX_HELDMIXAFTER;
    };
    for (int sweep = 1; sweep <= APPROX_MAXSWEEPS && !settled && !failed && !stalled; sweep++) {
        const std::vector<View> from = vd;
        sweeponce(sticky);
        fig.sweeps = sweep;
        if (failed && (mixedonce || !cheap.empty())) {
            // A block too ill-conditioned for the exact solver on a course the cheap start or the
            // mixing led to: the sweeps begin again from the machines alone, as they would have
            // run without them.
            failed = mixed = mixedonce = false;
            mix.stop();
            cheap.clear();
            vu.assign(vu.size(), View{});
            vd.assign(vd.size(), View{});
            for (Block &bk : blocks)
                bk.solved = bk.rests = false;
            std::fill(last.begin(), last.end(), 0.0);
            first = sweep + 1;
            leastchange = HUGE_VAL;
            leastsweep = sweep;
            continue;
        }
        if (failed)
            break;
        changes();
        const bool steady = kindsteady();
        settled = N == 1 || (sweep > first && flowchange < APPROX_SETTLED &&
                             contentchange < APPROX_SETTLEDCONTENT);
        if (settled && mixed) {
            // Settled means a plain sweep no longer moves: one more, from the views this one
            // gave.
            settled = false;
            mixed = false;
            mix.reset();
        } else if (how.mixing && N > 2 && (!anyheld() || (how.heldmixing && steady && !sticky))) {
            mixed = mix.step(from, vd, N);
            mixedonce = mixedonce || mixed;
        } else if (how.mixing && how.heldmixing && how.heldhistory && N > 2 && !sticky) {
            // Waiting for the kinds to stay put: the sweeps of the kinds as they are now join
            // the mixing's history, which its first step then has whole.
            if (samekinds == 0)
                mix.reset();
            mix.step(from, vd, N, false);
            mixed = false;
        } else {
            mixed = false;
            mix.reset();
        }
        if (flowchange < leastchange) {
            leastchange = flowchange;
            leastsweep = sweep;
        }
        stalled = !settled && sweep - leastsweep >= APPROX_STALLSWEEPS;
        if (stalled && !sticky) {
            // Going round: hold every view in the kind it has now, and sweep on; a second time
            // round stops them.
            sticky = true;
            stalled = false;
            leastchange = HUGE_VAL;
        }
    }
    // The contents of blocks corrected towards conservation of flow (negative: none), on lines
    // whose sweeps settled or went round a second time with their views held in their kinds
    // (flagged; the correction holds them so too, and its contents were far nearer the
    // simulation than the last sweep's on a 40-machine line whose blocks disagree by 24%).
    std::vector<double> conserved(size_t(N) + 1, -1.0);
    if ((settled || stalled) && !failed && N > 1) {
        const std::vector<Block> saved = blocks;
        const std::vector<View> savedu = vu, savedd = vd;
        bool done = false;
        std::vector<double> worsts; // the worst ratio of every correction sweep
        // With machines split by the level the blocks disagree by 1e-3 to 1e-2 and each sweep
        // takes off only 30-40% of it: their steps are taken over-relaxed (APPROX_SPLITRELAX).
        const auto split = [](const View &v) { return v.split; };
        const double relax =
            std::any_of(vu.begin(), vu.end(), split) || std::any_of(vd.begin(), vd.end(), split)
                ? APPROX_SPLITRELAX
                : 1.0;
        // The contents are those of blocks whose held machines are released as they stand at
        // their bound (View.release), on a line that has machines held below their speed at
        // times: once the correction has settled without it, APPROX_RELEASEMINSWEEPS to
        // APPROX_RELEASESWEEPS sweeps more with it, the flows' correction going on. A line
        // without any keeps its blocks' views.
        const auto releases = [](const View &v) { return v.held && !v.waiting; };
        const bool release = std::any_of(vu.begin(), vu.end(), releases) ||
                             std::any_of(vd.begin(), vd.end(), releases);
        int releasedsweeps = 0;
        // A correction that ends unsettled (given up, or a block failing in it) leaves the
        // contents of its last sweep, and one given up on a line with the release takes its
        // sweeps all the same: both nearer the simulation than the uncorrected contents on the
        // long lines whose blocks disagree most. Flows left unconserved flag the line.
        std::vector<double> lastcorrected(size_t(N) + 1, 0.0);
        bool gaveup = false;
        double gaveworst = 0; // the worst ratio then (below APPROX_CONSERVED: contents unsettled)
        // The state the last correction sweep started from (its downstream views and the
        // logarithms of its factors), for the mixing (not of the release's sweeps).
        CorrectionMixing cmix;
        std::vector<View> fromvd;
        std::vector<double> fromf, nextf;
        // The factors' logarithms: fu of blocks 2..N, then fd of blocks 1..N-1.
        auto logfactors = [&](std::vector<double> &x) {
            x.resize(2 * size_t(N - 1));
            for (int b = 1; b < N; b++) {
                x[size_t(b - 1)] = std::log(fu[size_t(b + 1)]);
                x[size_t(N - 1 + b - 1)] = std::log(fd[size_t(b)]);
            }
        };
        for (int c = 0; !done && !failed; c++) {
            // Block b's flow against the flow its upstream neighbour delivers into buffer b
            // (through machine b - 1's yield) and the one its downstream neighbour takes out.
            std::vector<double> ru(size_t(N) + 1, 1.0), rd(size_t(N) + 1, 1.0);
            double worst = 0;
            for (int b = 1; b <= N; b++) {
                const double pb = blockflow(blocks[size_t(b)]);
                if (b >= 2)
                    ru[size_t(b)] = pb / (line.q[b - 1] * blockflow(blocks[size_t(b - 1)]));
                if (b < N)
                    rd[size_t(b)] = pb * line.q[b] / blockflow(blocks[size_t(b + 1)]);
                worst = std::fmax(
                    worst, std::fmax(std::fabs(ru[size_t(b)] - 1), std::fabs(rd[size_t(b)] - 1)));
            }
            if (!releasing)
                for (int b = 1; b <= N; b++)
                    lastcorrected[size_t(b)] = blockmean(blocks[size_t(b)]);
            // Done once the flows are conserved and the contents have settled (as they have
            // after the sweeps above: blocks that agree already are left as they are).
            done = worst < APPROX_CONSERVED && contentchange < APPROX_SETTLEDCONTENT;
            // After a correction given up, the release takes its least sweeps (its flows are
            // not conserved, and more sweeps wander with the correction).
            if (releasing)
                done =
                    releasedsweeps == (gaveup ? APPROX_RELEASEMINSWEEPS : APPROX_RELEASESWEEPS) ||
                    (releasedsweeps >= APPROX_RELEASEMINSWEEPS && worst < APPROX_CONSERVED &&
                     contentchange < APPROX_SETTLEDCONTENT);
            // A correction whose worst ratio has not halved in APPROX_STALLSWEEPS sweeps goes
            // round rather than settles (seen on long lines: it wanders between 2e-3 and 4e-3
            // for as long as it is let); it is given up there instead of at APPROX_CORRECTIONS.
            worsts.push_back(worst);
            const bool stuck = c >= APPROX_STALLSWEEPS && worst >= APPROX_CONSERVED &&
                               worst > 0.5 * worsts[size_t(c - APPROX_STALLSWEEPS)];
            if (done && release && !releasing) {
                // Settled without the release: its contents stand if a released block fails.
                for (int b = 1; b <= N; b++)
                    conserved[size_t(b)] = blockmean(blocks[size_t(b)]);
                releasing = true;
                done = false;
            } else if (!done && !releasing && (stuck || c == APPROX_CORRECTIONS)) {
                gaveup = true;
                gaveworst = worst;
                if (!release)
                    break;
                releasing = true;
            } else if (done)
                break;
            for (int b = 1; b <= N; b++) {
                fu[size_t(b)] *= relax == 1 ? ru[size_t(b)] : std::pow(ru[size_t(b)], relax);
                fd[size_t(b)] *= relax == 1 ? rd[size_t(b)] : std::pow(rd[size_t(b)], relax);
            }
            // The plain step's end and the state its sweep began from, mixed (a sweep that
            // ends with the flows conserved and the contents settled is done, whether it began
            // from mixed views and factors or plain ones: its blocks are solved from the views
            // it hands on, and the ratios above are theirs).
            if (how.correctionmixing && !releasing && c > 0) {
                logfactors(nextf);
                if (cmix.step(fromvd, fromf, vd, nextf, worst, N))
                    for (int b = 1; b < N; b++) {
                        fu[size_t(b + 1)] = std::exp(nextf[size_t(b - 1)]);
                        fd[size_t(b)] = std::exp(nextf[size_t(N - 1 + b - 1)]);
                    }
            } else
                cmix.reset();
            if (how.correctionmixing) {
                fromvd = vd;
                logfactors(fromf);
            }
            releasedsweeps += releasing;
            sweeponce(true);
            fig.sweeps++;
            if (!failed)
                changes();
        }
        if (done)
            for (int b = 1; b <= N; b++)
                conserved[size_t(b)] = blockmean(blocks[size_t(b)]);
        else if (gaveup || !releasing)
            conserved = lastcorrected;
        const double left = gaveup ? gaveworst : releasing ? 0 : worsts.back();
        if (left >= APPROX_CONSERVED)
            fig.unconserved = left;
        releasing = false;
        // The figures are otherwise those of the settled blocks; a block that could not be
        // solved during the correction leaves the contents of the sweep before.
        blocks = saved;
        vu = savedu;
        vd = savedd;
        failed = false;
    }
    int nheld = 0, nexp = 0;
    for (int b = 1; b <= N; b++)
        if (blocks[size_t(b)].solved && held[size_t(b)]) {
            nheld++;
            nexp += held[size_t(b)] == 1;
        }
    if (nheld > 0) {
        char buf[sizeof emsg + 200];
        std::snprintf(buf, sizeof buf,
                      "%d block%s held in a simpler form (%d with exponential stops in %s views, "
                      "%d from %s two machines alone), the first not solved with its views: %s",
                      nheld, nheld > 1 ? "s" : "", nexp, nheld > 1 ? "their" : "its", nheld - nexp,
                      nheld > 1 ? "their" : "its", heldwhy);
        fig.flags.push_back(buf);
    }
    if (failed) {
        fig.flags.push_back(std::string("ill-conditioned block, ") + emsg);
        for (int b = 1; b <= N; b++)
            if (!blocks[size_t(b)].solved)
                return refuse(msg, msglen, "%s", emsg);
    } else if (!settled) {
        fig.flags.push_back(stalled ? "the sweeps did not settle (they go round)"
                                    : "the sweeps did not settle");
    }

    // Figures. The line's output from every block: the block's flow times the yields after it.
    double lo = HUGE_VAL, hi = -HUGE_VAL, sum = 0;
    fig.blockthroughput.assign(size_t(N) + 1, 0);
    for (int b = 1; b <= N; b++) {
        double out = blockflow(blocks[size_t(b)]);
        for (int k = b; k <= N; k++)
            out *= line.q[k];
        fig.blockthroughput[size_t(b)] = out;
        lo = std::fmin(lo, out);
        hi = std::fmax(hi, out);
        sum += out;
    }
    // The throughput is the mean of the blocks' estimates, the residual their spread over it
    // (the least of them came nearer the simulation on the tuning set of docs/approx.md but
    // not on the separate one).
    fig.throughput = sum / N;
    if (nheld > 0 && nheld < N) {
        // Held blocks' flows are not estimates of the line's: the mean of the others.
        double rest = 0;
        for (int b = 1; b <= N; b++)
            if (!(held[size_t(b)] && blocks[size_t(b)].solved))
                rest += fig.blockthroughput[size_t(b)];
        fig.throughput = rest / (N - nheld);
    }
    fig.residual = (hi - lo) / fig.throughput;
    fig.meancontent.assign(size_t(N) + 1, 0);
    fig.fractionmaxrate.assign(size_t(N) + 1, 0);
    fig.fractiondown.assign(size_t(N) + 1, 0);
    fig.fractionstarved.assign(size_t(N) + 1, 0);
    fig.fractionblocked.assign(size_t(N) + 1, 0);
    // Contents outside 0..K by rounding (within APPROX_CONTENTSLACK) are printed at the bound.
    for (int b = 1; b <= N; b++)
        fig.meancontent[size_t(b)] = std::clamp(
            conserved[size_t(b)] >= 0 ? conserved[size_t(b)] : blockmean(blocks[size_t(b)]), 0.0,
            line.K[b]);
    // Machine m's time at maximum rate, down and stopped at its own bound (blocked as the
    // upstream pseudo-machine, starved as the downstream one) in one of the blocks that see it.
    struct Share {
        double maxrate = 0, down = 0, stopped = 0;
    };
    auto share = [&](const Block &bk, bool asup) {
        const Pseudo &p = asup ? bk.up : bk.down, &o = asup ? bk.down : bk.up;
        const int n1 = bk.down.ch.n;
        const PairSolution &sl = bk.sol;
        Share f;
        for (int a = 0; a < p.ch.n; a++)
            for (int t = 0; t < o.ch.n; t++) {
                const int s = asup ? a * n1 + t : t * n1 + a;
                const double all = sl.prob(s) + sl.mass0(s) + sl.massK(s);
                if (a >= p.nup && a < p.nown)
                    f.down += all;
                if (a >= p.nup)
                    continue;
                // At its own bound (K upstream, 0 downstream) the machine runs at the other's
                // speed when that is up, and is stopped when it is down: at full speed or held
                // to its far neighbour alike (a machine held whenever it runs is stopped too).
                const double atbound = asup ? sl.massK(s) : sl.mass0(s);
                if (t >= o.ch.nup)
                    f.stopped += atbound;
                // Up at the machine's own speed: its full phases, and held ones at full speed
                // (waiting at its bound as fast as its neighbour, or far from it).
                const bool full = a < p.nu || p.ch.speed(a) >= p.fullspeed;
                if (!full || !p.fullatmax)
                    continue;
                f.maxrate += all - atbound;
                if (t < o.ch.nup && o.ch.speed(t) >= p.fullspeed)
                    f.maxrate += atbound;
            }
        return f;
    };
    for (int m = 0; m <= N; m++) {
        // Machine m as the upstream pseudo-machine of buffer m + 1, or for the last machine as
        // the downstream one of buffer N.
        const bool asup = m < N;
        const Share f = share(blocks[size_t(asup ? m + 1 : N)], asup);
        fig.fractionmaxrate[size_t(m)] = f.maxrate;
        fig.fractiondown[size_t(m)] = f.down;
        if (asup)
            fig.fractionblocked[size_t(m)] = f.stopped;
        else
            fig.fractionstarved[size_t(m)] = f.stopped;
        // A machine whose full speed is split by the level on either side: its maximum-rate and
        // down fractions are the mean of the two blocks that see it. With its rates phase by
        // phase they agree to the settling; the mean keeps a mirrored line's figures mirrored
        // also where they are not known phase by phase (more than APPROX_SPLITPHASES phases)
        // and the pseudo-machines reproduce their neighbours' classes only nearly.
        if (m >= 1 && m < N && (vu[size_t(m + 1)].split || vd[size_t(m)].split)) {
            const Share g = share(blocks[size_t(m)], false);
            fig.fractionmaxrate[size_t(m)] = (f.maxrate + g.maxrate) / 2;
            fig.fractiondown[size_t(m)] = (f.down + g.down) / 2;
        }
    }
    for (int m = 1; m < N; m++) {
        // Starved: buffer m held empty while its upstream pseudo-machine is down.
        const Block &bk = blocks[size_t(m)];
        const int n1 = bk.down.ch.n;
        double st = 0;
        for (int a = bk.up.ch.nup; a < bk.up.ch.n; a++)
            for (int t = 0; t < bk.down.ch.nup; t++)
                st += bk.sol.mass0(a * n1 + t);
        fig.fractionstarved[size_t(m)] = st;
        fig.overlap = std::fmax(fig.overlap, st * fig.fractionblocked[size_t(m)]);
    }
    fig.overlapsum = overlapsum(blocks, fig);
    char buf[160];
    if (fig.residual > APPROX_RESIDUALMAX) {
        std::snprintf(buf, sizeof buf,
                      "the blocks disagree: throughputs spread by %.3g of their mean",
                      fig.residual);
        fig.flags.push_back(buf);
    }
    if (fig.overlapsum > APPROX_OVERLAPSUMMAX) {
        std::snprintf(buf, sizeof buf,
                      "the machines are often starved and blocked at once (overlapsum %.3g, "
                      "their products weighted by the stops' lengths)",
                      fig.overlapsum);
        fig.flags.push_back(buf);
    }
    if (fig.unconserved > 0) {
        std::snprintf(buf, sizeof buf,
                      "the blocks cannot be brought to conserve flow (a block's flow stays %.3g "
                      "from its neighbour's)",
                      fig.unconserved);
        fig.flags.push_back(buf);
    }
    // A fraction below 0 is rounding of states that hold next to nothing (down to -1e-19 on the
    // 99-machine lines of docs/approx.md, a few 1e-7 on lines of machines down most of the
    // time): printed as 0, after the checks above have taken them as they came. On a line with
    // held blocks, one above 1 by as little is rounding too (1 + 3e-7 on machines that nearly
    // never fail) and printed as 1.
    for (std::vector<double> *fr :
         {&fig.fractionmaxrate, &fig.fractiondown, &fig.fractionstarved, &fig.fractionblocked})
        for (double &x : *fr) {
            x = std::fmax(0.0, x);
            if (nheld > 0 && x > 1 && x <= 1 + APPROX_WHOLESLACK)
                x = 1;
        }
    const size_t unbounded = fig.flags.size();
    // A line with held blocks whose throughput passes a machine's isolated rate answers
    // nothing (the held block's flow ignores what starves or blocks it beyond its machines).
    if (boundflags(fig) && nheld > 0)
        return refuse(msg, msglen, "%s", fig.flags[unbounded].c_str());
    return true;
}

// A line whose sweeps leave a block never solved (its neighbours' views make it too
// ill-conditioned for the exact solver, or lose its level moments) is answered, flagged, from a
// second course in which such a block is solved in a simpler form, its views' stops made
// exponential or else its two machines alone as the sweeps begin, and held there while the
// others settle around it; the throughput is then the mean of the other blocks' estimates.
// Lines the first course answers keep its figures; a line the second cannot answer either, or
// whose throughput there passes a machine's isolated rate, is refused as the first was.
bool approxline(ApproxFigures &fig, char *msg, int msglen, const ApproxShortcuts &how) {
    // The courses tried in turn, each with its blocks solved afresh and then held in simpler
    // forms where they fail; the first that answers gives the figures, and a line none answers
    // is refused with the first course's reason. The lumped stopped phases move the views of
    // the whole course, and on lines at the edge of the solver's precision (buffers of 1e9) a
    // block they did not touch may fail where the course of the full copies has none: those
    // lines are answered as without the lumping. The solver's retries of a failed law move a
    // course too (a block solved where it was held before, a sweep more), and a block further
    // down may then fail in every form: such a line is answered as the solver without them
    // answers it.
    struct Course {
        bool lumping, retries;
    };
    std::vector<Course> courses{{how.lumping, true}};
    if (how.lumping)
        courses.push_back({false, true});
    courses.push_back({how.lumping, false});
    if (how.lumping)
        courses.push_back({false, false});
    std::string first;
    for (const Course &c : courses)
        for (const bool hold : {false, true}) {
            ApproxShortcuts h = how;
            h.lumping = c.lumping;
            solverretries = c.retries;
            ApproxFigures f;
            const bool ok = approxcourse(f, msg, msglen, h, hold);
            solverretries = true;
            if (ok) {
                fig = std::move(f);
                return true;
            }
            if (first.empty())
                first = msg;
        }
    std::snprintf(msg, size_t(msglen), "%s", first.c_str());
    return false;
}
