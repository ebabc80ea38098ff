#include "dense.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The builds of the kernel (densekernel.inc).
void densekernel_sse2(long m, long n, long k, const double *A, long lda, const double *B, long ldb,
                      double *C, long ldc, bool sub, double *work);
void densekernel_avx2(long m, long n, long k, const double *A, long lda, const double *B, long ldb,
                      double *C, long ldc, bool sub, double *work);
void densekernel_avx512(long m, long n, long k, const double *A, long lda, const double *B,
                        long ldb, double *C, long ldc, bool sub, double *work);
long densework_sse2();
long densework_avx2();
long densework_avx512();
void densepanel_sse2(long n, long j0, long j1, double *a, int *swaps);
void densepanel_avx2(long n, long j0, long j1, double *a, int *swaps);
void densepanel_avx512(long n, long j0, long j1, double *a, int *swaps);
void densetriinv_sse2(long b, const double *T, long ldt, bool upper, double *X);
void densetriinv_avx2(long b, const double *T, long ldt, bool upper, double *X);
void densetriinv_avx512(long b, const double *T, long ldt, bool upper, double *X);
void denseqrpanel_sse2(long rows, long cols, double *P, long ldp, double *tau, double *w);
void denseqrpanel_avx2(long rows, long cols, double *P, long ldp, double *tau, double *w);
void denseqrpanel_avx512(long rows, long cols, double *P, long ldp, double *tau, double *w);

namespace {

using KernelFn = void (*)(long, long, long, const double *, long, const double *, long, double *,
                          long, bool, double *);

struct KernelBuild {
    const char *name;
    KernelFn run;
    long (*work)();
    void (*panel)(long, long, long, double *, int *);
    void (*triinv)(long, const double *, long, bool, double *);
    void (*qrpanel)(long, long, double *, long, double *, double *);
};

const KernelBuild builds[DENSE_KERNELS] = {
    {"sse2", densekernel_sse2, densework_sse2, densepanel_sse2, densetriinv_sse2,
     denseqrpanel_sse2},
    {"avx2", densekernel_avx2, densework_avx2, densepanel_avx2, densetriinv_avx2,
     denseqrpanel_avx2},
    {"avx512", densekernel_avx512, densework_avx512, densepanel_avx512, densetriinv_avx512,
     denseqrpanel_avx512},
};

DenseKernel current = DENSE_SSE2;
bool chosen = false;

} // namespace

bool densesupported(DenseKernel k) {
    switch (k) {
    case DENSE_SSE2:
        return true;
    case DENSE_AVX2:
        return __builtin_cpu_supports("avx2");
    case DENSE_AVX512:
        return __builtin_cpu_supports("avx512f");
    default:
        return false;
    }
}

void denseforce(DenseKernel k) {
    current = k;
    chosen = true;
}

DenseKernel densekernel() { return current; }

const char *densekernelname(DenseKernel k) { return builds[k].name; }

bool densechoose(char *msg, int msglen) {
    const char *e = std::getenv("EXACT_KERNEL");
    if (e == nullptr || *e == '\0') {
        if (!chosen)
            current = densesupported(DENSE_AVX512) ? DENSE_AVX512
                      : densesupported(DENSE_AVX2) ? DENSE_AVX2
                                                   : DENSE_SSE2;
        chosen = true;
        return true;
    }
    for (int k = 0; k < DENSE_KERNELS; k++)
        if (std::strcmp(e, builds[k].name) == 0) {
            if (!densesupported(DenseKernel(k))) {
                std::snprintf(msg, msglen,
                              "EXACT_KERNEL: this CPU cannot run the %s kernel; give sse2, avx2 "
                              "or avx512 as the CPU has them, or leave it unset",
                              e);
                return false;
            }
            denseforce(DenseKernel(k));
            return true;
        }
    std::snprintf(msg, msglen,
                  "EXACT_KERNEL: \"%s\" is no kernel; give sse2, avx2 or avx512, or leave it unset",
                  e);
    return false;
}

// The build in use: the widest the CPU runs unless chosen otherwise (densechoose()).
static const KernelBuild &build() {
    if (!chosen) {
        char msg[200];
        if (!densechoose(msg, sizeof msg))
            current = DENSE_SSE2; // the front refuses such a setting before any product
    }
    return builds[current];
}

