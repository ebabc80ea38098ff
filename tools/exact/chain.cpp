// The level-independent part of the exact solution: each machine as a chain over its phases,
// the product chain of the two, its zero-drift states censored out of the interior, and the
// linear systems of both bounds.

#include "stages.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "model/check.h"
#include "model/linestate.h"
#include "variates/variates.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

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

void productchain(const MachineChain &c0, const MachineChain &c1, double q0, double q1, double K,
                  ProductChain &pc) {
    pc.m0 = c0;
    pc.m1 = c1;
    pc.q0 = q0;
    pc.q1 = q1;
    pc.K = K;
    pc.vmax0 = c0.speed.head(c0.nup).maxCoeff();
    pc.vmax1 = c1.speed.head(c1.nup).maxCoeff();
    const int n = c0.n * c1.n;
    pc.n = n;
    // In the interior both machines age independently: Q is the sum of machine 0's phase
    // changes alone (Q0part) and machine 1's (Q1part), each zero off its own moves, entry by entry
    // (a move of machine 0 plus a zero, a zero plus a move of machine 1, their two diagonals).
    pc.Q = MatrixXd::Zero(n, n);
    for (int a = 0; a < c0.n; a++)
        for (int b = 0; b < c1.n; b++) {
            const int s = a * c1.n + b;
            for (int a2 = 0; a2 < c0.n; a2++)
                if (a2 != a)
                    pc.Q(s, a2 * c1.n + b) = c0.Q(a, a2) + 0.0;
            for (int b2 = 0; b2 < c1.n; b2++)
                pc.Q(s, a * c1.n + b2) = (b2 == b ? c0.Q(a, a) : 0.0) + c1.Q(b, b2);
        }
    pc.drift.resize(n);
    pc.up0.resize(n);
    pc.up1.resize(n);
    for (int a = 0; a < c0.n; a++)
        for (int b = 0; b < c1.n; b++) {
            int s = a * c1.n + b;
            pc.up0[s] = a < c0.nup;
            pc.up1[s] = b < c1.nup;
            double v0 = c0.speed(a), v1 = c1.speed(b);
            pc.drift[s] = q0 * v0 - v1;
            // Rates equal but for rounding (0.8 * 1.5 against 1.2) leave a drift of a few
            // ulps: the level would take 1e15 time units to move, so it does not move at all.
            if (std::fabs(pc.drift[s]) <= 8 * DBL_EPSILON * std::fmax(q0 * v0, v1))
                pc.drift[s] = 0;
        }
}

void splitstates(const ProductChain &pc, Censored &cz) {
    const int n = pc.n;
    cz.Nst.clear();
    cz.Zst.clear();
    cz.Np.clear();
    cz.Nm.clear();
    cz.posN.assign(n, -1);
    for (int s = 0; s < n; s++) {
        if (pc.drift[s] != 0) {
            cz.posN[s] = int(cz.Nst.size());
            cz.Nst.push_back(s);
            (pc.drift[s] > 0 ? cz.Np : cz.Nm).push_back(s);
        } else {
            cz.Zst.push_back(s);
        }
    }
    const int np = int(cz.Np.size()), nm = int(cz.Nm.size());
    cz.iNp.resize(np);
    cz.iNm.resize(nm);
    for (int i = 0; i < np; i++)
        cz.iNp[i] = cz.posN[cz.Np[i]];
    for (int i = 0; i < nm; i++)
        cz.iNm[i] = cz.posN[cz.Nm[i]];
}

