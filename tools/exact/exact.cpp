#include "exact.h"
#include "dense.h"

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdio>
#include <type_traits>
#include <vector>

#include <unsupported/Eigen/MatrixFunctions>

#include "model/check.h"
#include "model/linestate.h"
#include "variates/variates.h"

using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
using cd = std::complex<double>;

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

// A phase-type form of one fitted time: start vector alpha (its deficit is the probability
// of a zero time), sub-generator T among the phases, exit rate of every phase.
struct PhaseType {
    VectorXd alpha;
    MatrixXd T;
    VectorXd exitrate;
    double zero = 0;
};

static void addphase(PhaseType &pt, int n) {
    pt.alpha = VectorXd::Zero(n);
    pt.T = MatrixXd::Zero(n, n);
    pt.exitrate = VectorXd::Zero(n);
}

// The fitted time of (mean, sd, m3) as phases; false when the fit is fixed or too long.
static bool phasetype(int i, const char *what, double mean, double sd, double m3, int maxphases,
                      PhaseType &pt, char *msg, int msglen) {
    if (sd == 0)
        return refuse(msg, msglen,
                      "machine %d: %ssd: 0 makes the %s fixed, which has no phase-type form; "
                      "give a nonzero sd",
                      i, what, what[0] == 'u' ? "up time" : "down time");
    double cv2 = (sd / mean) * (sd / mean);
    if (cv2 <= 1 && 1 / cv2 > maxphases)
        return refuse(msg, msglen,
                      "machine %d: %ssd: the fit needs about %.0f phases, more than the %d "
                      "the exact analysis handles",
                      i, what, std::ceil(1 / cv2), maxphases);
    Fit f = fitmoments(mean, sd, m3);
    switch (f.kind) {
    case FIT_ERLANG: {
        // Erlang(k-1) with probability p, else Erlang(k): the choice is made after phase k-1.
        double p = f.p < 0 ? 0 : f.p > 1 ? 1 : f.p;
        int n = p >= 1 ? f.k - 1 : f.k;
        addphase(pt, n);
        pt.alpha(0) = 1;
        for (int a = 0; a + 1 < f.k - 1; a++)
            pt.T(a, a + 1) = f.mu;
        if (n == f.k) {
            pt.T(f.k - 2, f.k - 1) = f.mu * (1 - p);
            pt.exitrate(f.k - 2) = f.mu * p;
            pt.exitrate(f.k - 1) = f.mu;
        } else {
            pt.exitrate(n - 1) = f.mu;
        }
        break;
    }
    case FIT_HYPER3:
    case FIT_HYPERBAL: {
        // A phase that is never chosen is left out, so that every state is reachable.
        std::vector<std::pair<double, double>> ph;
        if (f.p1 > 0)
            ph.push_back({f.p1, f.mu1});
        if (f.p1 < 1)
            ph.push_back({1 - f.p1, f.mu2});
        addphase(pt, int(ph.size()));
        for (int a = 0; a < int(ph.size()); a++) {
            pt.alpha(a) = ph[a].first;
            pt.exitrate(a) = ph[a].second;
        }
        break;
    }
    case FIT_HYPERLIM:
        addphase(pt, 1);
        pt.alpha(0) = 1 - f.p1;
        pt.exitrate(0) = f.mu2;
        pt.zero = f.p1;
        break;
    default:
        return refuse(msg, msglen, "machine %d: %s: no phase-type form for this fit", i, what);
    }
    for (int a = 0; a < pt.T.rows(); a++)
        pt.T(a, a) = -(pt.T.row(a).sum() + pt.exitrate(a));
    return true;
}

bool machinechain(int i, int maxphases, MachineChain &mc, char *msg, int msglen) {
    PhaseType up, down;
    if (!phasetype(i, "uptime", line.upmean[i], line.upsd[i], line.upm3[i], maxphases, up, msg,
                   msglen))
        return false;
    if (!phasetype(i, "downtime", line.downmean[i], line.downsd[i], line.downm3[i], maxphases, down,
                   msg, msglen))
        return false;
    int nu = int(up.alpha.size()), nd = int(down.alpha.size());
    mc.nup = nu;
    mc.n = nu + nd;
    mc.zeroup = up.zero;
    mc.zerodown = down.zero;
    if (up.zero * down.zero >= 1)
        return refuse(msg, msglen, "machine %d: up and down times are both always 0", i);
    // A failure draws a down time; a zero one restarts the machine at once, which draws an up
    // time, and so on until a period of positive length begins.
    double loop = 1 / (1 - up.zero * down.zero);
    mc.restartsperfail = down.zero * loop;
    mc.restartsperrepair = loop;
    mc.Q = MatrixXd::Zero(mc.n, mc.n);
    mc.failrate = VectorXd::Zero(mc.n);
    mc.repairrate = VectorXd::Zero(mc.n);
    mc.speed = VectorXd::Zero(mc.n);
    mc.speed.head(nu).setConstant(line.vmax[i]);
    mc.Q.topLeftCorner(nu, nu) = up.T;
    mc.Q.bottomRightCorner(nd, nd) = down.T;
    for (int a = 0; a < nu; a++) {
        double r = up.exitrate(a);
        mc.failrate(a) = r;
        for (int j = 0; j < nd; j++)
            mc.Q(a, nu + j) += r * down.alpha(j) * loop;
        for (int j = 0; j < nu; j++)
            mc.Q(a, j) += r * down.zero * up.alpha(j) * loop;
    }
    for (int a = 0; a < nd; a++) {
        double r = down.exitrate(a);
        mc.repairrate(nu + a) = r;
        for (int j = 0; j < nu; j++)
            mc.Q(nu + a, j) += r * up.alpha(j) * loop;
        for (int j = 0; j < nd; j++)
            mc.Q(nu + a, nu + j) += r * up.zero * down.alpha(j) * loop;
    }
    return true;
}

// exp(x) - 1 without cancellation for small |x|.
static cd cexpm1(cd x) {
    if (std::abs(x) > 0.5)
        return std::exp(x) - 1.0;
    cd term = x, sum = x;
    for (int j = 2; j < 30 && std::abs(term) > 1e-18 * std::abs(sum); j++) {
        term *= x / double(j);
        sum += term;
    }
    return sum;
}

