// Checks of the exact solver's stages one at a time against what each must satisfy on its own:
// the product chain's mean drift, the censored chain's law, each basis against the interior
// equation, and the whole solution of identical exponential machines against its closed form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unsupported/Eigen/MatrixFunctions>

#include "exact.h"
#include "model/linestate.h"
#include "stages.h"
#include "support/linetest.h"
#include "testlines.h"

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Lines of every fit family and every sign of the mean drift, q != 1 among them.
struct StageCase {
    const char *what;
    Mach m0, m1;
    double K;
};
static const StageCase stagecases[] = {
    {"exponential, balanced", expmach(10, 2, 1, 1), expmach(10, 2, 1, 1), 3},
    {"Erlang into hyperexponential", {20, 10, 0, 4, 2, 0, 1.2, 1}, {15, 30, 0, 3, 5, 0, 1, 1}, 5},
    {"three-moment fit, machine 0 slower",
     {12, 20, 2 * limitm3(12, 20), 2, 1, 0, 1, 0.95},
     expmach(8, 1, 1.1, 1),
     2},
    {"zero-phase limit fit", {10, 25, limitm3(10, 25), 2, 1.5, 0, 1.3, 1}, expmach(6, 1, 1, 1), 1},
};

// Read text into line; "" when read and checked, else the message.
static std::string load(const std::string &text) {
    resetstate();
    return acceptstext(text);
}

// The chains and the product chain of a case, read as fluidline-exact reads the line.
static void chainsof(const StageCase &c, ProductChain &pc) {
    ASSERT_EQ(load(describe(c.m0, c.m1, c.K)), "");
    char msg[512] = "";
    MachineChain c0, c1;
    ASSERT_TRUE(machinechain(0, EXACT_MAXSTATES, c0, msg, sizeof msg)) << msg;
    ASSERT_TRUE(machinechain(1, EXACT_MAXSTATES, c1, msg, sizeof msg)) << msg;
    productchain(c0, c1, line.q[0], line.q[1], line.K[1], pc);
}

// The mean drift under the product chain's law is the difference of the machines' mean rates:
// q0 times machine 0's mean speed less machine 1's, each under its own chain's law.
TEST(ExactStages, ProductChainDriftIsTheMeanRateDifference) {
    for (const StageCase &c : stagecases) {
        SCOPED_TRACE(c.what);
        ProductChain pc;
        chainsof(c, pc);
        ASSERT_EQ(pc.n, pc.m0.n * pc.m1.n);
        const VectorXd pi = stationary(pc.Q);
        const VectorXd pi0 = stationary(pc.m0.Q), pi1 = stationary(pc.m1.Q);
        double drift = 0;
        for (int s = 0; s < pc.n; s++)
            drift += pi(s) * pc.drift[s];
        const double rate0 = pc.q0 * pi0.dot(pc.m0.speed), rate1 = pi1.dot(pc.m1.speed);
        EXPECT_NEAR(drift, rate0 - rate1, 1e-12 * (rate0 + rate1));
        // The product of the machines' laws is the product chain's law.
        for (int s = 0; s < pc.n; s++)
            EXPECT_NEAR(pi(s), pi0(s / pc.m1.n) * pi1(s % pc.m1.n), 1e-13);
    }
}