// W Q_ZZ = -Q_NZ by substitution, state by state, for the zero-drift states of a chain whose
// moves among them mostly lead one way (the down phases of both machines, each moving on through
// its own phases). The states are taken in groups that lead to one another (the strongly
// connected components of Q_ZZ's graph, found by Tarjan's method on the reversed moves, which
// gives each group after all those that lead to it); a group of one state is a division, a
// larger one a small dense solve. -Q_ZZ is a nonsingular M-matrix and Q_NZ >= 0, so every term
// of the substitution is nonnegative: the result equals the dense solve's to rounding.
static void censorbyorder(const MatrixXd &QZZ, const MatrixXd &QNZ, MatrixXd &W) {
    const int nZ = int(QZZ.rows()), nN = int(QNZ.rows());
    // The states that lead to each state j: pred[first[j]..first[j + 1]), from Q_ZZ's column j.
    std::vector<int> first(size_t(nZ) + 1, 0), pred;
    for (int j = 0; j < nZ; j++) {
        const double *q = &QZZ(0, j);
        for (int i = 0; i < nZ; i++)
            if (i != j && q[i] != 0)
                pred.push_back(i);
        first[size_t(j) + 1] = int(pred.size());
    }
    // Tarjan's components without recursion: comps lists the states group by group, each group
    // after every one that leads to it (it is a sink's group in the reversed moves first).
    std::vector<int> index(size_t(nZ), -1), low(size_t(nZ), 0), stack, comps, compstart;
    std::vector<char> onstack(size_t(nZ), 0);
    std::vector<std::pair<int, int>> call; // (state, next of its predecessors to visit)
    int counter = 0;
    for (int root = 0; root < nZ; root++) {
        if (index[size_t(root)] >= 0)
            continue;
        call.push_back({root, first[size_t(root)]});
        index[size_t(root)] = low[size_t(root)] = counter++;
        stack.push_back(root);
        onstack[size_t(root)] = 1;
        while (!call.empty()) {
            const int v = call.back().first;
            const size_t sv = size_t(v);
            if (call.back().second < first[sv + 1]) {
                const int w = pred[size_t(call.back().second++)];
                if (index[size_t(w)] < 0) {
                    call.push_back({w, first[size_t(w)]});
                    index[size_t(w)] = low[size_t(w)] = counter++;
                    stack.push_back(w);
                    onstack[size_t(w)] = 1;
                } else if (onstack[size_t(w)]) {
                    low[sv] = std::min(low[sv], index[size_t(w)]);
                }
                continue;
            }
            if (low[sv] == index[sv]) {
                compstart.push_back(int(comps.size()));
                for (int w = -1; w != v;) {
                    w = stack.back();
                    stack.pop_back();
                    onstack[size_t(w)] = 0;
                    comps.push_back(w);
                }
            }
            call.pop_back();
            if (!call.empty()) {
                const size_t u = size_t(call.back().first);
                low[u] = std::min(low[u], low[sv]);
            }
        }
    }
    compstart.push_back(int(comps.size()));
    W.resize(nN, nZ);
    std::vector<char> ingroup(size_t(nZ), 0);
    for (size_t c = 0; c + 1 < compstart.size(); c++) {
        const int c0 = compstart[c], c1 = compstart[c + 1];
        if (c1 - c0 == 1) {
            const int j = comps[size_t(c0)];
            W.col(j) = QNZ.col(j);
            for (int k = first[size_t(j)]; k < first[size_t(j) + 1]; k++)
                W.col(j) += QZZ(pred[size_t(k)], j) * W.col(pred[size_t(k)]);
            W.col(j) /= -QZZ(j, j);
            continue;
        }
        std::vector<int> S(comps.begin() + c0, comps.begin() + c1);
        std::sort(S.begin(), S.end());
        for (int j : S)
            ingroup[size_t(j)] = 1;
        const int ns = int(S.size());
        MatrixXd R(nN, ns), QSS(ns, ns);
        for (int b = 0; b < ns; b++) {
            const int j = S[size_t(b)];
            R.col(b) = QNZ.col(j);
            for (int k = first[size_t(j)]; k < first[size_t(j) + 1]; k++)
                if (!ingroup[size_t(pred[size_t(k)])])
                    R.col(b) += QZZ(pred[size_t(k)], j) * W.col(pred[size_t(k)]);
            for (int a = 0; a < ns; a++)
                QSS(a, b) = -QZZ(S[size_t(a)], j);
        }
        const MatrixXd WS = Eigen::PartialPivLU<MatrixXd>(QSS.transpose()).solve(R.transpose());
        for (int b = 0; b < ns; b++)
            W.col(S[size_t(b)]) = WS.row(b).transpose();
        for (int j : S)
            ingroup[size_t(j)] = 0;
    }
}

