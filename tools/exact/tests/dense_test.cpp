// The builds of the matrix product kernel against the plain triple loop, to the bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "dense.h"

using Eigen::MatrixXd;

// Entries of many magnitudes and both signs, so that any other order of the sums would show.
static MatrixXd randommatrix(int rows, int cols, std::mt19937_64 &g) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> e(-30, 30);
    MatrixXd a(rows, cols);
    for (int j = 0; j < cols; j++)
        for (int i = 0; i < rows; i++)
            a(i, j) = std::ldexp(u(g), e(g));
    return a;
}

static MatrixXd plainmul(const MatrixXd &A, const MatrixXd &B) {
    MatrixXd C(A.rows(), B.cols());
    for (int i = 0; i < A.rows(); i++)
        for (int j = 0; j < B.cols(); j++) {
            double s = 0;
            for (int k = 0; k < A.cols(); k++)
                s += A(i, k) * B(k, j);
            C(i, j) = s;
        }
    return C;
}

static bool samebits(const MatrixXd &a, const MatrixXd &b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

struct KernelGuard {
    DenseKernel saved = densekernel();
    ~KernelGuard() { denseforce(saved); }
};

// Shapes around the register tiles (4 to 24 rows, 4 to 8 columns) and the depth of a block of
// k (256): one entry, thin, edge tiles in both directions, several blocks of k; small operands
// (up to 96 x 96 doubles in all) are read in place, larger ones packed, and both sides of that
// bound have edges of every kind.
TEST(DenseKernel, EveryBuildSumsInThePlainOrder) {
    KernelGuard guard;
    std::mt19937_64 g(7);
    const int shapes[][3] = {
        {1, 1, 1},      {1, 7, 300},   {5, 1, 3},     {24, 8, 256}, {25, 9, 257}, {23, 7, 255},
        {100, 60, 600}, {7, 130, 513}, {3, 3, 0},     {61, 37, 1},  {27, 27, 27}, {90, 54, 64},
        {90, 54, 65},   {25, 9, 600},  {97, 13, 100}, {17, 3, 260}, {48, 48, 48}};
    for (const auto &sh : shapes) {
        MatrixXd A = randommatrix(sh[0], sh[2], g), B = randommatrix(sh[2], sh[1], g);
        MatrixXd want = plainmul(A, B);
        // C -= A B: each product taken from c in turn.
        MatrixXd C0 = randommatrix(sh[0], sh[1], g), wantsub = C0;
        for (int i = 0; i < C0.rows(); i++)
            for (int j = 0; j < C0.cols(); j++)
                for (int k = 0; k < A.cols(); k++)
                    wantsub(i, j) -= A(i, k) * B(k, j);
        for (int k = 0; k < DENSE_KERNELS; k++) {
            if (!densesupported(DenseKernel(k)))
                continue;
            denseforce(DenseKernel(k));
            EXPECT_TRUE(samebits(densemul(A, B), want))
                << densekernelname(DenseKernel(k)) << " " << sh[0] << "x" << sh[2] << " by "
                << sh[2] << "x" << sh[1];
            MatrixXd C = C0;
            densesubmul(C, A, B);
            EXPECT_TRUE(samebits(C, wantsub)) << densekernelname(DenseKernel(k)) << " subtracting";
        }
    }
}

// Operands that are blocks of larger matrices (column stride above the rows), a product into
// one of its own operands, and the signs of zero, infinities and NaN where the plain loop has
// them.
TEST(DenseKernel, BlocksAliasesAndSpecialValues) {
    KernelGuard guard;
    std::mt19937_64 g(11);
    MatrixXd big = randommatrix(70, 90, g);
    MatrixXd A = big.block(3, 5, 41, 30), B = big.block(10, 40, 30, 13);
    MatrixXd F = randommatrix(40, 40, g);
    MatrixXd S = randommatrix(9, 300, g), T = randommatrix(300, 11, g);
    S.row(2).setConstant(-0.0);
    S(4, 17) = INFINITY;
    T(100, 3) = NAN;
    T.col(5).setZero();
    for (int k = 0; k < DENSE_KERNELS; k++) {
        if (!densesupported(DenseKernel(k)))
            continue;
        denseforce(DenseKernel(k));
        const char *name = densekernelname(DenseKernel(k));
        EXPECT_TRUE(
            samebits(densemul(big.block(3, 5, 41, 30), big.block(10, 40, 30, 13)), plainmul(A, B)))
            << name;
        MatrixXd G = F;
        densemul(G, G, F);
        EXPECT_TRUE(samebits(G, plainmul(F, F))) << name;
        MatrixXd got = densemul(S, T), want = plainmul(S, T);
        for (int j = 0; j < got.cols(); j++)
            for (int i = 0; i < got.rows(); i++) {
                if (std::isnan(want(i, j)))
                    EXPECT_TRUE(std::isnan(got(i, j))) << name << " " << i << "," << j;
                else
                    EXPECT_TRUE(std::memcmp(&got(i, j), &want(i, j), sizeof(double)) == 0)
                        << name << " " << i << "," << j << ": " << got(i, j) << " against "
                        << want(i, j);
            }
    }
}

// A setting of EXACT_KERNEL that names no kernel is refused with the variable named.
TEST(DenseKernel, EnvironmentChoice) {
    KernelGuard guard;
    const char *old = std::getenv("EXACT_KERNEL");
    std::string saved = old ? old : "";
    char msg[200] = "";
    setenv("EXACT_KERNEL", "avx1024", 1);
    EXPECT_FALSE(densechoose(msg, sizeof msg));
    EXPECT_NE(std::string(msg).find("EXACT_KERNEL"), std::string::npos) << msg;
    setenv("EXACT_KERNEL", "sse2", 1);
    EXPECT_TRUE(densechoose(msg, sizeof msg));
    EXPECT_EQ(densekernel(), DENSE_SSE2);
    if (old)
        setenv("EXACT_KERNEL", saved.c_str(), 1);
    else
        unsetenv("EXACT_KERNEL");
}

// The blocked factorisation solves as Eigen's does, to rounding, for sizes around its blocks
// (48 rows in the substitutions, 64 columns in the factorisation), with pivots that must be
// sought (a zero diagonal); every build of the kernel gives the same bits.
TEST(DenseKernel, BlockedFactorsSolve) {
    KernelGuard guard;
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 47, 48, 49, 64, 65, 130, 300}) {
        MatrixXd A(n, n), B(n, 7);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                A(i, j) = i == j && j % 3 == 1 ? 0.0 : u(g);
        for (int j = 0; j < 7; j++)
            for (int i = 0; i < n; i++)
                B(i, j) = u(g);
        MatrixXd first;
        for (int k = 0; k < DENSE_KERNELS; k++) {
            if (!densesupported(DenseKernel(k)))
                continue;
            denseforce(DenseKernel(k));
            SCOPED_TRACE(std::string(densekernelname(DenseKernel(k))) + " n " + std::to_string(n));
            const DenseLU f = denselu(A);
            MatrixXd X = densesolve(f, B);
            MatrixXd want = A.partialPivLu().solve(B);
            EXPECT_LT((X - want).cwiseAbs().maxCoeff(), 1e-11 * want.cwiseAbs().maxCoeff());
            const double an = A.cwiseAbs().rowwise().sum().maxCoeff();
            EXPECT_LT((A * X - B).cwiseAbs().maxCoeff(), 1e-14 * n * an * X.cwiseAbs().maxCoeff());
            Eigen::VectorXd y = B.col(0), p = densesolvetransposed(f, y);
            Eigen::VectorXd pw = A.transpose().partialPivLu().solve(y);
            EXPECT_LT((p - pw).cwiseAbs().maxCoeff(), 1e-11 * pw.cwiseAbs().maxCoeff());
            if (first.size() == 0)
                first = X;
            else
                EXPECT_TRUE(samebits(X, first));
        }
    }
}

