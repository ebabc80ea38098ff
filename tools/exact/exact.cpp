// The exact solver's entry points, exactline() for the line held in line and exactchains() for
// two machine chains, which run the stages of stages.h in turn; the last two stages (the law
// from a basis, the figures from the law), and the one table of the figures.

#include "exact.h"

#include "indexedname.h"
#include "stages.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "model/check.h"
#include "model/linestate.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

static bool numeric; // whether the last refusal of exactline() was a numerical failure

static bool numfail(char *msg, int msglen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

static bool numfail(char *msg, int msglen, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, msglen, fmt, ap);
    va_end(ap);
    numeric = true;
    return false;
}

bool exactnumericfailure() { return numeric; }

int exactspectralmax = EXACT_SPECTRALMAX;

const ExactFigure EXACT_FIGURES[EXACT_NFIGURES] = {
    {"throughput", EXACT_LINE, [](const ExactFigures &f) { return f.throughput; }},
    {"meancontent", 1, [](const ExactFigures &f) { return f.meancontent; }},
    {"stdvcontent", 1, [](const ExactFigures &f) { return f.stdvcontent; }},
    {"meanflowtime", EXACT_LINE, [](const ExactFigures &f) { return f.meanflowtime; }},
    {"fractionmaxrate", 0, [](const ExactFigures &f) { return f.fractionmaxrate[0]; }},
    {"maxrateperiods", 0, [](const ExactFigures &f) { return f.maxrateperiods[0]; }},
    {"meandurationmaxrate", 0, [](const ExactFigures &f) { return f.meandurationmaxrate[0]; }},
    {"fractionmaxrate", 1, [](const ExactFigures &f) { return f.fractionmaxrate[1]; }},
    {"maxrateperiods", 1, [](const ExactFigures &f) { return f.maxrateperiods[1]; }},
    {"meandurationmaxrate", 1, [](const ExactFigures &f) { return f.meandurationmaxrate[1]; }},
    {"probempty", 1, [](const ExactFigures &f) { return f.probempty; }},
    {"probfull", 1, [](const ExactFigures &f) { return f.probfull; }},
    {"fractiondown", 0, [](const ExactFigures &f) { return f.fractiondown[0]; }},
    {"fractionblocked", 0, [](const ExactFigures &f) { return f.fractionblocked0; }},
    {"fractiondown", 1, [](const ExactFigures &f) { return f.fractiondown[1]; }},
    {"fractionstarved", 1, [](const ExactFigures &f) { return f.fractionstarved1; }},
};

std::string exactname(const ExactFigure &x) { return common::indexedname(x.figure, x.index); }

// Measured on an AMD EPYC Zen 5 (one core, busy with other work) with two-machine lines of
// 1,681 and 2,601 states through the Riccati basis and the blocked dense kernel: 2.3e-10 to
// 4.6e-10 s per states^3 and 100 to 115 bytes (some 14 doubles) per states^2; the constants
// are the dearer ends. The solver's speed sets them: recalibrate them when it changes (make
// exact-bench).
static constexpr double SECONDSPERCUBE = 4e-10;
static constexpr double BYTESPERSQUARE = 120;
static constexpr double BASEBYTES = 16e6; // the program itself

ExactCost exactcost(int states) {
    double n = states;
    return {SECONDSPERCUBE * n * n * n, BASEBYTES + BYTESPERSQUARE * n * n};
}

// The interior moments of K - x of a law held near K, into law.firstfromK and secondfromK.
static void heldmoments(const Censored &cz, const RiccatiBasis &b, const VectorXd &coef,
                        PairSolution &law) {
    const int n = int(law.prob.size()), nN = int(cz.Nst.size());
    VectorXd acc[3];
    b.intcoeffromK(coef, acc);
    VectorXd *out[2] = {&law.firstfromK, &law.secondfromK};
    for (int p = 1; p < 3; p++) {
        VectorXd &o = *out[p - 1];
        o = VectorXd::Zero(n);
        for (int i = 0; i < nN; i++)
            o(cz.Nst[i]) = acc[p](i);
        if (!cz.Zst.empty()) {
            VectorXd accZ = cz.W.transpose() * acc[p];
            for (int i = 0; i < int(cz.Zst.size()); i++)
                o(cz.Zst[i]) = accZ(i);
        }
    }
}

int exactnearpowermax = EXACT_NEARPOWERMAX;