void censor(const ProductChain &pc, bool large, Censored &cz, bool byorder) {
    const std::vector<int> &Nst = cz.Nst, &Zst = cz.Zst;
    const int nN = int(Nst.size()), nZ = int(Zst.size());
    // Column by column, as the matrices are stored.
    MatrixXd QNN(nN, nN), QNZ(nN, nZ), QZN(nZ, nN), QZZ(nZ, nZ);
    for (int j = 0; j < nN; j++) {
        const double *q = &pc.Q(0, Nst[j]);
        for (int i = 0; i < nN; i++)
            QNN(i, j) = q[Nst[i]];
        for (int i = 0; i < nZ; i++)
            QZN(i, j) = q[Zst[i]];
    }
    for (int j = 0; j < nZ; j++) {
        const double *q = &pc.Q(0, Zst[j]);
        for (int i = 0; i < nN; i++)
            QNZ(i, j) = q[Nst[i]];
        for (int i = 0; i < nZ; i++)
            QZZ(i, j) = q[Zst[i]];
    }
    MatrixXd &W = cz.W;
    W.resize(nN, nZ);
    cz.Qc = QNN;
    if (nZ > 0) {
        if (byorder)
            censorbyorder(QZZ, QNZ, W);
        else if (large)
            W = -densesolve(denselu(QZZ.transpose()), QNZ.transpose()).transpose();
        else
            W = -Eigen::PartialPivLU<MatrixXd>(QZZ.transpose()).solve(QNZ.transpose()).transpose();
        // Q_ZN is sparse: Z is left by a single phase change of one machine. Each column of Qc
        // takes its terms in the order of i.
        for (int j = 0; j < nN; j++)
            for (int i = 0; i < nZ; i++)
                if (QZN(i, j) != 0)
                    cz.Qc.col(j) += QZN(i, j) * W.col(i);
    }
    cz.w1 = nZ > 0 ? VectorXd(W * VectorXd::Ones(nZ)) : VectorXd(VectorXd::Zero(nN));

    // The interior ODE f' = f M, M = Qc D^-1, over the states N.
    cz.dN.resize(nN);
    for (int i = 0; i < nN; i++)
        cz.dN(i) = pc.drift[Nst[i]];
    cz.M = cz.Qc * cz.dN.cwiseInverse().asDiagonal();
}

// -B = L U (packed in the result, L with a unit diagonal) for B a sub-generator whose rows
// leave its states at the rates exit: the Schur complements keep their rows' exits as sums, and
// each pivot is its row's exit plus its off-diagonal rates.
static MatrixXd gthfactor(const MatrixXd &B, VectorXd exit) {
    const int n = int(B.rows());
    MatrixXd M = -B;
    for (int k = 0; k < n; k++) {
        double p = exit(k);
        for (int j = k + 1; j < n; j++)
            p -= M(k, j);
        M(k, k) = p;
        for (int i = k + 1; i < n; i++) {
            const double l = M(i, k) / p; // <= 0
            M(i, k) = l;
            if (l == 0)
                continue;
            for (int j = k + 1; j < n; j++)
                if (j != i)
                    M(i, j) -= l * M(k, j);
            exit(i) -= l * exit(k);
        }
    }
    return M;
}

// x with B x = c, from gthfactor(B).
static MatrixXd gthsolve(const MatrixXd &LU, const MatrixXd &C) {
    MatrixXd x = -C;
    LU.triangularView<Eigen::UnitLower>().solveInPlace(x);
    LU.triangularView<Eigen::Upper>().solveInPlace(x);
    return x;
}

// x with x B = y (B^T x = y), from gthfactor(B).
static VectorXd gthsolvetransposed(const MatrixXd &LU, const VectorXd &y) {
    VectorXd x = -y;
    LU.transpose().triangularView<Eigen::Lower>().solveInPlace(x);
    LU.transpose().triangularView<Eigen::UnitUpper>().solveInPlace(x);
    return x;
}

VectorXd Boundaries::mass0(const VectorXd &y) const {
    if (exits)
        return gthsolvetransposed(gth0, y);
    return large ? densesolvetransposed(dlu0, y) : VectorXd(lu0.transpose().solve(y));
}

VectorXd Boundaries::massK(const VectorXd &y) const {
    if (exits)
        return gthsolvetransposed(gthK, y);
    return large ? densesolvetransposed(dluK, y) : VectorXd(luK.transpose().solve(y));
}