// Censoring the zero-drift states leaves a generator whose law is the original's restricted to
// the non-zero-drift states and renormalised, by every solver of the censoring; the substitution
// in the order of the moves gives the dense factorisation's W to rounding (the zero-phase limit
// fit's restarts make its down phases lead back to one another, a group solved together).
TEST(ExactStages, CensoredLawIsTheRestrictedLaw) {
    for (const StageCase &c : stagecases)
        for (int how : {0, 1, 2}) {
            const bool large = how == 1, byorder = how == 2;
            SCOPED_TRACE(std::string(c.what) + (byorder ? ", by order"
                                                : large ? ", dense kernel"
                                                        : ", Eigen"));
            ProductChain pc;
            chainsof(c, pc);
            Censored cz;
            splitstates(pc, cz);
            ASSERT_FALSE(cz.Zst.empty()); // both machines down is always a zero-drift state
            ASSERT_EQ(cz.Np.size() + cz.Nm.size(), cz.Nst.size());
            censor(pc, large, cz, byorder);
            if (byorder) {
                Censored dense = cz;
                censor(pc, false, dense);
                EXPECT_LE((cz.W - dense.W).cwiseAbs().maxCoeff(),
                          1e-13 * dense.W.cwiseAbs().maxCoeff());
                EXPECT_GE(cz.W.minCoeff(), 0);
            }
            const int nN = int(cz.Nst.size());
            EXPECT_LT((cz.Qc * VectorXd::Ones(nN)).cwiseAbs().maxCoeff(), 1e-12);
            const VectorXd pi = stationary(pc.Q), pic = stationary(cz.Qc);
            double inN = 0;
            for (int s : cz.Nst)
                inN += pi(s);
            for (int i = 0; i < nN; i++)
                EXPECT_NEAR(pic(i), pi(cz.Nst[i]) / inN, 1e-12);
        }
}

// The bounds' factors by the elimination that keeps their exits give what the pivoted LU gives
// on every case (the normalisation's mass terms, a mass solve, the flux rows); on a line of a
// machine that fails once in 1e15 beside one held at K by the other's speed, whose bound K is
// left at about 1e-15 of its inner rates, the whole solve keeps its total with the exits where
// the pivoted LU lost 9e-4 of it (and refused the line).
TEST(ExactStages, BoundsByTheirExitsAgree) {
    for (const StageCase &c : stagecases)
        for (const bool large : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (large ? ", dense kernel" : ", Eigen"));
            ProductChain pc;
            chainsof(c, pc);
            Censored cz;
            splitstates(pc, cz);
            censor(pc, large, cz);
            Boundaries lu, ex;
            boundaries(pc, cz, large, lu);
            boundaries(pc, cz, large, ex, true);
            auto near = [](const VectorXd &a, const VectorXd &b) {
                EXPECT_LE((a - b).cwiseAbs().maxCoeff(), 1e-12 * (1 + b.cwiseAbs().maxCoeff()));
            };
            near(ex.c0v, lu.c0v);
            near(ex.cKv, lu.cKv);
            near(ex.T0.reshaped(), lu.T0.reshaped());
            near(ex.TK.reshaped(), lu.TK.reshaped());
            const VectorXd y0 = VectorXd::LinSpaced(int(lu.A0.size()), 1, 2);
            const VectorXd yK = VectorXd::LinSpaced(int(lu.AK.size()), 2, 1);
            near(ex.mass0(y0), lu.mass0(y0));
            near(ex.massK(yK), lu.massK(yK));
        }
    const Mach never = {1e15, 1e16, 1.6831650000000003e+49, 1.69, 3.39, 218.5, 1.6, 1};
    const Mach held = {23.7, 35.6, 211439, 1.22, 0.5, 2.5, 1.5, 1};
    ASSERT_EQ(load(describe(never, held, 1000)), "");
    char msg[512] = "";
    ExactFigures fig;
    ASSERT_TRUE(exactline(fig, msg, sizeof msg)) << msg;
    const double e1 = held.um / (held.um + held.dm);
    EXPECT_NEAR(fig.throughput, held.vmax * e1, 1e-12);
    EXPECT_NEAR(fig.probfull + fig.probempty, 1, 1e-10);
}