// e^{Z^T t} v and J_0(t)^T v (J_0(t) the integral of e^{Z s} over 0..t) at t = x and t = y,
// from exponentials that share the factors (and squarings) of sibling, one of the same Z.
// Where the longer of the two is k times the shorter (k <= exactnearpowermax), one exponential
// serves both: e^{Z k h} = (e^{Z h})^k and J_0(k h) = (I + e^{Z h} + .. + e^{Z (k-1) h}) J_0(h),
// on the vector alone.
struct LevelActions {
    VectorXd ex, jx, ey, jy;
};
static void levelactions(const MatrixXd &Z, double x, double y, const VectorXd &v,
                         const ExpActions &sibling, LevelActions &o) {
    const double h = std::fmin(x, y), t = std::fmax(x, y);
    const double k = std::round(t / h);
    VectorXd out[3];
    if (k >= 1 && k <= exactnearpowermax && std::fabs(t - k * h) <= 1e-12 * t) {
        const ExpActions xa(Z, h, sibling);
        const MatrixXd Et = xa.E.transpose();
        VectorXd p = Et * v, sum = v;
        const VectorXd eh = p;
        for (int j = 1; j < int(k); j++) {
            sum += p;
            p = Et * p;
        }
        xa.left(v, out);
        const VectorXd jh = out[0];
        xa.left(sum, out);
        if (x <= y) {
            o.ex = eh;
            o.jx = jh;
            o.ey = p;
            o.jy = out[0];
        } else {
            o.ey = eh;
            o.jy = jh;
            o.ex = p;
            o.jx = out[0];
        }
        return;
    }
    const ExpActions xa(Z, x, sibling), ya(Z, y, xa);
    o.ex = xa.E.transpose() * v;
    xa.left(v, out);
    o.jx = out[0];
    o.ey = ya.E.transpose() * v;
    ya.left(v, out);
    o.jy = out[0];
}

// Over the states N, the density of the law at levels x and y = K - x (dx, dy) and its
// integrals over 0..x and 0..y (bx, by), from the mode coefficients coef of basis b: the modes
// referenced at 0 from e^{U t}, those referenced at K from e^{-V (K - t)}.
static void nearlevels(const RiccatiBasis &b, const VectorXd &coef, double x, double y,
                       VectorXd &dx, VectorXd &bx, VectorXd &dy, VectorXd &by) {
    VectorXd c = coef;
    if (b.linear >= 0)
        c(b.linear) = 0;
    const VectorXd a = c.head(b.np), bb = c.tail(b.nm);
    LevelActions u, v;
    levelactions(b.U, x, y, a, b.xu, u);
    levelactions(-b.V, x, y, bb, b.xv, v);
    VectorXd ik[3];
    b.xv.left(bb, ik);
    dx = b.La.transpose() * u.ex + b.Lb.transpose() * v.ey;
    bx = b.La.transpose() * u.jx + b.Lb.transpose() * (ik[0] - v.jy);
    dy = b.La.transpose() * u.ey + b.Lb.transpose() * v.ex;
    by = b.La.transpose() * u.jy + b.Lb.transpose() * (ik[0] - v.jx);
    if (b.linear >= 0) {
        const double cl = coef(b.linear);
        dx += cl * (b.lin0 + x * b.linslope);
        bx += cl * (x * b.lin0 + (x * x / 2) * b.linslope);
        dy += cl * (b.lin0 + y * b.linslope);
        by += cl * (y * b.lin0 + (y * y / 2) * b.linslope);
    }
}