// J[m] = integral over 0..K of u^m exp(-w u) du, m = 0, 1, 2, for Re w >= 0 or |w| K <= 2.
static void decayints(cd w, double K, cd J[3]) {
    if (std::abs(w) * K <= 2) {
        for (int m = 0; m < 3; m++) {
            cd c = 1, sum = 0;
            for (int j = 0; j < 40; j++) {
                if (j > 0)
                    c *= -w * K / double(j);
                sum += c / double(m + j + 1);
            }
            J[m] = sum * std::pow(K, m + 1);
        }
        return;
    }
    cd e = std::exp(-w * K), wk = w * K;
    J[0] = (1.0 - e) / w;
    J[1] = (1.0 - e * (1.0 + wk)) / (w * w);
    J[2] = (2.0 - e * (2.0 + 2.0 * wk + wk * wk)) / (w * w * w);
}

// Integrals of x^m exp(z x) over 0..K (a mode referenced at level 0).
static void ints0(cd z, double K, cd I[3]) { decayints(-z, K, I); }

// Integrals of x^m exp(z (x - K)) over 0..K (a mode referenced at level K), from u = K - x.
static void intsK(cd z, double K, cd I[3]) {
    cd J[3];
    decayints(z, K, J);
    I[0] = J[0];
    I[1] = K * J[0] - J[1];
    I[2] = K * K * J[0] - 2.0 * K * J[1] + J[2];
}

// Integrals of x^m (exp(z x) - 1) / z over 0..K, equal to x^m * x as z -> 0.
static void flatints0(cd z, double K, cd F[3]) {
    if (std::abs(z) * K <= 1) {
        for (int m = 0; m < 3; m++) {
            cd c = 1, sum = 0; // c = z^(j-1) K^(j-1) / j!
            for (int j = 1; j < 40; j++) {
                c *= (j == 1 ? 1.0 : z * K) / double(j);
                sum += c / double(m + j + 1);
            }
            F[m] = sum * std::pow(K, m + 2);
        }
        return;
    }
    cd I[3];
    ints0(z, K, I);
    for (int m = 0; m < 3; m++)
        F[m] = (I[m] - std::pow(K, m + 1) / double(m + 1)) / z;
}

// Balance A in place by a diagonal similarity of powers of 2 (A := D^-1 A D), which leaves
// the eigenvalues unchanged and makes them better conditioned; returns D.
static VectorXd balance(MatrixXd &A) {
    const int n = int(A.rows());
    VectorXd d = VectorXd::Ones(n);
    for (bool done = false; !done;) {
        done = true;
        for (int i = 0; i < n; i++) {
            double c = A.col(i).cwiseAbs().sum() - std::fabs(A(i, i));
            double r = A.row(i).cwiseAbs().sum() - std::fabs(A(i, i));
            if (c == 0 || r == 0)
                continue;
            double f = 1, s = c + r;
            while (c < r / 2) {
                f *= 2;
                c *= 4;
            }
            while (c >= r * 2) {
                f /= 2;
                c /= 4;
            }
            if ((c + r) / f < 0.95 * s) {
                done = false;
                d(i) *= f;
                A.row(i) /= f;
                A.col(i) *= f;
            }
        }
    }
    return d;
}

// exp(Z t) and the integrals over 0..t of x^m exp(Z x), m = 0, 1, 2, for a matrix Z whose
// eigenvalues have real parts <= 0 (one of them may be 0): a Taylor series at t / 2^s, where
// the norm of Z t / 2^s is at most 1/4, then s doublings
// J_m(2h) = J_m(h) + exp(Z h) integral of (x + h)^m exp(Z x) over 0..h.
static void expints(const MatrixXd &Z, double t, MatrixXd &E, MatrixXd J[3]) {
    const int p = int(Z.rows());
    const double nz = p > 0 ? Z.cwiseAbs().colwise().sum().maxCoeff() : 0;
    int s = 0;
    double h = t;
    while (nz * h > 0.25 && s < 2000) {
        h /= 2;
        s++;
    }
    const MatrixXd Zh = Z * h;
    MatrixXd P = MatrixXd::Identity(p, p); // (Z h)^k / k!
    E = P;
    J[0] = P * h;
    J[1] = P * (h * h / 2);
    J[2] = P * (h * h * h / 3);
    for (int k = 1; k < 40; k++) {
        P = densemul(P, Zh) / double(k);
        E += P;
        J[0] += P * (h / (k + 1));
        J[1] += P * (h * h / (k + 2));
        J[2] += P * (h * h * h / (k + 3));
        if (P.cwiseAbs().maxCoeff() < 1e-18)
            break;
    }
    MatrixXd R(p, 4 * p);
    for (int i = 0; i < s; i++) {
        R.leftCols(p) = J[2] + (2 * h) * J[1] + (h * h) * J[0];
        R.middleCols(p, p) = J[1] + h * J[0];
        R.middleCols(2 * p, p) = J[0];
        R.rightCols(p) = E;
        const MatrixXd ER = densemul(E, R);
        J[2] += ER.leftCols(p);
        J[1] += ER.middleCols(p, p);
        J[0] += ER.middleCols(2 * p, p);
        E = ER.rightCols(p);
        h *= 2;
    }
}

// exp(A) by the Pade approximant of degree 13 with scaling and squaring (Higham 2005), every
// product through densemul().
static MatrixXd expm(const MatrixXd &A0) {
    const int p = int(A0.rows());
    if (p == 0)
        return A0;
    static const double b[14] = {64764752532480000.,
                                 32382376266240000.,
                                 7771770303897600.,
                                 1187353796428800.,
                                 129060195264000.,
                                 10559470521600.,
                                 670442572800.,
                                 33522128640.,
                                 1323241920.,
                                 40840800.,
                                 960960.,
                                 16380.,
                                 182.,
                                 1.};
    const double theta13 = 5.371920351148152;
    const double norm = A0.cwiseAbs().colwise().sum().maxCoeff();
    int s = 0;
    if (norm > theta13) {
        std::frexp(norm / theta13, &s);
        if (norm / theta13 == std::ldexp(1.0, s - 1))
            s--; // an exact power of 2 needs one squaring fewer
    }
    const MatrixXd A = A0 * std::ldexp(1.0, -s);
    const MatrixXd I = MatrixXd::Identity(p, p);
    const MatrixXd A2 = densemul(A, A), A4 = densemul(A2, A2), A6 = densemul(A4, A2);
    const MatrixXd U1 = b[13] * A6 + b[11] * A4 + b[9] * A2;
    const MatrixXd U2 = densemul(A6, U1) + b[7] * A6 + b[5] * A4 + b[3] * A2 + b[1] * I;
    const MatrixXd U = densemul(A, U2);
    const MatrixXd V1 = b[12] * A6 + b[10] * A4 + b[8] * A2;
    const MatrixXd V = densemul(A6, V1) + b[6] * A6 + b[4] * A4 + b[2] * A2 + b[0] * I;
    MatrixXd R = densesolve(denselu(V - U), V + U);
    for (int k = 0; k < s; k++)
        R = densemul(R, R);
    return R;
}