// Every mode g of a basis solves the interior equation g' = g M, so its values at the bounds
// are related by g(K) = g(0) exp(M K); and the Riccati basis's rows satisfy La M = U La and
// Lb M = V Lb, from the plain doubling and from its lean form alike.
TEST(ExactStages, BasisSolvesTheInteriorEquation) {
    for (const StageCase &c : stagecases) {
        SCOPED_TRACE(c.what);
        ProductChain pc;
        chainsof(c, pc);
        Censored cz;
        splitstates(pc, cz);
        censor(pc, false, cz);
        const MatrixXd E = (cz.M * pc.K).exp();
        auto expect = [&](const auto &Phi0, const auto &PhiK) {
            ASSERT_EQ(Phi0.cols(), Phi0.rows());
            for (int k = 0; k < Phi0.cols(); k++) {
                const auto g0 = Phi0.col(k), gK = PhiK.col(k);
                const double scale = g0.norm() * E.norm() + gK.norm();
                EXPECT_LT((E.transpose().cast<typename decltype(g0)::Scalar>() * g0 - gK).norm(),
                          1e-10 * scale)
                    << "mode " << k;
            }
        };
        SpectralBasis sb;
        ASSERT_TRUE(spectralbasis(pc, cz, sb));
        expect(sb.Phi0, sb.PhiK);
        RiccatiBasis plain;
        for (bool lean : {false, true}) {
            SCOPED_TRACE(lean ? "lean doubling" : "plain doubling");
            RiccatiBasis rb;
            ASSERT_TRUE(riccatibasis(pc, cz, rb, true, lean));
            expect(rb.Phi0, rb.PhiK);
            EXPECT_LE((rb.La * cz.M - rb.U * rb.La).norm(), 1e-10 * (rb.La * cz.M).norm());
            EXPECT_LE((rb.Lb * cz.M - rb.V * rb.Lb).norm(), 1e-10 * (rb.Lb * cz.M).norm());
            // The minimal solutions are nonnegative.
            EXPECT_GE(rb.Psi.minCoeff(), -1e-14);
            EXPECT_GE(rb.Xi.minCoeff(), -1e-14);
            if (!lean) {
                plain = rb;
                continue;
            }
            // The lean form (its own orientation, Cayley parameter and stop) finds the same
            // minimal solutions to rounding.
            EXPECT_LE((rb.Psi - plain.Psi).cwiseAbs().maxCoeff(),
                      1e-13 * std::fmax(1, plain.Psi.cwiseAbs().maxCoeff()));
            EXPECT_LE((rb.Xi - plain.Xi).cwiseAbs().maxCoeff(),
                      1e-13 * std::fmax(1, plain.Xi.cwiseAbs().maxCoeff()));
        }
    }
}

// Two identical exponential machines (failure rate p, repair rate r, speed mu, q = 1): the
// interior densities are constant, f10 = f01 = a, f11 = a r/p and f00 = a p/r, with masses
// a mu/p with both up and 2 a mu/r with the other machine down at each bound, and
// 1/a = K (2 + r/p + p/r) + 2 mu (1/p + 2/r).
TEST(ExactStages, IdenticalExponentialMachinesMatchTheClosedForm) {
    struct Case {
        double p, r, mu, K;
    };
    static const Case cases[] = {
        {0.1, 0.5, 1, 3}, {0.1, 0.5, 1, 0.01}, {0.02, 1, 2.5, 40}, {1, 0.25, 0.5, 2}};
    if (const char *e = std::getenv("EXACT_SPECTRALMAX"))
        exactspectralmax = std::atoi(e);
    for (const Case &c : cases) {
        SCOPED_TRACE("p " + std::to_string(c.p) + " r " + std::to_string(c.r) + " K " +
                     std::to_string(c.K));
        const Mach m = expmach(1 / c.p, 1 / c.r, c.mu, 1);
        ASSERT_EQ(load(describe(m, m, c.K)), "");
        char msg[512] = "";
        ExactFigures fig;
        ASSERT_TRUE(exactline(fig, msg, sizeof msg)) << msg;
        const double p = c.p, r = c.r, mu = c.mu, K = c.K;
        const double a = 1 / (K * (2 + r / p + p / r) + 2 * mu * (1 / p + 2 / r));
        const double th = mu * a * (K * (1 + r / p) + 2 * mu / p);
        const double tol = 1e-10;
        EXPECT_NEAR(fig.throughput, th, tol * th);
        EXPECT_NEAR(fig.meancontent, K / 2, tol * K);
        EXPECT_NEAR(fig.probempty, a * mu * (1 / p + 2 / r), tol);
        EXPECT_NEAR(fig.probfull, fig.probempty, tol);
        EXPECT_NEAR(fig.fractionstarved1, 2 * a * mu / r, tol);
        EXPECT_NEAR(fig.fractionblocked0, 2 * a * mu / r, tol);
        EXPECT_NEAR(fig.fractiondown[0], a * (K * (1 + p / r) + 2 * mu / r), tol);
        EXPECT_NEAR(fig.fractiondown[1], fig.fractiondown[0], tol);
    }
}