// The law from a basis whose Phi0 and PhiK hold each mode's values at both bounds (one column
// per mode), whose introw(u) is the row of the integrals of u^T g over 0..K of the modes g, and
// whose intcoef(coef, acc) gives acc[m], the integral of x^m times the density of the mode
// coefficients coef, m = 0, 1, 2.
template <class Basis>
static bool lawfrom(const ProductChain &pc, const Censored &cz, const Boundaries &bd,
                    const Basis &b, PairSolution &law, char *msg, int msglen,
                    double nearshare = 0) {
    using Mat = std::decay_t<decltype(b.Phi0)>;
    using S = typename Mat::Scalar;
    using Vec = Eigen::Matrix<S, Eigen::Dynamic, 1>;
    const Mat &Phi0 = b.Phi0, &PhiK = b.PhiK;
    const int n = pc.n, nN = int(cz.Nst.size());
    const int np = int(cz.Np.size()), nm = int(cz.Nm.size());
    const std::vector<int> &iNp = cz.iNp, &iNm = cz.iNm, &posN = cz.posN;
    const std::vector<int> &A0 = bd.A0, &AK = bd.AK;
    const std::vector<double> &drift = pc.drift;
    const MatrixXd &T0 = bd.T0, &TK = bd.TK;
    const int na0 = int(A0.size()), naK = int(AK.size());
    const int nmodes = int(Phi0.cols());
    Mat Sys(nN + 1, nmodes);
    if constexpr (std::is_same_v<S, double>) {
        // T0 is diagonal on the rising states' columns, TK on the falling states'.
        Sys.topRows(np) = densemul(T0(Eigen::all, iNm), Phi0(iNm, Eigen::all));
        Sys.middleRows(np, nm) = densemul(TK(Eigen::all, iNp), PhiK(iNp, Eigen::all));
        for (int i = 0; i < np; i++)
            Sys.row(i) += T0(i, iNp[i]) * Phi0.row(iNp[i]);
        for (int i = 0; i < nm; i++)
            Sys.row(np + i) += TK(i, iNm[i]) * PhiK.row(iNm[i]);
    } else {
        Sys.topRows(np) = T0.cast<S>() * Phi0;
        Sys.middleRows(np, nm) = TK.cast<S>() * PhiK;
    }
    VectorXd onesw = VectorXd::Ones(nN) + cz.w1;
    Sys.row(nN) =
        b.introw(onesw) + bd.c0v.cast<S>().transpose() * Phi0 + bd.cKv.cast<S>().transpose() * PhiK;
    Vec sr = Vec::Zero(nN + 1);
    sr(nN) = 1;
    // Equilibrate: the modes' columns differ in scale by powers of K.
    double rn = Sys.row(nN).norm();
    Sys.row(nN) /= rn;
    sr(nN) /= rn;
    VectorXd cs(nmodes);
    for (int k = 0; k < nmodes; k++) {
        cs(k) = Sys.col(k).norm();
        if (!(cs(k) > 0))
            cs(k) = 1;
        Sys.col(k) /= cs(k);
    }
    // The modes of the invariant subspaces are independent by construction: their system
    // goes to the blocked QR without pivoting, the eigenvector modes' to column pivoting.
    Vec coef;
    // A buffer so deep that the side away from the drift is never reached: its modes are nil
    // but for rounding, which their integrals over 0..K would multiply by powers of K.
    int held = -1;
    if constexpr (std::is_same_v<Basis, RiccatiBasis>)
        held = heldside(b);
    if constexpr (std::is_same_v<S, double>) {
        if (held >= 0) {
            std::vector<int> near(held == 0 ? np : nm);
            for (int k = 0; k < int(near.size()); k++)
                near[k] = held == 0 ? k : np + k;
            // The normalisation row weighed again by its entries on the modes kept (those of
            // the far side grow with K).
            Mat Sn = Sys(Eigen::all, near);
            Vec srn = sr;
            const double rnn = Sn.row(nN).norm();
            Sn.row(nN) /= rnn;
            srn(nN) /= rnn;
            coef = Vec::Zero(nmodes);
            coef(near) = denselsq(Sn, srn);
        } else
            coef = denselsq(Sys, sr);
    } else
        coef = Eigen::ColPivHouseholderQR<Mat>(Sys).solve(sr);
    double resid = (Sys * coef - sr).norm();
    coef = coef.cwiseQuotient(cs.cast<S>());

    // Densities at the bounds, point masses, and the interior integrals over every state.
    VectorXd f0 = (Phi0 * coef).real(), fK = (PhiK * coef).real();
    VectorXd y0 = VectorXd::Zero(na0), yK = VectorXd::Zero(naK);
    for (int i = 0; i < na0; i++)
        if (posN[A0[i]] >= 0)
            y0(i) = f0(posN[A0[i]]) * drift[A0[i]];
    for (int i = 0; i < naK; i++)
        if (posN[AK[i]] >= 0)
            yK(i) = -fK(posN[AK[i]]) * drift[AK[i]];
    // p0 B0 = y0, pK BK = yK.
    VectorXd p0 = bd.mass0(y0);
    VectorXd pK = bd.massK(yK);
    VectorXd I[3], acc[3];
    b.intcoef(coef, acc);
    for (int p = 0; p < 3; p++) {
        const VectorXd &accN = acc[p];
        I[p] = VectorXd::Zero(n);
        for (int i = 0; i < nN; i++)
            I[p](cz.Nst[i]) = accN(i);
        if (!cz.Zst.empty()) {
            VectorXd accZ = cz.W.transpose() * accN;
            for (int i = 0; i < int(cz.Zst.size()); i++)
                I[p](cz.Zst[i]) = accZ(i);
        }
    }
    VectorXd pb0 = VectorXd::Zero(n), pbK = VectorXd::Zero(n);
    for (int i = 0; i < na0; i++)
        pb0(A0[i]) = p0(i);
    for (int i = 0; i < naK; i++)
        pbK(AK[i]) = pK(i);

    double total = I[0].sum() + pb0.sum() + pbK.sum();
    double most = 0;
    for (int s = 0; s < n; s++)
        most = std::fmax(most, std::fabs(I[0](s) + pb0(s) + pbK(s)));
    double worst = 0; // the most negative probability of a state
    for (int s = 0; s < n; s++)
        worst = std::fmin(worst, I[0](s) + pb0(s) + pbK(s));
    if (!std::isfinite(total) || std::fabs(total - 1) > 1e-6 || !(resid < 1e-6) ||
        worst < -1e-8 * most)
        return numfail(msg, msglen,
                       "the linear system is too ill-conditioned (residual %g, total %g, lowest "
                       "state probability %g)",
                       resid, total, worst);

    law.prob = I[0];
    law.first = I[1];
    law.second = I[2];
    law.mass0 = pb0;
    law.massK = pbK;
    law.dens0 = VectorXd::Zero(n);
    law.densK = VectorXd::Zero(n);
    for (int i = 0; i < nN; i++) {
        law.dens0(cz.Nst[i]) = f0(i);
        law.densK(cz.Nst[i]) = fK(i);
    }
    law.drift = Eigen::Map<const VectorXd>(drift.data(), n);
    if constexpr (std::is_same_v<Basis, RiccatiBasis>) {
        if (nearshare > 0 && nearshare < 1 && pc.K > 0) {
            // The law within x of either bound: the density at x and K - x and the integrals
            // over 0..x and 0..K - x, the latter taken from the whole interior.
            const double x = nearshare * pc.K, y = pc.K - x;
            VectorXd dx, bx, dy, by;
            nearlevels(b, coef, x, y, dx, bx, dy, by);
            auto spread = [&](const VectorXd &vN) {
                VectorXd v = VectorXd::Zero(n);
                for (int i = 0; i < nN; i++)
                    v(cz.Nst[i]) = vN(i);
                if (!cz.Zst.empty()) {
                    VectorXd vZ = cz.W.transpose() * vN;
                    for (int i = 0; i < int(cz.Zst.size()); i++)
                        v(cz.Zst[i]) = vZ(i);
                }
                return v;
            };
            law.near0 = spread(bx);
            law.nearK = law.prob - spread(by);
            law.densx0 = spread(dx);
            law.densxK = spread(dy);
        }
    }
    if constexpr (std::is_same_v<Basis, RiccatiBasis>)
        if (held == 1)
            heldmoments(cz, b, coef, law);
    return true;
}