void boundaries(const ProductChain &pc, const Censored &cz, bool large, Boundaries &bd,
                bool exits) {
    const int n = pc.n;
    const std::vector<int> &Np = cz.Np, &Nm = cz.Nm, &posN = cz.posN;
    const int nN = int(cz.Nst.size()), np = int(Np.size()), nm = int(Nm.size());
    std::vector<int> &A0 = bd.A0, &AK = bd.AK, &posA0 = bd.posA0, &posAK = bd.posAK;
    A0.clear();
    AK.clear();
    posA0.assign(n, -1);
    posAK.assign(n, -1);
    for (int s = 0; s < n; s++) {
        // Mass at level 0: machine 1 up (running held, or starved with its phase frozen when
        // machine 0 is down). Mass at level K: machine 0 up (held, or blocked and frozen).
        if (pc.up1[s] && pc.drift[s] <= 0) {
            posA0[s] = int(A0.size());
            A0.push_back(s);
        }
        if (pc.up0[s] && pc.drift[s] >= 0) {
            posAK[s] = int(AK.size());
            AK.push_back(s);
        }
    }
    // At level 0 a state with machine 0 down has machine 1 starved and frozen, so only machine
    // 0 moves (and machine 1 by its moves while stopped, if it has them); at level K, with
    // machine 1 down, only machine 1 moves (and machine 0 by its moves while stopped).
    const int n1 = pc.m1.n;
    auto q0part = [&](int s, int t) { return t % n1 == s % n1 ? pc.m0.Q(s / n1, t / n1) : 0.0; };
    auto q1part = [&](int s, int t) { return t / n1 == s / n1 ? pc.m1.Q(s % n1, t % n1) : 0.0; };
    // A chain's own moves while it stands at its bound (MachineChain::Qstopped), if it has any.
    const bool stop0 = pc.m0.Qstopped.size() > 0, stop1 = pc.m1.Qstopped.size() > 0;
    auto q0stop = [&](int s, int t) {
        return t % n1 == s % n1 ? pc.m0.Qstopped(s / n1, t / n1) : 0.0;
    };
    auto q1stop = [&](int s, int t) {
        return t / n1 == s / n1 ? pc.m1.Qstopped(s % n1, t % n1) : 0.0;
    };
    auto at0 = [&](int s, int t) {
        return pc.up0[s] ? pc.Q(s, t) : stop1 ? q0part(s, t) + q1stop(s, t) : q0part(s, t);
    };
    auto atK = [&](int s, int t) {
        return pc.up1[s] ? pc.Q(s, t) : stop0 ? q1part(s, t) + q0stop(s, t) : q1part(s, t);
    };
    const int na0 = int(A0.size()), naK = int(AK.size());
    MatrixXd B0(na0, na0), C0(na0, np + 1), BK(naK, naK), CK(naK, nm + 1);
    for (int i = 0; i < na0; i++) {
        const int s = A0[i];
        for (int j = 0; j < na0; j++)
            B0(i, j) = at0(s, A0[j]);
        for (int j = 0; j < np; j++)
            C0(i, j) = at0(s, Np[j]);
        C0(i, np) = 1;
    }
    for (int i = 0; i < naK; i++) {
        const int s = AK[i];
        for (int j = 0; j < naK; j++)
            BK(i, j) = atK(s, AK[j]);
        for (int j = 0; j < nm; j++)
            CK(i, j) = atK(s, Nm[j]);
        CK(i, nm) = 1;
    }
    bd.large = large;
    bd.exits = exits;
    MatrixXd R0, RK; // [B0^-1 G0(A0, N+) | B0^-1 1], the same at K
    if (exits) {
        // The rates of leaving each bound, summed from the moves to every state outside it.
        VectorXd x0 = VectorXd::Zero(na0), xK = VectorXd::Zero(naK);
        for (int i = 0; i < na0; i++)
            for (int t = 0; t < n; t++)
                if (posA0[t] < 0)
                    x0(i) += at0(A0[i], t);
        for (int i = 0; i < naK; i++)
            for (int t = 0; t < n; t++)
                if (posAK[t] < 0)
                    xK(i) += atK(AK[i], t);
        bd.gth0 = gthfactor(B0, x0);
        bd.gthK = gthfactor(BK, xK);
        R0 = gthsolve(bd.gth0, C0);
        RK = gthsolve(bd.gthK, CK);
    } else if (large) {
        bd.dlu0 = denselu(B0);
        bd.dluK = denselu(BK);
        R0 = densesolve(bd.dlu0, C0);
        RK = densesolve(bd.dluK, CK);
    } else {
        bd.lu0.compute(B0);
        bd.luK.compute(BK);
        R0 = bd.lu0.solve(C0);
        RK = bd.luK.solve(CK);
    }

    // The linear system in the mode coefficients: flux out of level 0 into N+, flux out of
    // level K into N-, and the normalisation.
    const std::vector<double> &drift = pc.drift;
    MatrixXd &T0 = bd.T0, &TK = bd.TK;
    T0 = MatrixXd::Zero(np, nN);
    TK = MatrixXd::Zero(nm, nN);
    bd.c0v = VectorXd::Zero(nN);
    bd.cKv = VectorXd::Zero(nN);
    for (int i = 0; i < np; i++) {
        int s = Np[i];
        T0(i, posN[s]) += drift[s];
        for (int r : Nm)
            T0(i, posN[r]) -= drift[r] * R0(posA0[r], i);
    }
    for (int r : Nm)
        bd.c0v(posN[r]) = drift[r] * R0(posA0[r], np);
    for (int i = 0; i < nm; i++) {
        int s = Nm[i];
        TK(i, posN[s]) += drift[s];
        for (int r : Np)
            TK(i, posN[r]) -= drift[r] * RK(posAK[r], i);
    }
    for (int r : Np)
        bd.cKv(posN[r]) = -drift[r] * RK(posAK[r], nm);
}