// ExpActions built from a sibling of the same Z at another t: at t / 8 the same bits as one
// built alone (its factors shared, its exponential the sibling's squarings or doublings on the
// way), at 7 t / 8 from the one at t / 8 (its factors shared only) equal to one alone. On the
// three ways an ExpActions takes: Z far from singular, one eigenvalue at 0 split off, and two
// (decoupled generators), whose integrals come from the series.
TEST(ExactStages, ExpActionsFromASibling) {
    auto generator = [](int n, double rate, unsigned seed) {
        std::srand(seed);
        MatrixXd Q = MatrixXd::Zero(n, n);
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++)
                if (j != i)
                    Q(i, j) = rate * (0.1 + double(std::rand() % 1000) / 1000);
            Q(i, i) = -Q.row(i).sum();
        }
        return Q;
    };
    MatrixXd sub = generator(7, 30, 1);
    sub.diagonal() -= VectorXd::Constant(7, 5.0);
    MatrixXd two = MatrixXd::Zero(8, 8);
    two.topLeftCorner(4, 4) = generator(4, 40, 3);
    two.bottomRightCorner(4, 4) = generator(4, 60, 4);
    struct {
        const char *what;
        MatrixXd Z;
        bool bysolves;
    } const cases[] = {
        {"far from singular", sub, true},
        {"one eigenvalue at 0", generator(6, 25, 2), true},
        {"two eigenvalues at 0", two, false},
    };
    const double K = 1.7, x = 0.125 * K, y = K - x;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ExpActions base(c.Z, K), alone(c.Z, x), sib(c.Z, x, base);
        EXPECT_EQ(alone.bysolves, c.bysolves);
        EXPECT_EQ(sib.bysolves, c.bysolves);
        ASSERT_EQ(alone.E.size(), sib.E.size());
        EXPECT_EQ(std::memcmp(alone.E.data(), sib.E.data(), sizeof(double) * alone.E.size()), 0);
        const VectorXd u = VectorXd::LinSpaced(c.Z.rows(), 1, 2);
        VectorXd la[3], ls[3];
        alone.left(u, la);
        sib.left(u, ls);
        for (int m = 0; m < 3; m++)
            EXPECT_EQ(std::memcmp(la[m].data(), ls[m].data(), sizeof(double) * la[m].size()), 0);
        const ExpActions far(c.Z, y), pow(c.Z, y, sib);
        EXPECT_EQ(pow.bysolves, far.bysolves);
        EXPECT_LT((pow.E - far.E).cwiseAbs().maxCoeff(), 1e-12);
        const VectorXd want = (c.Z * y).exp() * VectorXd::Ones(c.Z.rows());
        EXPECT_LT((pow.E.rowwise().sum() - want).cwiseAbs().maxCoeff(), 1e-12);
        VectorXd lf[3], lp[3];
        far.left(u, lf);
        pow.left(u, lp);
        for (int m = 0; m < 3; m++)
            EXPECT_LT((lp[m] - lf[m]).cwiseAbs().maxCoeff(), 1e-12 * lf[m].cwiseAbs().maxCoeff());
        EXPECT_LT((pow.right0(u) - far.right0(u)).cwiseAbs().maxCoeff(),
                  1e-12 * far.right0(u).cwiseAbs().maxCoeff());
    }
}