void exactfigures(const ProductChain &pc, const PairSolution &law, ExactFigures &fig) {
    const MachineChain &c0 = pc.m0, &c1 = pc.m1;
    const int n = pc.n;
    const double q0 = pc.q0, q1 = pc.q1, K = pc.K, vmax0 = pc.vmax0, vmax1 = pc.vmax1;
    // At a held bound the slowed machine's speed and whether it counts as maximum rate.
    const bool held0atmax = !(vmax1 > q0 * vmax0); // machine 1 at q0*vmax0, or released to vmax1
    const bool heldKatmax = vmax1 / q0 >= vmax0;   // machine 0 at vmax1/q0, capped at vmax0
    double int1 = 0, e0a = 0, e0b = 0, eka = 0, ekb = 0;
    double fm0 = 0, fm1 = 0, down0 = 0, down1 = 0;
    double fail0 = 0, rep0 = 0, fail1 = 0, rep1 = 0, rel0 = 0, rel1 = 0;
    for (int s = 0; s < n; s++) {
        int a = s / c1.n, b = s % c1.n;
        double in = law.prob(s), m0 = law.mass0(s), mK = law.massK(s);
        if (pc.up1[s])
            int1 += in;
        if (pc.up0[s]) {
            e0b += m0;
            fm0 += in;
        } else {
            e0a += m0;
            down0 += in + m0 + mK;
        }
        if (pc.up1[s]) {
            ekb += mK;
            fm1 += in;
        } else {
            eka += mK;
            down1 += in + m0 + mK;
        }
        // Where each machine ages or is repaired: machine 0 is frozen only when blocked at K
        // (machine 1 down), machine 1 only when starved at 0 (machine 0 down).
        double act0 = in + m0 + (pc.up1[s] ? mK : 0);
        double act1 = in + mK + (pc.up0[s] ? m0 : 0);
        fail0 += act0 * c0.failrate(a);
        rep0 += act0 * c0.repairrate(a);
        fail1 += act1 * c1.failrate(b);
        rep1 += act1 * c1.repairrate(b);
        // Restarts of the stopped machine at a bound release the waiting one.
        if (!pc.up0[s])
            rel1 += m0 * c0.repairrate(a) * c0.restartsperrepair;
        else if (pc.up1[s])
            rel1 += m0 * c0.failrate(a) * c0.restartsperfail;
        if (!pc.up1[s])
            rel0 += mK * c1.repairrate(b) * c1.restartsperrepair;
        else if (pc.up0[s])
            rel0 += mK * c1.failrate(b) * c1.restartsperfail;
    }
    double mean = law.first.sum() + K * law.massK.sum();
    double second = law.second.sum() + K * K * law.massK.sum();
    double var = second - mean * mean;
    if (law.secondfromK.size() > 0) {
        // Held near K: the mean and the spread from the distance to K, without differences of
        // K^2 terms or K times the total's rounding.
        const double d1 = law.firstfromK.sum() + K * law.mass0.sum();
        const double d2 = law.secondfromK.sum() + K * K * law.mass0.sum();
        mean = K - d1;
        var = d2 - d1 * d1;
    }
    fig.throughput = q1 * (vmax1 * (int1 + ekb) + (q0 * vmax0) * e0b);
    fig.meancontent = mean;
    fig.stdvcontent = std::sqrt(std::fmax(0, var));
    fig.meanflowtime = mean / fig.throughput;
    fig.fractionmaxrate[0] = fm0 + e0b + (heldKatmax ? ekb : 0);
    fig.fractionmaxrate[1] = fm1 + ekb + (held0atmax ? e0b : 0);
    fig.maxrateperiods[0] =
        fail0 * c0.restartsperfail + rep0 * c0.restartsperrepair + (heldKatmax ? rel0 : 0);
    fig.maxrateperiods[1] =
        fail1 * c1.restartsperfail + rep1 * c1.restartsperrepair + (held0atmax ? rel1 : 0);
    for (int i = 0; i < 2; i++)
        fig.meandurationmaxrate[i] = fig.fractionmaxrate[i] / fig.maxrateperiods[i];
    fig.probempty = law.mass0.sum();
    fig.probfull = law.massK.sum();
    fig.fractiondown[0] = down0;
    fig.fractiondown[1] = down1;
    fig.fractionblocked0 = eka;
    fig.fractionstarved1 = e0a;
}