// The kernel on raw operands: C = A B, or C -= A B with sub.
static void runkernel(long m, long n, long k, const double *A, long lda, const double *B, long ldb,
                      double *C, long ldc, bool sub) {
    const KernelBuild &b = build();
    if (m == 0 || n == 0)
        return;
    // The packing buffers, kept between products and aligned for the widest vectors.
    static thread_local std::vector<double> work;
    const size_t need = size_t(b.work()) + 8;
    if (work.size() < need)
        work.resize(need);
    double *w = work.data();
    while ((reinterpret_cast<uintptr_t>(w) & 63) != 0)
        w++;
    b.run(m, n, k, A, lda, B, ldb, C, ldc, sub, w);
}

void densemul(Eigen::MatrixXd &C, const Eigen::Ref<const Eigen::MatrixXd> &A,
              const Eigen::Ref<const Eigen::MatrixXd> &B) {
    if (C.size() > 0 && (C.data() == A.data() || C.data() == B.data())) {
        Eigen::MatrixXd T;
        densemul(T, A, B);
        C.swap(T);
        return;
    }
    C.resize(A.rows(), B.cols());
    runkernel(A.rows(), B.cols(), A.cols(), A.data(), A.outerStride(), B.data(), B.outerStride(),
              C.data(), C.rows(), false);
}

void densesubmul(Eigen::Ref<Eigen::MatrixXd> C, const Eigen::Ref<const Eigen::MatrixXd> &A,
                 const Eigen::Ref<const Eigen::MatrixXd> &B) {
    runkernel(A.rows(), B.cols(), A.cols(), A.data(), A.outerStride(), B.data(), B.outerStride(),
              C.data(), C.outerStride(), true);
}

Eigen::MatrixXd densemul(const Eigen::Ref<const Eigen::MatrixXd> &A,
                         const Eigen::Ref<const Eigen::MatrixXd> &B) {
    Eigen::MatrixXd C;
    densemul(C, A, B);
    return C;
}

void densemulto(Eigen::Ref<Eigen::MatrixXd> C, const Eigen::Ref<const Eigen::MatrixXd> &A,
                const Eigen::Ref<const Eigen::MatrixXd> &B) {
    runkernel(A.rows(), B.cols(), A.cols(), A.data(), A.outerStride(), B.data(), B.outerStride(),
              C.data(), C.outerStride(), false);
}

// A product of rows x cols kept between calls, for the blocks that are overwritten by their own
// product with a triangle's inverse.
static Eigen::Map<Eigen::MatrixXd> scratch(Eigen::Index rows, Eigen::Index cols) {
    static thread_local std::vector<double> buf;
    if (buf.size() < size_t(rows * cols))
        buf.resize(size_t(rows * cols));
    return Eigen::Map<Eigen::MatrixXd>(buf.data(), rows, cols);
}

// The inverse of the unit lower triangle of the square block T, or of its upper triangle, by
// substitution.
static void triangleinverse(Eigen::MatrixXd &X, const Eigen::Ref<const Eigen::MatrixXd> &T,
                            bool upper) {
    const int b = int(T.rows());
    X.setIdentity(b, b);
    build().triinv(b, T.data(), T.outerStride(), upper, X.data());
}

DenseLU denselu(const Eigen::Ref<const Eigen::MatrixXd> &A) {
    DenseLU f;
    denselu(f, A);
    return f;
}

void denselu(DenseLU &f, const Eigen::Ref<const Eigen::MatrixXd> &A) {
    f.lu = A;
    Eigen::MatrixXd &a = f.lu;
    const int n = int(a.rows()), nb = DenseLU::block;
    const int blocks = (n + nb - 1) / nb;
    f.swaps.resize(n);
    f.linv.resize(blocks);
    f.uinv.resize(blocks);
    for (int j0 = 0, b = 0; j0 < n; j0 += nb, b++) {
        const int jb = std::min(nb, n - j0), j1 = j0 + jb;
        // The panel of columns j0..j1, unblocked, its row swaps applied across the whole row.
        build().panel(n, j0, j1, a.data(), f.swaps.data());
        triangleinverse(f.linv[b], a.block(j0, j0, jb, jb), false);
        if (j1 == n)
            break;
        // The rows of U right of the panel, then the trailing block less their product.
        Eigen::Map<Eigen::MatrixXd> t = scratch(jb, n - j1);
        densemulto(t, f.linv[b], a.block(j0, j1, jb, n - j1));
        a.block(j0, j1, jb, n - j1) = t;
        densesubmul(a.bottomRightCorner(n - j1, n - j1), a.block(j1, j0, n - j1, jb),
                    a.block(j0, j1, jb, n - j1));
    }
    for (int j0 = 0, b = 0; j0 < n; j0 += nb, b++)
        triangleinverse(f.uinv[b], a.block(j0, j0, std::min(nb, n - j0), std::min(nb, n - j0)),
                        true);
}