// exp(Z t) and the actions of its integrals J_m = integral over 0..t of x^m exp(Z x), m = 0, 1,
// 2, on vectors, for a matrix Z whose eigenvalues have real parts <= 0. The eigenvalue lam
// nearest to 0 (0 itself when Z is singular) is split off with its spectral projector
// P = r l^T: exp(Z x) = exp(Y x) + (e^{lam x} - e^{-x/t}) P with Y = Z - (lam + 1/t) P, and Y is
// nonsingular, so that Y J_0(Y) = exp(Y t) - I, Y J_1(Y) = t exp(Y t) - J_0(Y) and
// Y J_2(Y) = t^2 exp(Y t) - 2 J_1(Y). Where Y^-1 is too large for these differences to keep
// their digits (small t, or a second eigenvalue near 0), the integrals come whole from expints.
struct ExpActions {
    MatrixXd E; // exp(Z t)
    double t = 0;
    bool bysolves = false; // the integrals from Y^-1, else the matrices J below
    DenseLU luY;           // Y
    VectorXd r, l;         // P = r l^T
    cd w[3];               // integrals of x^m (e^{lam x} - e^{-x/t}) over 0..t
    MatrixXd EY;           // exp(Y t) = E - (e^{lam t} - e^{-1}) P
    MatrixXd J[3];

    ExpActions(const MatrixXd &Z, double tt) : t(tt) {
        const int p = int(Z.rows());
        if (p > 0 && t > 0) {
            const DenseLU luZ = denselu(Z);
            const double nz = Z.cwiseAbs().colwise().sum().maxCoeff();
            if (denseinvnorm1(luZ) <= 100 * t) {
                // Z itself is far enough from singular: P = 0.
                r = l = VectorXd::Zero(p);
                luY = luZ;
                bysolves = true;
                E = expm(Z * t);
                EY = E;
                return;
            }
            // Inverse iteration from 1 for the right and the left vectors of the eigenvalue
            // nearest to 0; a singular Z gives them at once.
            r = VectorXd::Ones(p);
            l = VectorXd::Ones(p);
            double lam = 0, lr = 0, res = INFINITY;
            for (int k = 0; k < 8 && !(res <= 1e-13 * nz); k++) {
                r = densesolve(luZ, r);
                l = densesolvetransposed(luZ, l);
                r /= r.norm();
                l /= l.norm();
                lr = l.dot(r);
                lam = l.dot(Z * r) / lr;
                res = std::fmax((Z * r - lam * r).norm(), (Z.transpose() * l - lam * l).norm());
            }
            if (res <= 1e-13 * nz && std::fabs(lr) > 1e-8) {
                l /= lr;
                if (lam > 0)
                    lam = 0;
                const MatrixXd Y = Z - (lam + 1 / t) * (r * l.transpose());
                luY = denselu(Y);
                const double inv = denseinvnorm1(luY); // estimate of |Y^-1|_1
                bysolves = std::isfinite(inv) && inv <= 100 * t;
                if (bysolves) {
                    cd a[3], b[3];
                    decayints(cd(-lam), t, a);
                    decayints(cd(1 / t), t, b);
                    for (int m = 0; m < 3; m++)
                        w[m] = a[m] - b[m];
                    E = expm(Z * t);
                    EY = E - (std::exp(lam * t) - std::exp(-1.0)) * (r * l.transpose());
                    return;
                }
            }
        }
        expints(Z, t, E, J);
    }

    // J_0 v.
    VectorXd right0(const VectorXd &v) const {
        if (!bysolves)
            return J[0] * v;
        return densesolve(luY, EY * v - v) + w[0].real() * l.dot(v) * r;
    }

    // u^T J_m for m = 0, 1, 2, as columns.
    void left(const VectorXd &u, VectorXd out[3]) const {
        if (!bysolves) {
            for (int m = 0; m < 3; m++)
                out[m] = J[m].transpose() * u;
            return;
        }
        // y_k^T = u^T Y^-(k+1); J_0 = (E_Y - I) Y^-1, J_1 = t E_Y Y^-1 - J_0 Y^-1,
        // J_2 = t^2 E_Y Y^-1 - 2 J_1 Y^-1 (Y commutes with E_Y).
        auto tr = [&](const VectorXd &x) { return densesolvetransposed(luY, x); };
        auto ey = [&](const VectorXd &x) { return VectorXd(EY.transpose() * x); };
        VectorXd y0 = tr(u), y1 = tr(y0), y2 = tr(y1);
        VectorXd ey0 = ey(y0), ey1 = ey(y1), ey2 = ey(y2);
        out[0] = ey0 - y0;
        out[1] = t * ey0 - (ey1 - y1); // y0^T J_0 = y1^T (E_Y - I)
        // u^T J_2 = t^2 y0 E_Y - 2 y0 J_1 and y0 J_1 = t y1 E_Y - (E_Y - I) y2.
        out[2] = (t * t) * ey0 - 2 * (t * ey1 - (ey2 - y2));
        const double ru = r.dot(u);
        for (int m = 0; m < 3; m++)
            out[m] += w[m].real() * ru * l;
    }
};

// The stationary law of an irreducible generator Q (pi Q = 0, pi 1 = 1).
static VectorXd stationary(const MatrixXd &Q) {
    const int n = int(Q.rows());
    MatrixXd S = Q.transpose();
    S.row(n - 1).setOnes();
    VectorXd rhs = VectorXd::Zero(n);
    rhs(n - 1) = 1;
    return Eigen::PartialPivLU<MatrixXd>(S).solve(rhs);
}