bool interiorlaw(const ProductChain &pc, const Censored &cz, const Boundaries &bd,
                 const SpectralBasis &b, PairSolution &law, char *msg, int msglen) {
    return lawfrom(pc, cz, bd, b, law, msg, msglen);
}

bool interiorlaw(const ProductChain &pc, const Censored &cz, const Boundaries &bd,
                 const RiccatiBasis &b, PairSolution &law, char *msg, int msglen,
                 double nearshare) {
    return lawfrom(pc, cz, bd, b, law, msg, msglen, nearshare);
}

// Eigen's blocked factorisations and products split their sums by blocks sized from the CPU's
// caches; fixed sizes give every machine the same bits, for fluidline-exact's lines and for
// every block fluidline-approx solves.
static void fixcaches() { Eigen::setCpuCacheSizes(48 * 1024, 1024 * 1024, 32 * 1024 * 1024); }

bool soundfigures(const ProductChain &pc, const PairSolution &law, const ExactFigures &fig,
                  char *msg, int msglen) {
    const double K = pc.K, mean = fig.meancontent;
    double d1 = law.first.sum() + K * law.massK.sum(),
           d2 = law.second.sum() + K * K * law.massK.sum();
    if (law.secondfromK.size() > 0) {
        d1 = law.firstfromK.sum() + K * law.mass0.sum();
        d2 = law.secondfromK.sum() + K * K * law.mass0.sum();
    }
    // The moments but for 1e-9 (of K, of the second moment); the probabilities but for 1e-8,
    // as the law's own check allows each state's.
    const double slack = 1e-9, probslack = 1e-8;
    if (!(mean >= -slack * K && mean <= K + slack * K))
        return numfail(msg, msglen,
                       "buffer 1: capacity %g: the mean content comes out at %.9g, outside 0..K: "
                       "the level's moments have lost their precision",
                       K, mean);
    if (!(d2 - d1 * d1 >= -slack * d2))
        return numfail(msg, msglen,
                       "buffer 1: capacity %g: the content's variance comes out at %.3g, below 0: "
                       "the level's moments have lost their precision",
                       K, d2 - d1 * d1);
    for (const ExactFigure &x : EXACT_FIGURES) {
        const std::string name = exactname(x);
        if (name.rfind("prob", 0) != 0 && name.rfind("fraction", 0) != 0)
            continue;
        const double v = x.value(fig);
        if (!(v >= -probslack && v <= 1 + probslack))
            return numfail(msg, msglen,
                           "buffer 1: capacity %g: %s comes out at %.9g, outside 0..1: the law "
                           "has lost its precision",
                           K, name.c_str(), v);
    }
    return true;
}