Eigen::MatrixXd densesolve(const DenseLU &f, const Eigen::Ref<const Eigen::MatrixXd> &B) {
    Eigen::MatrixXd X;
    densesolve(X, f, B);
    return X;
}

void densesolve(Eigen::MatrixXd &X, const DenseLU &f, const Eigen::Ref<const Eigen::MatrixXd> &B) {
    const Eigen::MatrixXd &LU = f.lu;
    const int n = int(LU.rows()), nb = DenseLU::block;
    X = B;
    for (int k = 0; k < n; k++)
        if (f.swaps[k] != k)
            X.row(k).swap(X.row(f.swaps[k]));
    // By blocks of rows: a block solved with the inverse of its triangle, then taken from the
    // rows still to solve in one product.
    const Eigen::Index cols = X.cols();
    for (int i0 = 0, b = 0; i0 < n; i0 += nb, b++) {
        const int ib = std::min(nb, n - i0), rest = n - i0 - ib;
        Eigen::Map<Eigen::MatrixXd> t = scratch(ib, cols);
        densemulto(t, f.linv[b], X.middleRows(i0, ib));
        X.middleRows(i0, ib) = t;
        if (rest > 0)
            densesubmul(X.bottomRows(rest), LU.block(i0 + ib, i0, rest, ib), X.middleRows(i0, ib));
    }
    for (int b = (n - 1) / nb; b >= 0; b--) {
        const int i0 = b * nb, ib = std::min(nb, n - i0);
        Eigen::Map<Eigen::MatrixXd> t = scratch(ib, cols);
        densemulto(t, f.uinv[b], X.middleRows(i0, ib));
        X.middleRows(i0, ib) = t;
        if (i0 > 0)
            densesubmul(X.topRows(i0), LU.block(0, i0, i0, ib), X.middleRows(i0, ib));
    }
}

Eigen::VectorXd densesolvetransposed(const DenseLU &f, const Eigen::VectorXd &y) {
    // A^T = U^T L^T P: solve U^T z = y, then L^T w = z, then undo the swaps in reverse.
    const Eigen::MatrixXd &LU = f.lu;
    const int n = int(LU.rows());
    Eigen::VectorXd x = y;
    for (int j = 0; j < n; j++) {
        double s = x(j);
        for (int i = 0; i < j; i++)
            s -= LU(i, j) * x(i);
        x(j) = s / LU(j, j);
    }
    for (int j = n - 1; j >= 0; j--) {
        double s = x(j);
        for (int i = j + 1; i < n; i++)
            s -= LU(i, j) * x(i);
        x(j) = s;
    }
    for (int k = n - 1; k >= 0; k--)
        if (f.swaps[k] != k)
            std::swap(x(k), x(f.swaps[k]));
    return x;
}

// x[i] += y[i] * u for i < len, x and y apart.
static void addscaled(double *__restrict x, const double *__restrict y, double u, int len) {
    for (int i = 0; i < len; i++)
        x[i] += y[i] * u;
}