// The structure-preserving doubling algorithm for X C X - X D - A X + B = 0 and its dual
// Y B Y - Y A - D Y + C = 0 with one Cayley parameter g >= every diagonal entry of A and D:
// H_k -> X and G_k -> Y, with errors of the order of the k-th squares of the Cayley transforms
// (R - g)(R + g)^-1, R = D - C X, and (S - g)(S + g)^-1, S = A - B Y. A simple zero eigenvalue
// of R or S leaves the convergence quadratic; a zero of both (the critical case) makes it linear,
// so the caller shifts it away first. False when the iteration does not settle.
static bool doubling(const MatrixXd &A, const MatrixXd &B, const MatrixXd &C, const MatrixXd &D,
                     double g, MatrixXd &X, MatrixXd &Y) {
    const int m = int(A.rows()), n = int(D.rows());
    const MatrixXd Im = MatrixXd::Identity(m, m), In = MatrixXd::Identity(n, n);
    const MatrixXd Ag = A + g * Im, Dg = D + g * In;
    const DenseLU luA = denselu(Ag), luD = denselu(Dg);
    const MatrixXd DiC = densesolve(luD, C), AiB = densesolve(luA, B);
    const DenseLU luW = denselu(Ag - densemul(B, DiC)), luV = denselu(Dg - densemul(C, AiB));
    // F = I - 2g W^-1, E = I - 2g V^-1, H = 2g W^-1 B Dg^-1, G = 2g Dg^-1 C W^-1.
    const MatrixXd BDi = densesolve(denselu(Dg.transpose()), B.transpose()).transpose();
    const MatrixXd Wi = densesolve(luW, Im);
    MatrixXd F = Im - (2 * g) * Wi, E = In - (2 * g) * densesolve(luV, In);
    MatrixXd H = (2 * g) * densemul(Wi, BDi), G = (2 * g) * densemul(DiC, Wi);
    double last = INFINITY;
    for (int it = 0; it < 100; it++) {
        // (I - H G)^-1 = I + H (I - G H)^-1 G, so one factorisation of the n x n matrix serves
        // both halves: F (I - H G)^-1 F = F F + F H S2 and F (I - H G)^-1 H E = F H S1, with
        // [S1 | S2] = (I - G H)^-1 [E | G F].
        const DenseLU lgh = denselu(In - densemul(G, H));
        MatrixXd EG(n, n + m);
        EG.leftCols(n) = E;
        EG.rightCols(m) = densemul(G, F);
        const MatrixXd S = densesolve(lgh, EG);
        const MatrixXd FH = densemul(F, H);
        MatrixXd dG = densemul(E, S.rightCols(m)), dH = densemul(FH, S.leftCols(n));
        G += dG;
        H += dH;
        double change = std::fmax(dG.cwiseAbs().maxCoeff() / (1 + G.cwiseAbs().maxCoeff()),
                                  dH.cwiseAbs().maxCoeff() / (1 + H.cwiseAbs().maxCoeff()));
        if (!std::isfinite(change))
            return false;
        // Settled: the increments have vanished, or the next one, at most this one times the
        // last ratio of two (the convergence is at least linear and speeds up), is below the
        // rounding level, or they have stopped shrinking at the rounding level.
        if (change <= 1e-15 || (change < 1e-8 && change * (change / last) <= 1e-16) ||
            (change < 1e-11 && change >= last)) {
            X = H;
            Y = G;
            return true;
        }
        last = change;
        // E and F for the next step, not needed after the last.
        E = densemul(E, S.leftCols(n));
        F = densemul(F, F) + densemul(FH, S.rightCols(m));
    }
    return false;
}

// The minimal nonnegative solutions X (m x n) of X C X - X D - A X + B = 0 and Y (n x m) of
// Y B Y - Y A - D Y + C = 0, where [D -C; -B A] is a singular irreducible M-matrix whose null
// vector is 1: the Riccati equations of a fluid queue. H = [D -C; B -A] has H 1 = 0, and the
// mean drift decides where its zero eigenvalue goes: to R = D - C X when the level falls (X 1 = 1),
// to S = A - B Y when it rises (Y 1 = 1), to both when it is balanced. In that critical case
// each solution is found on its own from H + g 1 p^T (p^T 1 = 1), which keeps the stochastic
// solution's invariant subspace [I; X] and moves the zero of R to g (Brauer). relbalance is
// |mean drift| over the mean |drift|; p > 0 sums to 1 over the states in the order (D, A).
static bool riccatipair(const MatrixXd &A, const MatrixXd &B, const MatrixXd &C, const MatrixXd &D,
                        double relbalance, const VectorXd &p, MatrixXd &X, MatrixXd &Y) {
    const int m = int(A.rows()), n = int(D.rows());
    const double g = std::fmax(A.diagonal().maxCoeff(), D.diagonal().maxCoeff());
    // Away from the balance a plain doubling converges quadratically once the modes nearest to
    // zero have been squared away; close to it the stochastic solutions are within about
    // relbalance of the shifted ones, and the shift is more accurate.
    if (relbalance > 1e-8)
        return doubling(A, B, C, D, g, X, Y);
    const VectorXd pn = p.head(n), pm = p.tail(m);
    MatrixXd Yx, Xy;
    const MatrixXd As = A - g * VectorXd::Ones(m) * pm.transpose(),
                   Bs = B + g * VectorXd::Ones(m) * pn.transpose(),
                   Cs = C - g * VectorXd::Ones(n) * pm.transpose(),
                   Ds = D + g * VectorXd::Ones(n) * pn.transpose();
    if (!doubling(As, Bs, Cs, Ds, g, X, Yx))
        return false;
    // The dual equation is the same problem with the roles of (A, B) and (D, C) exchanged.
    const MatrixXd As2 = A + g * VectorXd::Ones(m) * pm.transpose(),
                   Bs2 = B - g * VectorXd::Ones(m) * pn.transpose(),
                   Cs2 = C + g * VectorXd::Ones(n) * pm.transpose(),
                   Ds2 = D - g * VectorXd::Ones(n) * pn.transpose();
    return doubling(Ds2, Cs2, Bs2, As2, g, Y, Xy);
}

// One basis function g(x) of the interior density over the non-zero-drift states, with its
// values at both bounds and its integrals against 1, x and x^2.
struct Mode {
    VectorXcd at0, atK, I[3];
};

// The level-independent part of the solution: every state of the product chain, its drift,
// and the sets that the bounds and the censoring use.
struct Model {
    MachineChain m0, m1;
    int n = 0;
    std::vector<double> drift;
    std::vector<bool> up0, up1;
    MatrixXd Q, Q0part, Q1part;
};