// Whether the eigenvector basis of a buffer too deep for its level to reach the far side
// should give way to the invariant-subspace one, which leaves that side's modes out: the
// slowest mode away from the near bound has decayed by K below 1e-28 of its value there. The
// constant mode's coefficient, nil but for rounding, would otherwise be multiplied by powers of
// K in the integrals.
static bool spectralheld(const SpectralBasis &sb, double K) {
    return std::fabs(sb.zflat.real()) * K >= 64.5;
}

bool exactline(ExactFigures &fig, char *msg, int msglen) {
    fig = ExactFigures{};
    numeric = false;
    fixcaches();
    if (!densechoose(msg, msglen))
        return false;
    if (line.N != 1)
        return refuse(msg, msglen,
                      "length: N = %d; the exact analysis covers two-machine lines (N = 1) only",
                      line.N);
    MachineChain c0, c1;
    if (!machinechain(0, EXACT_MAXSTATES, c0, msg, msglen) ||
        !machinechain(1, EXACT_MAXSTATES, c1, msg, msglen))
        return false;
    if (double(c0.n) * c1.n > EXACT_MAXSTATES)
        return refuse(msg, msglen,
                      "machines 0 and 1: %d x %d phases give %.0f states, more than the %d the "
                      "exact analysis handles",
                      c0.n, c1.n, double(c0.n) * c1.n, EXACT_MAXSTATES);
    const ExactCost cost = exactcost(c0.n * c1.n);
    if (cost.seconds > EXACT_MAXSECONDS || cost.bytes > EXACT_MAXBYTES)
        return refuse(msg, msglen,
                      "machines 0 and 1: %d x %d phases give %d states: the solve would take "
                      "about %.0f s and %.1f GB, beyond the budget of %.0f s and %.1f GB",
                      c0.n, c1.n, c0.n * c1.n, cost.seconds, cost.bytes / 1e9, EXACT_MAXSECONDS,
                      EXACT_MAXBYTES / 1e9);
    return exactchains(c0, c1, line.q[0], line.q[1], line.K[1], fig, nullptr, msg, msglen);
}