Eigen::VectorXd denselsq(Eigen::MatrixXd A, const Eigen::VectorXd &b) {
    const int m = int(A.rows()), n = int(A.cols());
    Eigen::VectorXd x = b, tau = Eigen::VectorXd::Zero(n);
    const int nb = 48;
    std::vector<double> P, pw; // the panel by rows, and its work
    for (int j0 = 0; j0 < n; j0 += nb) {
        const int jb = std::min(nb, n - j0), j1 = j0 + jb;
        // The panel: reflectors H_j = I - tau_j v_j v_j^T, v_j = [1; A(j+1.., j)], each applied
        // at once to the panel's later columns, on a copy of the panel by rows.
        const int prow = m - j0;
        P.resize(size_t(prow) * size_t(jb));
        pw.resize(size_t(jb));
        for (int c = 0; c < jb; c++)
            for (int r = 0; r < prow; r++)
                P[size_t(r) * size_t(jb) + size_t(c)] = A(j0 + r, j0 + c);
        build().qrpanel(prow, jb, P.data(), jb, tau.data() + j0, pw.data());
        for (int c = 0; c < jb; c++)
            for (int r = 0; r < prow; r++)
                A(j0 + r, j0 + c) = P[size_t(r) * size_t(jb) + size_t(c)];
        // H_j0 ... H_j1-1 = I - V T V^T with T upper triangular (the compact WY form), applied
        // to the columns right of the panel, if any: A2 -= V (T^T (V^T A2)).
        const int rows = m - j0;
        if (j1 < n) {
            Eigen::MatrixXd V = Eigen::MatrixXd::Zero(rows, jb);
            for (int c = 0; c < jb; c++) {
                V(c, c) = 1;
                for (int i = c + 1; i < rows; i++)
                    V(i, c) = A(j0 + i, j0 + c);
            }
            Eigen::MatrixXd T = Eigen::MatrixXd::Zero(jb, jb);
            std::vector<double> w(static_cast<size_t>(jb)), s(static_cast<size_t>(jb));
            for (int c = 0; c < jb; c++) {
                // T(0:c, c) = -tau_c T(0:c, 0:c) V(:, 0:c)^T v_c: w = V(c.., 0:c)^T v_c a row of
                // V (of the panel by rows) at a time, then T(0:c, 0:c) w a column of T at a
                // time, each sum in the order of its terms.
                std::fill(w.begin(), w.begin() + c, 0.0);
                for (int i = c; i < rows; i++)
                    addscaled(w.data(), &P[size_t(i) * size_t(jb)],
                              i == c ? 1.0 : P[size_t(i) * size_t(jb) + size_t(c)], c);
                std::fill(s.begin(), s.begin() + c, 0.0);
                for (int k = 0; k < c; k++)
                    addscaled(s.data(), &T(0, k), w[size_t(k)], k + 1);
                for (int r = 0; r < c; r++)
                    T(r, c) = -tau(j0 + c) * s[size_t(r)];
                T(c, c) = tau(j0 + c);
            }
            const Eigen::MatrixXd Vt = V.transpose();
            Eigen::MatrixXd W = densemul(Vt, A.block(j0, j1, rows, n - j1));
            const Eigen::MatrixXd TtW = densemul(T.transpose(), W);
            densesubmul(A.block(j0, j1, rows, n - j1), V, TtW);
        }
        // The right-hand side, one reflector at a time.
        for (int c = 0; c < jb; c++) {
            const int j = j0 + c;
            double w = x(j);
            for (int i = j + 1; i < m; i++)
                w += A(i, j) * x(i);
            w *= tau(j);
            x(j) -= w;
            for (int i = j + 1; i < m; i++)
                x(i) -= A(i, j) * w;
        }
    }
    // R x = (Q^T b) over the first n rows.
    for (int j = n - 1; j >= 0; j--) {
        double s = x(j);
        for (int k = j + 1; k < n; k++)
            s -= A(j, k) * x(k);
        x(j) = s / A(j, j);
    }
    return x.head(n);
}

double denseinvnorm1(const DenseLU &f) {
    // Hager's method as refined by Higham (LAPACK's xLACON): a few solves with A and A^T that
    // climb to a column of A^-1 of large 1-norm, and an alternating vector as a second guess.
    const int n = int(f.lu.rows());
    if (n == 0)
        return 0;
    Eigen::VectorXd v = densesolve(f, Eigen::VectorXd::Constant(n, 1.0 / n));
    double est = v.lpNorm<1>();
    if (n > 1 && std::isfinite(est)) {
        int last = -1;
        for (int it = 0; it < 5; it++) {
            Eigen::VectorXd sg(n);
            for (int i = 0; i < n; i++)
                sg(i) = v(i) >= 0 ? 1.0 : -1.0;
            const Eigen::VectorXd z = densesolvetransposed(f, sg);
            int j = 0;
            for (int i = 1; i < n; i++)
                if (std::fabs(z(i)) > std::fabs(z(j)))
                    j = i;
            if (j == last)
                break;
            last = j;
            v = densesolve(f, Eigen::VectorXd::Unit(n, j));
            const double e = v.lpNorm<1>();
            if (!(e > est)) {
                est = std::fmax(est, e);
                break;
            }
            est = e;
        }
        Eigen::VectorXd alt(n);
        for (int i = 0; i < n; i++)
            alt(i) = (i % 2 == 0 ? 1.0 : -1.0) * (1 + double(i) / (n - 1));
        est = std::fmax(est, 2 * densesolve(f, alt).lpNorm<1>() / (3.0 * n));
    }
    return est;
}