bool exactline(ExactFigures &fig, char *msg, int msglen) {
    fig = ExactFigures{};
    numeric = false;
    // Eigen's blocked factorisations and solves split their sums by blocks sized from the CPU's
    // caches; fixed sizes give every machine the same bits.
    Eigen::setCpuCacheSizes(48 * 1024, 1024 * 1024, 32 * 1024 * 1024);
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

bool exactchains(const MachineChain &chain0, const MachineChain &chain1, double q0, double q1,
                 double K, ExactFigures &fig, PairSolution *sol, char *msg, int msglen) {
    fig = ExactFigures{};
    numeric = false;
    Model md;
    md.m0 = chain0;
    md.m1 = chain1;
    const MachineChain &c0 = md.m0, &c1 = md.m1;
    if (c0.nup == 0 || c1.nup == 0 || c0.nup == c0.n || c1.nup == c1.n)
        return refuse(msg, msglen, "a machine chain without an up or a down phase");
    const double vmax0 = c0.speed.head(c0.nup).maxCoeff();
    const double vmax1 = c1.speed.head(c1.nup).maxCoeff();
    const int n = c0.n * c1.n;
    md.n = n;
    fig.states = n;

    // Product chain: in the interior both machines age independently.
    md.Q0part = MatrixXd::Zero(n, n);
    md.Q1part = MatrixXd::Zero(n, n);
    for (int a = 0; a < c0.n; a++)
        for (int b = 0; b < c1.n; b++) {
            for (int a2 = 0; a2 < c0.n; a2++)
                md.Q0part(a * c1.n + b, a2 * c1.n + b) = c0.Q(a, a2);
            for (int b2 = 0; b2 < c1.n; b2++)
                md.Q1part(a * c1.n + b, a * c1.n + b2) = c1.Q(b, b2);
        }
    md.Q = md.Q0part + md.Q1part;
    md.drift.resize(n);
    md.up0.resize(n);
    md.up1.resize(n);
    for (int a = 0; a < c0.n; a++)
        for (int b = 0; b < c1.n; b++) {
            int s = a * c1.n + b;
            md.up0[s] = a < c0.nup;
            md.up1[s] = b < c1.nup;
            double v0 = c0.speed(a), v1 = c1.speed(b);
            md.drift[s] = q0 * v0 - v1;
            // Rates equal but for rounding (0.8 * 1.5 against 1.2) leave a drift of a few
            // ulps: the level would take 1e15 time units to move, so it does not move at all.
            if (std::fabs(md.drift[s]) <= 8 * DBL_EPSILON * std::fmax(q0 * v0, v1))
                md.drift[s] = 0;
        }
    // At a held bound the slowed machine's speed and whether it counts as maximum rate.
    const bool held0atmax = !(vmax1 > q0 * vmax0); // machine 1 at q0*vmax0, or released to vmax1
    const bool heldKatmax = vmax1 / q0 >= vmax0;   // machine 0 at vmax1/q0, capped at vmax0

    // Non-zero-drift states N (split into N+ and N-) and zero-drift states Z.
    std::vector<int> Nst, Zst, Np, Nm, A0, AK;
    std::vector<int> posN(n, -1), posA0(n, -1), posAK(n, -1);
    for (int s = 0; s < n; s++) {
        if (md.drift[s] != 0) {
            posN[s] = int(Nst.size());
            Nst.push_back(s);
            (md.drift[s] > 0 ? Np : Nm).push_back(s);
        } else {
            Zst.push_back(s);
        }
        // Mass at level 0: machine 1 up (running held, or starved with its phase frozen when
        // machine 0 is down). Mass at level K: machine 0 up (held, or blocked and frozen).
        if (md.up1[s] && md.drift[s] <= 0) {
            posA0[s] = int(A0.size());
            A0.push_back(s);
        }
        if (md.up0[s] && md.drift[s] >= 0) {
            posAK[s] = int(AK.size());
            AK.push_back(s);
        }
    }
    const int nN = int(Nst.size()), nZ = int(Zst.size());
    const int np = int(Np.size()), nm = int(Nm.size());
    if (np == 0 || nm == 0)
        return refuse(msg, msglen, "the buffer level can only rise or only fall");

    const bool large = nN > exactspectralmax;

    // Censor the zero-drift states: f_Z(x) = f_N(x) W with W = -Q_NZ Q_ZZ^-1.
    MatrixXd QNN(nN, nN), QNZ(nN, nZ), QZN(nZ, nN), QZZ(nZ, nZ);
    for (int i = 0; i < nN; i++) {
        for (int j = 0; j < nN; j++)
            QNN(i, j) = md.Q(Nst[i], Nst[j]);
        for (int j = 0; j < nZ; j++)
            QNZ(i, j) = md.Q(Nst[i], Zst[j]);
    }
    for (int i = 0; i < nZ; i++) {
        for (int j = 0; j < nN; j++)
            QZN(i, j) = md.Q(Zst[i], Nst[j]);
        for (int j = 0; j < nZ; j++)
            QZZ(i, j) = md.Q(Zst[i], Zst[j]);
    }
    MatrixXd W(nN, nZ);
    MatrixXd Qc = QNN;
    if (nZ > 0) {
        if (large)
            W = -densesolve(denselu(QZZ.transpose()), QNZ.transpose()).transpose();
        else
            W = -Eigen::PartialPivLU<MatrixXd>(QZZ.transpose()).solve(QNZ.transpose()).transpose();
        // Q_ZN is sparse: Z is left by a single phase change of one machine.
        for (int i = 0; i < nZ; i++)
            for (int j = 0; j < nN; j++)
                if (QZN(i, j) != 0)
                    Qc.col(j) += QZN(i, j) * W.col(i);
    }
    VectorXd w1 = nZ > 0 ? VectorXd(W * VectorXd::Ones(nZ)) : VectorXd(VectorXd::Zero(nN));

    // The interior ODE f' = f M, M = Qc D^-1, over the states N.
    VectorXd dN(nN);
    for (int i = 0; i < nN; i++)
        dN(i) = md.drift[Nst[i]];
    MatrixXd M = Qc * dN.cwiseInverse().asDiagonal();

    // Boundary dynamics. At level 0 a state with machine 0 down has machine 1 starved and
    // frozen, so only machine 0 moves; at level K, with machine 1 down, only machine 1 moves.
    auto row0 = [&](int s) { return md.up0[s] ? md.Q.row(s) : md.Q0part.row(s); };
    auto rowK = [&](int s) { return md.up1[s] ? md.Q.row(s) : md.Q1part.row(s); };
    const int na0 = int(A0.size()), naK = int(AK.size());
    MatrixXd B0(na0, na0), C0(na0, np + 1), BK(naK, naK), CK(naK, nm + 1);
    for (int i = 0; i < na0; i++) {
        auto r = row0(A0[i]);
        for (int j = 0; j < na0; j++)
            B0(i, j) = r(A0[j]);
        for (int j = 0; j < np; j++)
            C0(i, j) = r(Np[j]);
        C0(i, np) = 1;
    }
    for (int i = 0; i < naK; i++) {
        auto r = rowK(AK[i]);
        for (int j = 0; j < naK; j++)
            BK(i, j) = r(AK[j]);
        for (int j = 0; j < nm; j++)
            CK(i, j) = r(Nm[j]);
        CK(i, nm) = 1;
    }
    Eigen::PartialPivLU<MatrixXd> lu0, luK;
    DenseLU dlu0, dluK;
    MatrixXd R0, RK; // [B0^-1 G0(A0, N+) | B0^-1 1], the same at K
    if (large) {
        dlu0 = denselu(B0);
        dluK = denselu(BK);
        R0 = densesolve(dlu0, C0);
        RK = densesolve(dluK, CK);
    } else {
        lu0.compute(B0);
        luK.compute(BK);
        R0 = lu0.solve(C0);
        RK = luK.solve(CK);
    }

    // The linear system in the mode coefficients: flux out of level 0 into N+, flux out of
    // level K into N-, and the normalisation.
    MatrixXd T0 = MatrixXd::Zero(np, nN), TK = MatrixXd::Zero(nm, nN);
    VectorXd c0v = VectorXd::Zero(nN), cKv = VectorXd::Zero(nN);
    for (int i = 0; i < np; i++) {
        int s = Np[i];
        T0(i, posN[s]) += md.drift[s];
        for (int r : Nm)
            T0(i, posN[r]) -= md.drift[r] * R0(posA0[r], i);
    }
    for (int r : Nm)
        c0v(posN[r]) = md.drift[r] * R0(posA0[r], np);
    for (int i = 0; i < nm; i++) {
        int s = Nm[i];
        TK(i, posN[s]) += md.drift[s];
        for (int r : Np)
            TK(i, posN[r]) -= md.drift[r] * RK(posAK[r], i);
    }
    for (int r : Np)
        cKv(posN[r]) = -md.drift[r] * RK(posAK[r], nm);
    std::vector<int> iNp(np), iNm(nm); // positions of N+ and N- among the states N
    for (int i = 0; i < np; i++)
        iNp[i] = posN[Np[i]];
    for (int i = 0; i < nm; i++)
        iNm[i] = posN[Nm[i]];
    // The mode coefficients from the boundary conditions and the normalisation, and the figures,
    // given each basis function's values at both bounds (one column per mode), introw(u): the
    // row of the integrals of u^T g over 0..K of the modes g, and intcoef(coef, acc): acc[m] the
    // integral of x^m times the density of the mode coefficients coef, m = 0, 1, 2.
    auto finish = [&](const auto &Phi0, const auto &PhiK, const auto &introw,
                      const auto &intcoef) -> bool {
        using Mat = std::decay_t<decltype(Phi0)>;
        using S = typename Mat::Scalar;
        using Vec = Eigen::Matrix<S, Eigen::Dynamic, 1>;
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
        VectorXd onesw = VectorXd::Ones(nN) + w1;
        Sys.row(nN) =
            introw(onesw) + c0v.cast<S>().transpose() * Phi0 + cKv.cast<S>().transpose() * PhiK;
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
        if constexpr (std::is_same_v<S, double>)
            coef = denselsq(Sys, sr);
        else
            coef = Eigen::ColPivHouseholderQR<Mat>(Sys).solve(sr);
        double resid = (Sys * coef - sr).norm();
        coef = coef.cwiseQuotient(cs.cast<S>());

        // Densities at the bounds, point masses, and the interior integrals over every state.
        VectorXd f0 = (Phi0 * coef).real(), fK = (PhiK * coef).real();
        VectorXd y0 = VectorXd::Zero(na0), yK = VectorXd::Zero(naK);
        for (int i = 0; i < na0; i++)
            if (posN[A0[i]] >= 0)
                y0(i) = f0(posN[A0[i]]) * md.drift[A0[i]];
        for (int i = 0; i < naK; i++)
            if (posN[AK[i]] >= 0)
                yK(i) = -fK(posN[AK[i]]) * md.drift[AK[i]];
        // p0 B0 = y0, pK BK = yK.
        VectorXd p0 = large ? densesolvetransposed(dlu0, y0) : VectorXd(lu0.transpose().solve(y0));
        VectorXd pK = large ? densesolvetransposed(dluK, yK) : VectorXd(luK.transpose().solve(yK));
        VectorXd I[3], acc[3];
        intcoef(coef, acc);
        for (int p = 0; p < 3; p++) {
            const VectorXd &accN = acc[p];
            I[p] = VectorXd::Zero(n);
            for (int i = 0; i < nN; i++)
                I[p](Nst[i]) = accN(i);
            if (nZ > 0) {
                VectorXd accZ = W.transpose() * accN;
                for (int i = 0; i < nZ; i++)
                    I[p](Zst[i]) = accZ(i);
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
            return numfail(
                msg, msglen,
                "the linear system is too ill-conditioned (residual %g, total %g, lowest "
                "state probability %g)",
                resid, total, worst);

        // Figures.
        double int1 = 0, e0a = 0, e0b = 0, eka = 0, ekb = 0;
        double fm0 = 0, fm1 = 0, down0 = 0, down1 = 0;
        double fail0 = 0, rep0 = 0, fail1 = 0, rep1 = 0, rel0 = 0, rel1 = 0;
        for (int s = 0; s < n; s++) {
            int a = s / c1.n, b = s % c1.n;
            double in = I[0](s), m0 = pb0(s), mK = pbK(s);
            if (md.up1[s])
                int1 += in;
            if (md.up0[s]) {
                e0b += m0;
                fm0 += in;
            } else {
                e0a += m0;
                down0 += in + m0 + mK;
            }
            if (md.up1[s]) {
                ekb += mK;
                fm1 += in;
            } else {
                eka += mK;
                down1 += in + m0 + mK;
            }
            // Where each machine ages or is repaired: machine 0 is frozen only when blocked at K
            // (machine 1 down), machine 1 only when starved at 0 (machine 0 down).
            double act0 = in + m0 + (md.up1[s] ? mK : 0);
            double act1 = in + mK + (md.up0[s] ? m0 : 0);
            fail0 += act0 * c0.failrate(a);
            rep0 += act0 * c0.repairrate(a);
            fail1 += act1 * c1.failrate(b);
            rep1 += act1 * c1.repairrate(b);
            // Restarts of the stopped machine at a bound release the waiting one.
            if (!md.up0[s])
                rel1 += m0 * c0.repairrate(a) * c0.restartsperrepair;
            else if (md.up1[s])
                rel1 += m0 * c0.failrate(a) * c0.restartsperfail;
            if (!md.up1[s])
                rel0 += mK * c1.repairrate(b) * c1.restartsperrepair;
            else if (md.up0[s])
                rel0 += mK * c1.failrate(b) * c1.restartsperfail;
        }
        double mean = I[1].sum() + K * pbK.sum();
        double second = I[2].sum() + K * K * pbK.sum();
        fig.throughput = q1 * (vmax1 * (int1 + ekb) + (q0 * vmax0) * e0b);
        fig.meancontent = mean;
        fig.stdvcontent = std::sqrt(std::fmax(0, second - mean * mean));
        fig.meanflowtime = mean / fig.throughput;
        fig.fractionmaxrate[0] = fm0 + e0b + (heldKatmax ? ekb : 0);
        fig.fractionmaxrate[1] = fm1 + ekb + (held0atmax ? e0b : 0);
        fig.maxrateperiods[0] =
            fail0 * c0.restartsperfail + rep0 * c0.restartsperrepair + (heldKatmax ? rel0 : 0);
        fig.maxrateperiods[1] =
            fail1 * c1.restartsperfail + rep1 * c1.restartsperrepair + (held0atmax ? rel1 : 0);
        for (int i = 0; i < 2; i++)
            fig.meandurationmaxrate[i] = fig.fractionmaxrate[i] / fig.maxrateperiods[i];
        fig.probempty = pb0.sum();
        fig.probfull = pbK.sum();
        fig.fractiondown[0] = down0;
        fig.fractiondown[1] = down1;
        fig.fractionblocked0 = eka;
        fig.fractionstarved1 = e0a;
        if (sol != nullptr) {
            sol->prob = I[0];
            sol->first = I[1];
            sol->mass0 = pb0;
            sol->massK = pbK;
            sol->dens0 = VectorXd::Zero(n);
            sol->densK = VectorXd::Zero(n);
            for (int i = 0; i < nN; i++) {
                sol->dens0(Nst[i]) = f0(i);
                sol->densK(Nst[i]) = fK(i);
            }
            sol->drift = Eigen::Map<const VectorXd>(md.drift.data(), n);
        }
        return true;
    };

    // Large lines: a basis from the invariant subspaces of the interior, without eigenvectors.
    // In flux coordinates h = f |D| the modes that decay away from level 0 are the rows of
    // exp(U x) [I Psi] and those that decay away from level K the rows of exp(V (x - K)) [Xi I],
    // with Psi, Xi the minimal solutions of the fluid queue's pair of Riccati equations,
    // U = C+^-1 T++ + Psi C-^-1 T-+ and V = -C-^-1 T-- - Xi C+^-1 T+-.
    auto riccati = [&]() -> bool {
        std::vector<int> ip(np), im(nm);
        for (int i = 0; i < np; i++)
            ip[i] = posN[Np[i]];
        for (int j = 0; j < nm; j++)
            im[j] = posN[Nm[j]];
        VectorXd cp(np), cm(nm);
        for (int i = 0; i < np; i++)
            cp(i) = dN(ip[i]);
        for (int j = 0; j < nm; j++)
            cm(j) = -dN(im[j]);
        MatrixXd A(np, np), B(np, nm), C(nm, np), Dm(nm, nm);
        for (int i = 0; i < np; i++) {
            for (int j = 0; j < np; j++)
                A(i, j) = -Qc(ip[i], ip[j]) / cp(i);
            for (int j = 0; j < nm; j++)
                B(i, j) = Qc(ip[i], im[j]) / cp(i);
        }
        for (int i = 0; i < nm; i++) {
            for (int j = 0; j < np; j++)
                C(i, j) = Qc(im[i], ip[j]) / cm(i);
            for (int j = 0; j < nm; j++)
                Dm(i, j) = -Qc(im[i], im[j]) / cm(i);
        }
        // How far the line is from balance: the mean drift under the stationary law of the
        // product chain (the product of the machines' laws), against the mean |drift|; and the
        // flux weights of the states in the order (N-, N+) for the shift in the balanced case.
        VectorXd pi0 = stationary(c0.Q), pi1 = stationary(c1.Q);
        auto prob = [&](int s) { return pi0(s / c1.n) * pi1(s % c1.n); };
        double drift = 0, absdrift = 0;
        VectorXd pw(nN);
        for (int j = 0; j < nm; j++)
            pw(j) = prob(Nm[j]) * cm(j);
        for (int i = 0; i < np; i++)
            pw(nm + i) = prob(Np[i]) * cp(i);
        for (int j = 0; j < nm; j++)
            drift -= pw(j);
        for (int i = 0; i < np; i++)
            drift += pw(nm + i);
        absdrift = pw.sum();
        pw /= absdrift;
        MatrixXd Psi, Xi;
        if (!riccatipair(A, B, C, Dm, std::fabs(drift) / absdrift, pw, Psi, Xi))
            return numfail(msg, msglen, "the Riccati equations of the interior did not converge");
        const MatrixXd U = densemul(Psi, C) - A, V = Dm - densemul(Xi, B);
        // The rows [I Psi] and [Xi I] as densities over the states N.
        MatrixXd La = MatrixXd::Zero(np, nN), Lb = MatrixXd::Zero(nm, nN);
        for (int i = 0; i < np; i++) {
            La(i, ip[i]) = 1 / cp(i);
            for (int j = 0; j < nm; j++)
                La(i, im[j]) = Psi(i, j) / cm(j);
        }
        for (int j = 0; j < nm; j++) {
            Lb(j, im[j]) = 1 / cm(j);
            for (int i = 0; i < np; i++)
                Lb(j, ip[i]) = Xi(j, i) / cp(i);
        }
        const ExpActions xu(U, K);
        const ExpActions xv(-V, K);
        MatrixXd Phi0(nN, nN), PhiK(nN, nN);
        Phi0.leftCols(np) = La.transpose();
        // La and Lb are diagonal on the columns of N+ and N- respectively.
        MatrixXd ELa(np, nN), ELb(nm, nN);
        ELa(Eigen::all, iNm) = densemul(xu.E, La(Eigen::all, iNm));
        for (int i = 0; i < np; i++)
            ELa.col(iNp[i]) = xu.E.col(i) * La(i, iNp[i]);
        ELb(Eigen::all, iNp) = densemul(xv.E, Lb(Eigen::all, iNp));
        for (int j = 0; j < nm; j++)
            ELb.col(iNm[j]) = xv.E.col(j) * Lb(j, iNm[j]);
        Phi0.rightCols(nm) = ELb.transpose();
        PhiK.leftCols(np) = ELa.transpose();
        PhiK.rightCols(nm) = Lb.transpose();
        // The modes referenced at K are integrated from u = K - x: with J_m those of exp(-V u),
        // the integrals of x^m are J_0, K J_0 - J_1 and K^2 J_0 - 2 K J_1 + J_2.
        auto introw = [&](const VectorXd &u) -> Eigen::RowVectorXd {
            Eigen::RowVectorXd row(nN);
            row.head(np) = xu.right0(La * u).transpose();
            row.tail(nm) = xv.right0(Lb * u).transpose();
            return row;
        };
        auto intcoef = [&](const VectorXd &coef, VectorXd acc[3]) {
            VectorXd a[3], b[3];
            xu.left(coef.head(np), a);
            xv.left(coef.tail(nm), b);
            const VectorXd bk[3] = {b[0], K * b[0] - b[1], (K * K) * b[0] - (2 * K) * b[1] + b[2]};
            for (int p = 0; p < 3; p++)
                acc[p] = La.transpose() * a[p] + Lb.transpose() * bk[p];
        };
        fig.modes = nN;
        return finish(Phi0, PhiK, introw, intcoef);
    };

    if (!large) {
        // Stationary vector of the censored chain: the left null vector of M, known exactly.
        MatrixXd S = Qc.transpose();
        S.row(nN - 1).setOnes();
        VectorXd rhs = VectorXd::Zero(nN);
        rhs(nN - 1) = 1;
        VectorXd pic = Eigen::PartialPivLU<MatrixXd>(S).solve(rhs);

        // Deflate it with a reflection H (H e = -+e1): H M^T H = [0 b; 0 A22].
        VectorXd e = pic / pic.norm();
        VectorXd v = e;
        v(0) += e(0) >= 0 ? 1 : -1;
        double vv = v.squaredNorm();
        MatrixXd A = M.transpose();
        MatrixXd A1 = A - (2 / vv) * v * (v.transpose() * A);
        MatrixXd B = A1 - (2 / vv) * (A1 * v) * v.transpose();
        VectorXd ehat = -(2 / vv) * v(0) * v;
        ehat(0) += 1; // H e1, a multiple of the stationary vector
        VectorXd bvec = B.row(0).tail(nN - 1).transpose();
        MatrixXd A22 = B.bottomRightCorner(nN - 1, nN - 1);
        VectorXd bal = balance(A22);
        Eigen::EigenSolver<MatrixXd> es(A22);
        if (es.info() != Eigen::Success)
            return riccati();
        VectorXcd zs = es.eigenvalues();
        MatrixXcd Y = bal.cast<cd>().asDiagonal() * es.eigenvectors();
        for (int k = 0; k < nN - 1; k++)
            Y.col(k).normalize();

        // Each eigenpair (z, y) of A22 gives psi = H [0; y] with psi M = z psi + gamma ehat.
        int nmodes = nN; // the constant mode and nN - 1 others
        int kflat = 0;
        for (int k = 1; k < nN - 1; k++)
            if (std::abs(zs(k)) < std::abs(zs(kflat)))
                kflat = k;
        std::vector<Mode> modes(nmodes);
        VectorXcd eh = ehat.cast<cd>();
        {
            Mode &m = modes[0];
            m.at0 = eh;
            m.atK = eh;
            for (int p = 0; p < 3; p++)
                m.I[p] = eh * (std::pow(K, p + 1) / (p + 1));
        }
        for (int k = 0; k < nN - 1; k++) {
            VectorXcd y0(nN);
            y0(0) = 0;
            y0.tail(nN - 1) = Y.col(k);
            VectorXcd psi = y0 - (2 / vv) * v.cast<cd>() * (v.cast<cd>().transpose() * y0)(0);
            cd gamma = (bvec.cast<cd>().transpose() * Y.col(k))(0);
            cd z = zs(k);
            Mode &m = modes[k + 1];
            if (k == kflat) {
                // The mode nearest to flat, kept apart from the constant mode:
                // g(x) = psi e^{zx} + gamma (e^{zx} - 1)/z ehat, linear in x when z = 0.
                double sc = 1 / psi.norm();
                psi *= sc;
                gamma *= sc;
                cd I[3], F[3];
                if (z.real() <= 0 || std::abs(z) * K <= 1) {
                    ints0(z, K, I);
                    flatints0(z, K, F);
                    cd ezk = std::exp(z * K);
                    cd ek = z == 0.0 ? cd(K) : cexpm1(z * K) / z;
                    m.at0 = psi;
                    m.atK = psi * ezk + gamma * ek * eh;
                } else {
                    // Referenced at K: g(x) e^{-zK} = psi e^{z(x-K)} + gamma (e^{z(x-K)} -
                    // e^{-zK})/z.
                    intsK(z, K, I);
                    cd emk = std::exp(-z * K);
                    for (int p = 0; p < 3; p++)
                        F[p] = (I[p] - emk * std::pow(K, p + 1) / double(p + 1)) / z;
                    m.at0 = psi * emk;
                    m.atK = psi + gamma * ((1.0 - emk) / z) * eh;
                }
                for (int p = 0; p < 3; p++)
                    m.I[p] = psi * I[p] + gamma * F[p] * eh;
            } else {
                // An eigenvector u of M for z: decays away from 0 (Re z < 0) or from K.
                VectorXcd u = psi + (gamma / z) * eh;
                u /= u.norm();
                cd I[3];
                if (z.real() <= 0) {
                    ints0(z, K, I);
                    m.at0 = u;
                    m.atK = u * std::exp(z * K);
                } else {
                    intsK(z, K, I);
                    m.at0 = u * std::exp(-z * K);
                    m.atK = u;
                }
                for (int p = 0; p < 3; p++)
                    m.I[p] = u * I[p];
            }
        }
        MatrixXcd Phi0(nN, nmodes), PhiK(nN, nmodes), Int[3];
        for (int p = 0; p < 3; p++)
            Int[p].resize(nN, nmodes);
        for (int k = 0; k < nmodes; k++) {
            Phi0.col(k) = modes[k].at0;
            PhiK.col(k) = modes[k].atK;
            for (int p = 0; p < 3; p++)
                Int[p].col(k) = modes[k].I[p];
        }
        fig.modes = nmodes;
        auto introw = [&](const VectorXd &u) -> Eigen::RowVectorXcd {
            return u.cast<cd>().transpose() * Int[0];
        };
        auto intcoef = [&](const VectorXcd &coef, VectorXd acc[3]) {
            for (int p = 0; p < 3; p++)
                acc[p] = (Int[p] * coef).real();
        };
        if (finish(Phi0, PhiK, introw, intcoef))
            return true;
        numeric = false;
    }
    return riccati();
}