static bool solvechains(const MachineChain &c0, const MachineChain &c1, double q0, double q1,
                        double K, ExactFigures &fig, PairSolution *sol, char *msg, int msglen,
                        const ExactOptions &opt, bool exits = false) {
    fig = ExactFigures{};
    numeric = false;
    if (c0.nup == 0 || c1.nup == 0 || c0.nup == c0.n || c1.nup == c1.n)
        return refuse(msg, msglen, "a machine chain without an up or a down phase");
    ProductChain pc;
    productchain(c0, c1, q0, q1, K, pc);
    fig.states = pc.n;
    Censored cz;
    splitstates(pc, cz);
    if (cz.Np.empty() || cz.Nm.empty())
        return refuse(msg, msglen, "the buffer level can only rise or only fall");
    const int nN = int(cz.Nst.size());
    const bool large =
        nN > (opt.spectralmax >= 0 ? opt.spectralmax : exactspectralmax) || opt.nearshare > 0;
    censor(pc, large, cz, opt.censorbyorder);
    Boundaries bd;
    boundaries(pc, cz, large, bd, exits);
    PairSolution law;
    // The eigenvector basis, when its solver succeeds and its system is well conditioned.
    auto spectral = [&]() {
        SpectralBasis sb;
        if (!spectralbasis(pc, cz, sb) || spectralheld(sb, K))
            return false;
        fig.modes = sb.modes;
        const bool ok = interiorlaw(pc, cz, bd, sb, law, msg, msglen);
        numeric = false;
        return ok;
    };
    // Else the invariant-subspace basis of the large lines.
    auto riccatiwith = [&](bool patient) {
        RiccatiBasis rb;
        if (!riccatibasis(pc, cz, rb, opt.shiftretry, opt.leandoubling, patient))
            return numfail(msg, msglen, "the Riccati equations of the interior did not converge");
        fig.modes = rb.modes;
        if (interiorlaw(pc, cz, bd, rb, law, msg, msglen, opt.nearshare))
            return true;
        if (!linearmode(cz, rb))
            return false;
        numeric = false;
        return interiorlaw(pc, cz, bd, rb, law, msg, msglen, opt.nearshare);
    };
    // A law that fails its checks is tried once more from a doubling run on until its
    // increments shrink; the lines the first basis answers keep its figures.
    auto riccati = [&]() {
        if (riccatiwith(false))
            return true;
        if (!numeric || !opt.retries)
            return false;
        const std::string first = msg;
        numeric = false;
        if (riccatiwith(true))
            return true;
        std::snprintf(msg, size_t(msglen), "%s", first.c_str());
        numeric = true;
        return false;
    };
    if (!(!large && spectral()) && !riccati()) {
        // A line that a caller's lower switch sent to the Riccati basis goes back to the
        // eigenvectors, as fluidline-exact would solve it, when that basis fails.
        if (!large || nN > exactspectralmax)
            return false;
        const bool wasnumeric = numeric;
        char rmsg[512];
        std::snprintf(rmsg, sizeof rmsg, "%s", msg);
        if (!spectral()) {
            std::snprintf(msg, size_t(msglen), "%s", rmsg);
            numeric = wasnumeric;
            return false;
        }
    }
    exactfigures(pc, law, fig);
    if (!soundfigures(pc, law, fig, msg, msglen))
        return false;
    if (sol != nullptr)
        *sol = law;
    return true;
}

// A line whose law failed its checks, solved once more with its bounds' masses from the
// elimination that keeps their exits (boundaries()); the first message stays when that fails too.
static bool retrywithexits(const MachineChain &c0, const MachineChain &c1, double q0, double q1,
                           double K, ExactFigures &fig, PairSolution *sol, char *msg, int msglen,
                           const ExactOptions &opt) {
    const std::string first = msg;
    if (solvechains(c0, c1, q0, q1, K, fig, sol, msg, msglen, opt, true))
        return true;
    std::snprintf(msg, size_t(msglen), "%s", first.c_str());
    numeric = true;
    return false;
}

bool exactchains(const MachineChain &c0, const MachineChain &c1, double q0, double q1, double K,
                 ExactFigures &fig, PairSolution *sol, char *msg, int msglen,
                 const ExactOptions &opt) {
    fixcaches();
    if (solvechains(c0, c1, q0, q1, K, fig, sol, msg, msglen, opt))
        return true;
    if (!opt.censorbyorder)
        return opt.retries && exactnumericfailure() &&
               retrywithexits(c0, c1, q0, q1, K, fig, sol, msg, msglen, opt);
    // The substitution and the dense solve of the zero-drift states agree to rounding, but on a
    // block at the edge of what the checks pass (machines down for thousands of times their up
    // time) that rounding can decide: such a block is solved again the dense way.
    ExactOptions dense = opt;
    dense.censorbyorder = false;
    if (solvechains(c0, c1, q0, q1, K, fig, sol, msg, msglen, dense))
        return true;
    return opt.retries && exactnumericfailure() &&
           retrywithexits(c0, c1, q0, q1, K, fig, sol, msg, msglen, opt);
}
