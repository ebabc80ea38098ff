#pragma once
// Dense matrix products for the solver of large lines, with every entry summed in the plain
// order (k = 0, 1, ...; a multiplication and an addition per term, never fused), so that the
// figures are the same to the bit whichever of the builds of the kernel runs: SSE2 (every
// x86-64), AVX2 or AVX-512, chosen from what the CPU has when the first line is solved.

#include <Eigen/Dense>
#include <vector>

enum DenseKernel { DENSE_SSE2, DENSE_AVX2, DENSE_AVX512, DENSE_KERNELS };

// The kernel in use: the widest the CPU runs, unless the environment variable EXACT_KERNEL
// (sse2, avx2 or avx512) names one. False, with a one-line message, when EXACT_KERNEL names
// no kernel or one this CPU cannot run.
bool densechoose(char *msg, int msglen);

// Whether this CPU runs kernel k; the kernel that densemul() uses from now on (tests force each).
bool densesupported(DenseKernel k);
void denseforce(DenseKernel k);
DenseKernel densekernel();
const char *densekernelname(DenseKernel k);

// C = A B.
void densemul(Eigen::MatrixXd &C, const Eigen::Ref<const Eigen::MatrixXd> &A,
              const Eigen::Ref<const Eigen::MatrixXd> &B);

// The factors P A = L U of a square matrix with partial pivoting (the first largest entry of
// each column), blocked so that the updates of the trailing rows go through densemul().
// lu holds L below its diagonal (unit diagonal) and U on and above it; row k was swapped with
// row swaps[k] at step k. A zero pivot is left in place; solving with it gives inf or NaN.
// Solves apply the inverses of the diagonal blocks of L and U as products.
struct DenseLU {
    static constexpr int block = 48; // rows and columns of a block
    Eigen::MatrixXd lu;
    std::vector<int> swaps;
    std::vector<Eigen::MatrixXd> linv; // inverses of L's diagonal blocks
    std::vector<Eigen::MatrixXd> uinv; // and of U's
};
DenseLU denselu(const Eigen::Ref<const Eigen::MatrixXd> &A);
// The same into f, whose storage is kept where the sizes allow (A must not be f.lu).
void denselu(DenseLU &f, const Eigen::Ref<const Eigen::MatrixXd> &A);

// A^-1 B from the factors of A, by blocks of rows whose updates go through densemul().
Eigen::MatrixXd densesolve(const DenseLU &f, const Eigen::Ref<const Eigen::MatrixXd> &B);
// The same into X, whose storage is kept where the size allows (B must not overlap X).
void densesolve(Eigen::MatrixXd &X, const DenseLU &f, const Eigen::Ref<const Eigen::MatrixXd> &B);

// A^-T y from the factors of A, for one vector.
Eigen::VectorXd densesolvetransposed(const DenseLU &f, const Eigen::VectorXd &y);

// An estimate (from below, nearly always within a small factor) of the 1-norm of A^-1 from
// the factors of A; inf or NaN when A is singular.
double denseinvnorm1(const DenseLU &f);

// The least-squares solution x of A x = b for A of full column rank (rows >= columns), by
// Householder QR without pivoting, blocked so that the updates go through densemul().
Eigen::VectorXd denselsq(Eigen::MatrixXd A, const Eigen::VectorXd &b);

// C -= A B, each product taken from the entry of C in turn (k = 0, 1, ...). C must not overlap
// A or B.
void densesubmul(Eigen::Ref<Eigen::MatrixXd> C, const Eigen::Ref<const Eigen::MatrixXd> &A,
                 const Eigen::Ref<const Eigen::MatrixXd> &B);

// C = A B into C's own storage, of A's rows and B's columns; C must not overlap A or B.
void densemulto(Eigen::Ref<Eigen::MatrixXd> C, const Eigen::Ref<const Eigen::MatrixXd> &A,
                const Eigen::Ref<const Eigen::MatrixXd> &B);

// A B as a new matrix.
Eigen::MatrixXd densemul(const Eigen::Ref<const Eigen::MatrixXd> &A,
                         const Eigen::Ref<const Eigen::MatrixXd> &B);
