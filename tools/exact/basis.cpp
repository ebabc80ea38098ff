// The bases of the interior density: from the eigenvectors of the censored interior for small
// lines, from the invariant subspaces of the fluid queue's Riccati equations for large ones,
// with the matrix exponentials and integrals that the second needs.

#include "stages.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <unsupported/Eigen/MatrixFunctions>

using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
using cd = std::complex<double>;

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
// the eigenvalues unchanged and makes them better conditioned; returns D. A row or column whose
// sums are not finite is left as it is (scaling it by powers of 2 would never end), and so is
// the whole after BALANCE_MAXPASSES passes: rates that span the whole range of the doubles can
// make the passes trade a factor back and forth.
constexpr int BALANCE_MAXPASSES = 1000;
static VectorXd balance(MatrixXd &A) {
    const int n = int(A.rows());
    VectorXd d = VectorXd::Ones(n);
    bool done = false;
    for (int pass = 0; !done && pass < BALANCE_MAXPASSES; pass++) {
        done = true;
        for (int i = 0; i < n; i++) {
            double c = A.col(i).cwiseAbs().sum() - std::fabs(A(i, i));
            double r = A.row(i).cwiseAbs().sum() - std::fabs(A(i, i));
            if (c == 0 || r == 0 || !std::isfinite(c) || !std::isfinite(r))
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

// The steps of the last squarings or doublings kept for the siblings of an ExpActions: t/2 to
// t/16.
constexpr int EXP_KEPT = 4;

// exp(Z t) and the integrals over 0..t of x^m exp(Z x), m = 0, 1, 2, for a matrix Z whose
// eigenvalues have real parts <= 0 (one of them may be 0): a Taylor series at t / 2^s, where
// the norm of Z t / 2^s is at most 1/4, then s doublings
// J_m(2h) = J_m(h) + exp(Z h) integral of (x + h)^m exp(Z x) over 0..h. With keep, the last
// doublings' steps are kept there; with from (the steps of the same Z at another t), a series of
// the same h whose doublings it has done already is taken from them.
static void expints(const MatrixXd &Z, double t, MatrixXd &E, MatrixXd J[3],
                    ExpActions::Steps *keep = nullptr, const ExpActions::Steps *from = nullptr) {
    const int p = int(Z.rows());
    const double nz = p > 0 ? Z.cwiseAbs().colwise().sum().maxCoeff() : 0;
    int s = 0;
    double h = t;
    while (nz * h > 0.25 && s < 2000) {
        h /= 2;
        s++;
    }
    if (from != nullptr && from->h == h && from->doublings > s &&
        from->doublings - s <= int(from->partJ[0].size())) {
        const size_t i = size_t(from->doublings - s - 1);
        E = from->partE[i];
        for (int m = 0; m < 3; m++)
            J[m] = from->partJ[m][i];
        return;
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
    if (keep != nullptr) {
        const size_t kept = size_t(std::min(s, EXP_KEPT));
        keep->h = h;
        keep->doublings = s;
        keep->partE.resize(kept);
        for (int m = 0; m < 3; m++)
            keep->partJ[m].resize(kept);
    }
    MatrixXd R(p, 4 * p);
    for (int i = 0; i < s; i++) {
        if (keep != nullptr && s - i <= EXP_KEPT) {
            // Over 0..t 2^-(s - i).
            const size_t k = size_t(s - i - 1);
            keep->partE[k] = E;
            for (int m = 0; m < 3; m++)
                keep->partJ[m][k] = J[m];
        }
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
// product through densemul(). With keep, the scaled argument and the last squarings' inputs are
// kept there; with from (the steps of a multiple of A by a power of 2), an argument that scales
// to the same matrix in fewer squarings is taken from its squarings.
static MatrixXd expm(const MatrixXd &A0, ExpActions::Steps *keep = nullptr,
                     const ExpActions::Steps *from = nullptr) {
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
    // The same scaled matrix: the same approximant, and its s squarings are the first of from's.
    if (from != nullptr && from->squarings > s && from->squarings - s <= int(from->partE.size()) &&
        A == from->scaled)
        return from->partE[size_t(from->squarings - s - 1)];
    const MatrixXd I = MatrixXd::Identity(p, p);
    const MatrixXd A2 = densemul(A, A), A4 = densemul(A2, A2), A6 = densemul(A4, A2);
    const MatrixXd U1 = b[13] * A6 + b[11] * A4 + b[9] * A2;
    const MatrixXd U2 = densemul(A6, U1) + b[7] * A6 + b[5] * A4 + b[3] * A2 + b[1] * I;
    const MatrixXd U = densemul(A, U2);
    const MatrixXd V1 = b[12] * A6 + b[10] * A4 + b[8] * A2;
    const MatrixXd V = densemul(A6, V1) + b[6] * A6 + b[4] * A4 + b[2] * A2 + b[0] * I;
    MatrixXd R = densesolve(denselu(V - U), V + U);
    if (keep != nullptr) {
        keep->scaled = A;
        keep->squarings = s;
        keep->partE.resize(size_t(std::min(s, EXP_KEPT)));
    }
    for (int k = 0; k < s; k++) {
        MatrixXd R2 = densemul(R, R);
        if (keep != nullptr && s - k <= EXP_KEPT)
            keep->partE[size_t(s - k - 1)] = std::move(R); // exp(A0 2^-(s - k))
        R = std::move(R2);
    }
    return R;
}

ExpActions::ExpActions(const MatrixXd &Z, double tt) : t(tt) { build(Z, nullptr); }

ExpActions::ExpActions(const MatrixXd &Z, double tt, const ExpActions &sibling) : t(tt) {
    build(Z, sibling.steps.prepared ? &sibling.steps : nullptr);
}

void ExpActions::build(const MatrixXd &Z, const Steps *from) {
    const int p = int(Z.rows());
    Steps *keep = from == nullptr ? &steps : nullptr;
    // exp(Z t): from the sibling's squarings where they give it, else a Pade form of its own.
    auto expzt = [&]() { return expm(Z * t, keep, from); };
    if (p > 0 && t > 0) {
        if (from == nullptr) {
            steps.luZ = denselu(Z);
            steps.nz = Z.cwiseAbs().colwise().sum().maxCoeff();
            steps.invZ = denseinvnorm1(steps.luZ);
        } else {
            steps.luZ = from->luZ;
            steps.nz = from->nz;
            steps.invZ = from->invZ;
            steps.eig = from->eig;
            steps.r = from->r;
            steps.l = from->l;
            steps.lam = from->lam;
        }
        steps.prepared = true;
        const Steps &zs = steps;
        const DenseLU &luZ = zs.luZ;
        const double nz = zs.nz;
        if (zs.invZ <= 100 * t) {
            // Z itself is far enough from singular: P = 0.
            r = l = VectorXd::Zero(p);
            luY = luZ;
            bysolves = true;
            E = expzt();
            EY = E;
            return;
        }
        // Inverse iteration from 1 for the right and the left vectors of the eigenvalue
        // nearest to 0; a singular Z gives them at once. A sibling's are taken as they are.
        int eig = zs.eig;
        double lam = zs.lam;
        if (eig != 0) {
            r = zs.r;
            l = zs.l;
        } else {
            r = VectorXd::Ones(p);
            l = VectorXd::Ones(p);
            double lr = 0, res = INFINITY;
            for (int k = 0; k < 8 && !(res <= 1e-13 * nz); k++) {
                r = densesolve(luZ, r);
                l = densesolvetransposed(luZ, l);
                r /= r.norm();
                l /= l.norm();
                lr = l.dot(r);
                lam = l.dot(Z * r) / lr;
                res = std::fmax((Z * r - lam * r).norm(), (Z.transpose() * l - lam * l).norm());
            }
            eig = 2;
            if (res <= 1e-13 * nz && std::fabs(lr) > 1e-8) {
                l /= lr;
                if (lam > 0)
                    lam = 0;
                eig = 1;
            }
            steps.eig = eig;
            steps.r = r;
            steps.l = l;
            steps.lam = lam;
        }
        if (eig == 1) {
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
                E = expzt();
                EY = E - (std::exp(lam * t) - std::exp(-1.0)) * (r * l.transpose());
                return;
            }
        }
    }
    expints(Z, t, E, J, keep, from);
}

VectorXd ExpActions::right0(const VectorXd &v) const {
    if (!bysolves)
        return J[0] * v;
    return densesolve(luY, EY * v - v) + w[0].real() * l.dot(v) * r;
}

void ExpActions::left(const VectorXd &u, VectorXd out[3]) const {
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

VectorXd stationary(const MatrixXd &Q) {
    const int n = int(Q.rows());
    MatrixXd S = Q.transpose();
    S.row(n - 1).setOnes();
    VectorXd rhs = VectorXd::Zero(n);
    rhs(n - 1) = 1;
    return Eigen::PartialPivLU<MatrixXd>(S).solve(rhs);
}

// The structure-preserving doubling algorithm for X C X - X D - A X + B = 0 and its dual
// Y B Y - Y A - D Y + C = 0 with one Cayley parameter g >= every diagonal entry of A and D (or,
// for the lean form, a smaller g > 0, see LEAN_CAYLEYSHARE):
// H_k -> X and G_k -> Y, with errors of the order of the k-th squares of the Cayley transforms
// (R - g)(R + g)^-1, R = D - C X, and (S - g)(S + g)^-1, S = A - B Y. A simple zero eigenvalue
// of R or S leaves the convergence quadratic; a zero of both (the critical case) makes it linear,
// so the caller shifts it away first. False when the iteration does not settle.
// lean (the equal-to-rounding form for callers that need not keep fluidline-exact's bits): H_0
// from Ag^-1 B V^-1 (= W^-1 B Dg^-1), without a factorisation of Dg^T, and the iteration stopped
// as soon as the next increment, from the quadratic convergence c_{k+1} = c_k^3 / c_{k-1}^2, is
// below the rounding level (the plain rule, c_k^2 / c_{k-1}, takes one more step on a third to a
// half of the solves, whose increment is then below 1e-16).
// patient: settled only once the increments have begun to shrink. Where one rate over its drift
// lies many orders above the rest (g = 2e8 against diagonals of 0.01 to 1 on the lines found),
// the first increments are tiny (2e-9) and grow for some thirty steps before the quadratic
// convergence sets in; the plain rules stop at the first of them, with a basis that has lost its
// constant mode.
static bool doubling(const MatrixXd &A, const MatrixXd &B, const MatrixXd &C, const MatrixXd &D,
                     double g, MatrixXd &X, MatrixXd &Y, bool lean = false, bool patient = false) {
    const int m = int(A.rows()), n = int(D.rows());
    const MatrixXd Im = MatrixXd::Identity(m, m), In = MatrixXd::Identity(n, n);
    const MatrixXd Ag = A + g * Im, Dg = D + g * In;
    const DenseLU luA = denselu(Ag), luD = denselu(Dg);
    const MatrixXd DiC = densesolve(luD, C), AiB = densesolve(luA, B);
    const DenseLU luW = denselu(Ag - densemul(B, DiC)), luV = denselu(Dg - densemul(C, AiB));
    // F = I - 2g W^-1, E = I - 2g V^-1, H = 2g W^-1 B Dg^-1, G = 2g Dg^-1 C W^-1.
    const MatrixXd Wi = densesolve(luW, Im), Vi = densesolve(luV, In);
    MatrixXd F = Im - (2 * g) * Wi, E = In - (2 * g) * Vi;
    MatrixXd H, G = (2 * g) * densemul(DiC, Wi);
    if (lean)
        H = (2 * g) * densemul(AiB, Vi);
    else
        H = (2 * g) * densemul(Wi, densesolve(denselu(Dg.transpose()), B.transpose()).transpose());
    double last = INFINITY;
    // The iterates' matrices, of the same sizes at every step, allocated once.
    DenseLU lgh;
    MatrixXd GH(n, n), EG(n, n + m), S(n, n + m), FH(m, n), dG(n, m), dH(m, n), En(n, n), FF(m, m),
        FHS(m, m);
    // E and F for the next step.
    auto advance = [&]() {
        densemulto(En, E, S.leftCols(n));
        E.swap(En);
        densemulto(FF, F, F);
        densemulto(FHS, FH, S.rightCols(m));
        F = FF + FHS;
    };
    for (int it = 0; it < 100; it++) {
        // (I - H G)^-1 = I + H (I - G H)^-1 G, so one factorisation of the n x n matrix serves
        // both halves: F (I - H G)^-1 F = F F + F H S2 and F (I - H G)^-1 H E = F H S1, with
        // [S1 | S2] = (I - G H)^-1 [E | G F].
        densemulto(GH, G, H);
        GH = In - GH;
        denselu(lgh, GH);
        EG.leftCols(n) = E;
        densemulto(EG.rightCols(m), G, F);
        densesolve(S, lgh, EG);
        densemulto(FH, F, H);
        densemulto(dG, E, S.rightCols(m));
        densemulto(dH, FH, S.leftCols(n));
        G += dG;
        H += dH;
        double change = std::fmax(dG.cwiseAbs().maxCoeff() / (1 + G.cwiseAbs().maxCoeff()),
                                  dH.cwiseAbs().maxCoeff() / (1 + H.cwiseAbs().maxCoeff()));
        if (!std::isfinite(change))
            return false;
        // Settled: the increments have vanished, or the next one, at most this one times the
        // last ratio of two (the convergence is at least linear and speeds up), is below the
        // rounding level, or they have stopped shrinking at the rounding level.
        const double next =
            lean ? change * (change / last) * (change / last) : change * (change / last);
        const bool shrinking = it > 0 && change < last;
        if (patient && !shrinking && change > 0) {
            last = change;
            advance();
            continue;
        }
        if (change <= 1e-15 || (change < 1e-8 && next <= 1e-16) ||
            (change < 1e-11 && change >= last)) {
            X = H;
            Y = G;
            return true;
        }
        last = change;
        // E and F for the next step, not needed after the last.
        advance();
    }
    return false;
}

// The lean doubling's Cayley parameter, as a share of the largest diagonal entry g. The error
// after k steps goes as the 2^k-th power of the Cayley transform's factor on the side without
// the zero eigenvalue, max |s - c| / (s + c) over its eigenvalues s; at c = g the slow modes (decay
// rates s far below g, most of them on these blocks) give 1 - 2 s / g, while a parameter nearer
// to the geometric mean of the slowest and the fastest rate balances the two ends. Below g the
// first iterates E and F are no longer nonnegative (G and H are: W and V stay M-matrices),
// which leaves the solutions equal to rounding here. A quarter took 12 to 20% fewer steps on
// lines of 20 machines of every family (from 1/2 to 1/10 all did better than 1).
constexpr double LEAN_CAYLEYSHARE = 0.25;
// Only on blocks whose diagonal entries span at most this ratio. Below g the iterates cancel:
// on blocks spanning about 1e2 the componentwise residual of the Riccati equations rose from
// 1e-14 to 1e-12 (solutions within 4e-10 of the plain ones), and on lines of rates 1e10 apart
// (the fuzz driver's) the two parameters' solutions differed in their first digits; such
// blocks keep g.
constexpr double LEAN_CAYLEYSPAN = 1e4;

// Entries of X below zero by more than rounding: a doubling that has not found the minimal
// nonnegative solution.
static bool negativebeyondrounding(const MatrixXd &X) {
    return X.size() > 0 && X.minCoeff() < -1e-12 * std::fmax(1, X.cwiseAbs().maxCoeff());
}

// The lean doubling away from the balance: in the orientation that factors the smaller side,
// with the Cayley parameter at LEAN_CAYLEYSHARE of g, and at g itself where that does not
// settle or leaves an entry below zero; patient (a retry of a law that failed its checks) as in
// doubling(), at g alone.
static bool leanpair(const MatrixXd &A, const MatrixXd &B, const MatrixXd &C, const MatrixXd &D,
                     double g, MatrixXd &X, MatrixXd &Y, bool patient) {
    const int m = int(A.rows()), n = int(D.rows());
    auto run = [&](double c) {
        return n > m ? doubling(D, C, B, A, c, Y, X, true, patient)
                     : doubling(A, B, C, D, c, X, Y, true, patient);
    };
    const double low = std::fmin(A.diagonal().minCoeff(), D.diagonal().minCoeff());
    if (!patient && g <= LEAN_CAYLEYSPAN * low && run(LEAN_CAYLEYSHARE * g) &&
        !negativebeyondrounding(X) && !negativebeyondrounding(Y))
        return true;
    return run(g);
}

// The minimal nonnegative solutions X (m x n) of X C X - X D - A X + B = 0 and Y (n x m) of
// Y B Y - Y A - D Y + C = 0, where [D -C; -B A] is a singular irreducible M-matrix whose null
// vector is 1: the Riccati equations of a fluid queue. H = [D -C; B -A] has H 1 = 0, and the
// mean drift decides where its zero eigenvalue goes: to R = D - C X when the level falls (X 1 = 1),
// to S = A - B Y when it rises (Y 1 = 1), to both when it is balanced. In that critical case
// each solution is found on its own from H + g 1 p^T (p^T 1 = 1), which keeps the stochastic
// solution's invariant subspace [I; X] and moves the zero of R to g (Brauer). relbalance is
// |mean drift| over the mean |drift|; p > 0 sums to 1 over the states in the order (D, A).
// lean: doubling()'s lean form, and away from the balance leanpair(): the dual orientation where
// that factors the smaller of the two sides in each step, and the smaller Cayley parameter.
static bool riccatipair(const MatrixXd &A, const MatrixXd &B, const MatrixXd &C, const MatrixXd &D,
                        double relbalance, const VectorXd &p, bool shiftretry, MatrixXd &X,
                        MatrixXd &Y, bool lean, bool patient) {
    const int m = int(A.rows()), n = int(D.rows());
    const double g = std::fmax(A.diagonal().maxCoeff(), D.diagonal().maxCoeff());
    // Away from the balance a plain doubling converges quadratically once the modes nearest to
    // zero have been squared away; close to it the stochastic solutions are within about
    // relbalance of the shifted ones, and the shift is more accurate. Just above 1e-8 the plain
    // increments can stall at about 1e-16 / relbalance and then grow: shiftretry takes the shift
    // there.
    if (relbalance > 1e-8) {
        if (lean ? leanpair(A, B, C, D, g, X, Y, patient)
                 : doubling(A, B, C, D, g, X, Y, false, patient))
            return true;
        if (!shiftretry || relbalance > 1e-6)
            return false;
    }
    const VectorXd pn = p.head(n), pm = p.tail(m);
    MatrixXd Yx, Xy;
    const MatrixXd As = A - g * VectorXd::Ones(m) * pm.transpose(),
                   Bs = B + g * VectorXd::Ones(m) * pn.transpose(),
                   Cs = C - g * VectorXd::Ones(n) * pm.transpose(),
                   Ds = D + g * VectorXd::Ones(n) * pn.transpose();
    if (!doubling(As, Bs, Cs, Ds, g, X, Yx, lean, patient))
        return false;
    // The dual equation is the same problem with the roles of (A, B) and (D, C) exchanged.
    const MatrixXd As2 = A + g * VectorXd::Ones(m) * pm.transpose(),
                   Bs2 = B - g * VectorXd::Ones(m) * pn.transpose(),
                   Cs2 = C + g * VectorXd::Ones(n) * pm.transpose(),
                   Ds2 = D - g * VectorXd::Ones(n) * pn.transpose();
    return doubling(Ds2, Cs2, Bs2, As2, g, Y, Xy, lean, patient);
}

// One basis function g(x) of the interior density over the non-zero-drift states, with its
// values at both bounds and its integrals against 1, x and x^2.
bool spectralbasis(const ProductChain &pc, const Censored &cz, SpectralBasis &b) {
    const int nN = int(cz.Nst.size());
    const double K = pc.K;
    // Stationary vector of the censored chain: the left null vector of M, known exactly.
    MatrixXd S = cz.Qc.transpose();
    S.row(nN - 1).setOnes();
    VectorXd rhs = VectorXd::Zero(nN);
    rhs(nN - 1) = 1;
    VectorXd pic = Eigen::PartialPivLU<MatrixXd>(S).solve(rhs);

    // Deflate it with a reflection H (H e = -+e1): H M^T H = [0 b; 0 A22].
    VectorXd e = pic / pic.norm();
    VectorXd v = e;
    v(0) += e(0) >= 0 ? 1 : -1;
    double vv = v.squaredNorm();
    MatrixXd A = cz.M.transpose();
    MatrixXd A1 = A - (2 / vv) * v * (v.transpose() * A);
    MatrixXd B = A1 - (2 / vv) * (A1 * v) * v.transpose();
    VectorXd ehat = -(2 / vv) * v(0) * v;
    ehat(0) += 1; // H e1, a multiple of the stationary vector
    VectorXd bvec = B.row(0).tail(nN - 1).transpose();
    MatrixXd A22 = B.bottomRightCorner(nN - 1, nN - 1);
    VectorXd bal = balance(A22);
    Eigen::EigenSolver<MatrixXd> es(A22);
    if (es.info() != Eigen::Success)
        return false;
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
    // The modes' values at 0 and K and their integrals, a column each.
    b.Phi0.resize(nN, nmodes);
    b.PhiK.resize(nN, nmodes);
    for (int p = 0; p < 3; p++)
        b.Int[p].resize(nN, nmodes);
    VectorXcd eh = ehat.cast<cd>();
    b.Phi0.col(0) = eh;
    b.PhiK.col(0) = eh;
    for (int p = 0; p < 3; p++)
        b.Int[p].col(0) = eh * (std::pow(K, p + 1) / (p + 1));
    VectorXcd y0(nN), psi(nN), u(nN);
    for (int k = 0; k < nN - 1; k++) {
        y0(0) = 0;
        y0.tail(nN - 1) = Y.col(k);
        psi = y0 - (2 / vv) * v.cast<cd>() * (v.cast<cd>().transpose() * y0)(0);
        cd gamma = (bvec.cast<cd>().transpose() * Y.col(k))(0);
        cd z = zs(k);
        auto at0 = b.Phi0.col(k + 1), atK = b.PhiK.col(k + 1);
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
                at0 = psi;
                atK = psi * ezk + gamma * ek * eh;
            } else {
                // Referenced at K: g(x) e^{-zK} = psi e^{z(x-K)} + gamma (e^{z(x-K)} -
                // e^{-zK})/z.
                intsK(z, K, I);
                cd emk = std::exp(-z * K);
                for (int p = 0; p < 3; p++)
                    F[p] = (I[p] - emk * std::pow(K, p + 1) / double(p + 1)) / z;
                at0 = psi * emk;
                atK = psi + gamma * ((1.0 - emk) / z) * eh;
            }
            for (int p = 0; p < 3; p++)
                b.Int[p].col(k + 1) = psi * I[p] + gamma * F[p] * eh;
        } else {
            // An eigenvector u of M for z: decays away from 0 (Re z < 0) or from K.
            u = psi + (gamma / z) * eh;
            u /= u.norm();
            cd I[3];
            if (z.real() <= 0) {
                ints0(z, K, I);
                at0 = u;
                atK = u * std::exp(z * K);
            } else {
                intsK(z, K, I);
                at0 = u * std::exp(-z * K);
                atK = u;
            }
            for (int p = 0; p < 3; p++)
                b.Int[p].col(k + 1) = u * I[p];
        }
    }
    b.modes = nmodes;
    b.zflat = zs(kflat);
    return true;
}

Eigen::RowVectorXcd SpectralBasis::introw(const VectorXd &u) const {
    return u.cast<cd>().transpose() * Int[0];
}

void SpectralBasis::intcoef(const VectorXcd &coef, VectorXd acc[3]) const {
    for (int p = 0; p < 3; p++)
        acc[p] = (Int[p] * coef).real();
}

bool riccatibasis(const ProductChain &pc, const Censored &cz, RiccatiBasis &b, bool shiftretry,
                  bool lean, bool patient) {
    const MachineChain &c0 = pc.m0, &c1 = pc.m1;
    const std::vector<int> &Np = cz.Np, &Nm = cz.Nm, &iNp = cz.iNp, &iNm = cz.iNm;
    const int nN = int(cz.Nst.size()), np = int(Np.size()), nm = int(Nm.size());
    const double K = pc.K;
    const MatrixXd &Qc = cz.Qc;
    const std::vector<int> &ip = iNp, &im = iNm;
    VectorXd cp(np), cm(nm);
    for (int i = 0; i < np; i++)
        cp(i) = cz.dN(ip[i]);
    for (int j = 0; j < nm; j++)
        cm(j) = -cz.dN(im[j]);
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
    MatrixXd &Psi = b.Psi, &Xi = b.Xi;
    if (!riccatipair(A, B, C, Dm, std::fabs(drift) / absdrift, pw, shiftretry, Psi, Xi, lean,
                     patient))
        return false;
    b.U = densemul(Psi, C) - A;
    b.V = Dm - densemul(Xi, B);
    // The rows [I Psi] and [Xi I] as densities over the states N.
    MatrixXd &La = b.La, &Lb = b.Lb;
    La = MatrixXd::Zero(np, nN);
    Lb = MatrixXd::Zero(nm, nN);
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
    b.xu = ExpActions(b.U, K);
    b.xv = ExpActions(-b.V, K);
    const ExpActions &xu = b.xu, &xv = b.xv;
    MatrixXd &Phi0 = b.Phi0, &PhiK = b.PhiK;
    Phi0.resize(nN, nN);
    PhiK.resize(nN, nN);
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
    b.np = np;
    b.nm = nm;
    b.K = K;
    b.modes = nN;
    return true;
}

bool linearmode(const Censored &cz, RiccatiBasis &b) {
    const int nN = b.np + b.nm;
    const bool singU = !std::isfinite(denseinvnorm1(denselu(b.U)));
    const bool singV = !singU && !std::isfinite(denseinvnorm1(denselu(b.V)));
    if (!singU && !singV)
        return false;
    // The mode to replace: the side's unit row with the largest share of the left null vector,
    // so that the rows left with the constant mode of the other side still span the side.
    const MatrixXd &Z = singU ? b.U : b.V;
    Eigen::JacobiSVD<MatrixXd> svd(Z.transpose(), Eigen::ComputeFullU);
    const VectorXd l = svd.matrixU().col(Z.rows() - 1);
    int j0 = 0;
    for (int j = 1; j < int(l.size()); j++)
        if (std::fabs(l(j)) > std::fabs(l(j0)))
            j0 = j;
    b.linear = singU ? j0 : b.np + j0;
    // lin0 Qc = linslope D, with lin0 1 = 0: solvable since the mean drift linslope D 1 is 0.
    b.linslope = stationary(cz.Qc);
    MatrixXd S = cz.Qc.transpose();
    S.row(nN - 1).setOnes();
    VectorXd rhs = cz.dN.cwiseProduct(b.linslope);
    rhs(nN - 1) = 0;
    b.lin0 = Eigen::PartialPivLU<MatrixXd>(S).solve(rhs);
    b.Phi0.col(b.linear) = b.lin0;
    b.PhiK.col(b.linear) = b.lin0 + b.K * b.linslope;
    return true;
}

Eigen::RowVectorXd RiccatiBasis::introw(const VectorXd &u) const {
    Eigen::RowVectorXd row(np + nm);
    row.head(np) = xu.right0(La * u).transpose();
    row.tail(nm) = xv.right0(Lb * u).transpose();
    if (linear >= 0)
        row(linear) = u.dot(lin0) * K + u.dot(linslope) * (K * K / 2);
    return row;
}

// The modes referenced at K are integrated from u = K - x: with J_m those of exp(-V u), the
// integrals of x^m are J_0, K J_0 - J_1 and K^2 J_0 - 2 K J_1 + J_2.
void RiccatiBasis::intcoef(const VectorXd &coef, VectorXd acc[3]) const {
    VectorXd a[3], b[3];
    if (linear < 0) {
        xu.left(coef.head(np), a);
        xv.left(coef.tail(nm), b);
    } else {
        VectorXd c = coef;
        c(linear) = 0;
        xu.left(c.head(np), a);
        xv.left(c.tail(nm), b);
    }
    const VectorXd bk[3] = {b[0], K * b[0] - b[1], (K * K) * b[0] - (2 * K) * b[1] + b[2]};
    for (int p = 0; p < 3; p++)
        acc[p] = La.transpose() * a[p] + Lb.transpose() * bk[p];
    if (linear >= 0)
        for (int p = 0; p < 3; p++)
            acc[p] += coef(linear) * (std::pow(K, p + 1) / (p + 1) * lin0 +
                                      std::pow(K, p + 2) / (p + 2) * linslope);
}

void RiccatiBasis::intcoeffromK(const VectorXd &coef, VectorXd acc[3]) const {
    VectorXd b[3];
    xv.left(coef.tail(nm), b);
    for (int p = 0; p < 3; p++)
        acc[p] = Lb.transpose() * b[p];
}

int heldside(const RiccatiBasis &b) {
    if (b.linear >= 0 || b.np == 0 || b.nm == 0)
        return -1;
    const double eu = b.xu.E.cwiseAbs().colwise().sum().maxCoeff();
    const double ev = b.xv.E.cwiseAbs().colwise().sum().maxCoeff();
    if (eu <= 1e-28 && ev >= 0.5)
        return 0;
    if (ev <= 1e-28 && eu >= 0.5)
        return 1;
    return -1;
}