// A singular matrix leaves a zero pivot: the solution is not finite, and nothing fails.
TEST(DenseKernel, SingularFactorsGiveNonFiniteSolutions) {
    MatrixXd A = MatrixXd::Ones(70, 70);
    MatrixXd X = densesolve(denselu(A), MatrixXd::Ones(70, 2));
    EXPECT_FALSE(X.allFinite());
}

// Least squares by the blocked QR: a consistent system of one row more than columns (as the
// boundary system is) solved exactly, an inconsistent one as Eigen's pivoted QR solves it; the
// same bits from every build.
TEST(DenseKernel, BlockedQRLeastSquares) {
    KernelGuard guard;
    std::mt19937_64 g(3);
    for (int n : {1, 5, 48, 49, 97, 250}) {
        MatrixXd A = randommatrix(n + 1, n, g);
        for (int j = 0; j < n; j++)
            A.col(j) /= A.col(j).norm();
        Eigen::VectorXd x0 = randommatrix(n, 1, g).col(0), b = A * x0;
        Eigen::VectorXd noisy = b + randommatrix(n + 1, 1, g).col(0);
        Eigen::VectorXd first;
        for (int k = 0; k < DENSE_KERNELS; k++) {
            if (!densesupported(DenseKernel(k)))
                continue;
            denseforce(DenseKernel(k));
            SCOPED_TRACE(std::string(densekernelname(DenseKernel(k))) + " n " + std::to_string(n));
            Eigen::VectorXd x = denselsq(A, b);
            EXPECT_LT((A * x - b).norm(), 1e-12 * b.norm());
            Eigen::VectorXd ls = denselsq(A, noisy);
            Eigen::VectorXd want = A.colPivHouseholderQr().solve(noisy);
            EXPECT_LT((ls - want).norm(), 1e-9 * want.norm());
            if (first.size() == 0)
                first = ls;
            else
                EXPECT_EQ(std::memcmp(ls.data(), first.data(), sizeof(double) * n), 0);
        }
    }
}

// The estimate of |A^-1|_1 is a lower bound, and close: within a factor 3 on random matrices
// and on ill-conditioned ones (a graded diagonal, a nearly dependent column).
TEST(DenseKernel, InverseNormEstimate) {
    std::mt19937_64 g(9);
    for (int n : {1, 3, 60, 200}) {
        for (int kind = 0; kind < 3; kind++) {
            MatrixXd A = randommatrix(n, n, g);
            if (kind == 1)
                for (int i = 0; i < n; i++)
                    A.col(i) *= std::ldexp(1.0, -i % 40);
            if (kind == 2 && n > 1)
                A.col(n - 1) = A.col(0) + 1e-9 * A.col(n - 1);
            const double exact = A.inverse().cwiseAbs().colwise().sum().maxCoeff();
            const double est = denseinvnorm1(denselu(A));
            SCOPED_TRACE("n " + std::to_string(n) + " kind " + std::to_string(kind));
            EXPECT_LE(est, exact * (1 + 1e-5)); // both to the rounding of ill-conditioned solves
            EXPECT_GE(est, exact / 3);
        }
    }
}
