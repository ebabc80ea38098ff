#pragma once
// The stages of the exact solution of a two-machine line, in the order exactchains() runs them:
// the product chain and its drift, the split of its states by drift and the censoring of the
// zero-drift ones, the linear systems of both bounds, a basis of the interior density (from
// eigenvectors or from the Riccati equations), the state-by-state law, and the figures. Each
// stage fills one struct from the ones before it.

#include <complex>
#include <vector>

#include <Eigen/Dense>

#include "dense.h"
#include "exact.h"

// Both machines' chains side by side, over the product states s = a * m1.n + b (a the phase of
// machine 0, b that of machine 1), with the buffer between them.
struct ProductChain {
    MachineChain m0, m1;
    double q0 = 1, q1 = 1;      // machine 0's yield into the buffer, machine 1's of its output
    double K = 0;               // buffer capacity
    double vmax0 = 0;           // machine 0's fastest up phase
    double vmax1 = 0;           // machine 1's
    int n = 0;                  // product states
    Eigen::MatrixXd Q;          // generator in the interior, where both machines age
    std::vector<double> drift;  // per state: rate of change of the level, q0 v0 - v1
    std::vector<bool> up0, up1; // per state: whether machine 0, machine 1 is up
};

// The product chain of c0 and c1 (each with up and down phases) around a buffer of capacity K;
// a drift within rounding of zero is taken as zero.
void productchain(const MachineChain &c0, const MachineChain &c1, double q0, double q1, double K,
                  ProductChain &pc);

// The product states split by drift, and the interior censored on the non-zero-drift states N:
// a zero-drift state's density is f_Z(x) = f_N(x) W, and f_N' = f_N M.
struct Censored {
    std::vector<int> Nst, Zst; // non-zero-drift and zero-drift states, increasing
    std::vector<int> Np, Nm;   // the rising and the falling ones of N
    std::vector<int> posN;     // per product state: its position in N, or -1
    std::vector<int> iNp, iNm; // positions of Np and Nm within N
    Eigen::MatrixXd W;         // -Q_NZ Q_ZZ^-1 (N x Z)
    Eigen::MatrixXd Qc;        // the censored generator Q_NN + W Q_ZN
    Eigen::VectorXd w1;        // W 1
    Eigen::VectorXd dN;        // drift of each state of N
    Eigen::MatrixXd M;         // Qc D^-1, D = diag(dN)
};

// Fill Nst, Zst, Np, Nm, posN, iNp and iNm of cz from the drift of pc.
void splitstates(const ProductChain &pc, Censored &cz);

// Fill the rest of cz, after splitstates(); large picks the blocked dense kernel's solve, byorder
// a substitution over the zero-drift states in the order of their moves (equal to the dense
// solve's to rounding, and far cheaper where those moves mostly lead one way).
void censor(const ProductChain &pc, bool large, Censored &cz, bool byorder = false);

// The bounds. At level 0 the states A0 (machine 1 up, drift <= 0) carry point masses with
// generator B0 among them; at K the states AK (machine 0 up, drift >= 0) with BK. T0 c = c0v
// and TK c = cKv, with c the interior density at the bound, say that the flux out of level 0
// feeds the rising states and that out of K the falling ones.
struct Boundaries {
    std::vector<int> A0, AK;       // the states of each bound, increasing
    std::vector<int> posA0, posAK; // per product state: its position there, or -1
    bool large = false;            // the factors below from the blocked dense kernel
    Eigen::PartialPivLU<Eigen::MatrixXd> lu0, luK; // B0 and BK, when not large
    DenseLU dlu0, dluK;                            // the same, when large
    Eigen::MatrixXd T0, TK;                        // np x N and nm x N
    Eigen::VectorXd c0v, cKv; // per state of N: the mass terms of the normalisation
    // -B0 = L U and -BK = L U by the elimination that keeps the rates of leaving each bound
    // apart (packed, unit L), when asked for in place of the factors above.
    bool exits = false;
    Eigen::MatrixXd gth0, gthK;

    // The point masses p with p B0 = y, and with p BK = y.
    Eigen::VectorXd mass0(const Eigen::VectorXd &y) const;
    Eigen::VectorXd massK(const Eigen::VectorXd &y) const;
};

// The systems of both bounds of pc, after censor(). With exits, B0 and BK are factored by the
// elimination of Grassmann, Taksar and Heyman: every pivot is the sum of the rates of leaving its
// state (to the interior or to a state eliminated before), never a difference, so that a bound
// left only at a rate many orders below its inner moves (a machine that fails once in 1e15, the
// other held at the bound) keeps its masses to full precision where the pivoted LU loses them.
void boundaries(const ProductChain &pc, const Censored &cz, bool large, Boundaries &bd,
                bool exits = false);

// The stationary law of an irreducible generator Q (pi Q = 0, pi 1 = 1).
Eigen::VectorXd stationary(const Eigen::MatrixXd &Q);

// A basis of the interior density over the states N from the eigenvectors of M: the constant
// mode (the censored chain's stationary law) and one mode per other eigenvalue, the one
// nearest to flat kept apart so that it stays independent of the constant mode as it goes to 0.
struct SpectralBasis {
    int modes = 0;
    Eigen::MatrixXcd Phi0, PhiK; // each mode's values at level 0 and at K, one column per mode
    Eigen::MatrixXcd Int[3];     // each mode's integrals of x^m over 0..K, m = 0, 1, 2
    std::complex<double> zflat;  // the eigenvalue of the mode nearest to flat

    // The row of the integrals of u^T g over 0..K of the modes g.
    Eigen::RowVectorXcd introw(const Eigen::VectorXd &u) const;
    // acc[m]: the integral of x^m times the density of the mode coefficients coef.
    void intcoef(const Eigen::VectorXcd &coef, Eigen::VectorXd acc[3]) const;
};

// The eigenvector basis of cz's interior; false when the eigenvalue solver fails.
bool spectralbasis(const ProductChain &pc, const Censored &cz, SpectralBasis &b);

// exp(Z t) and the actions of its integrals J_m = integral over 0..t of x^m exp(Z x), m = 0, 1,
// 2, on vectors, for a matrix Z whose eigenvalues have real parts <= 0. The eigenvalue lam
// nearest to 0 (0 itself when Z is singular) is split off with its spectral projector
// P = r l^T: exp(Z x) = exp(Y x) + (e^{lam x} - e^{-x/t}) P with Y = Z - (lam + 1/t) P, and Y is
// nonsingular, so that Y J_0(Y) = exp(Y t) - I, Y J_1(Y) = t exp(Y t) - J_0(Y) and
// Y J_2(Y) = t^2 exp(Y t) - 2 J_1(Y). Where Y^-1 is too large for these differences to keep
// their digits (small t, or a second eigenvalue near 0), the integrals come whole from a series.
struct ExpActions {
    Eigen::MatrixXd E; // exp(Z t)
    double t = 0;
    bool bysolves = false;     // the integrals from Y^-1, else the matrices J below
    DenseLU luY;               // Y
    Eigen::VectorXd r, l;      // P = r l^T
    std::complex<double> w[3]; // integrals of x^m (e^{lam x} - e^{-x/t}) over 0..t
    Eigen::MatrixXd EY;        // exp(Y t) = E - (e^{lam t} - e^{-1}) P
    Eigen::MatrixXd J[3];

    // What another t of the same Z takes over (the constructor from a sibling): the factors of Z
    // and the estimate of |Z^-1|, the eigenvalue nearest to 0 when it was sought (eig 1; 2 when
    // the inverse iteration did not settle), and the steps of the last squarings or doublings:
    // scaled and squarings are those of the Pade form (partE[i] = exp(Z t 2^-(i+1))), or h and
    // doublings those of the series (partE and partJ the same at t 2^-(i+1)).
    struct Steps {
        bool prepared = false;
        DenseLU luZ;
        double invZ = 0, nz = 0;
        int eig = 0;
        Eigen::VectorXd r, l;
        double lam = 0;
        Eigen::MatrixXd scaled;
        int squarings = -1;
        double h = 0;
        int doublings = -1;
        std::vector<Eigen::MatrixXd> partE, partJ[3];
    };
    Steps steps;

    ExpActions() = default;
    ExpActions(const Eigen::MatrixXd &Z, double tt);
    // The same for t = tt from sibling, built from the same Z at another t: the factors of Z and
    // its eigenvalue nearest to 0 are sibling's. Where t is sibling's over 2, 4, 8 or 16 and the
    // Pade form's argument scales to the same matrix (or the series starts from the same step),
    // exp(Z t) (and the series' integrals) are sibling's steps on the way: the same bits as a
    // construction of its own. (A level that is a multiple of another takes the powers of its
    // exponential on a vector instead, where it is used: the law near the bounds.)
    ExpActions(const Eigen::MatrixXd &Z, double tt, const ExpActions &sibling);
    // J_0 v.
    Eigen::VectorXd right0(const Eigen::VectorXd &v) const;
    // u^T J_m for m = 0, 1, 2, as columns.
    void left(const Eigen::VectorXd &u, Eigen::VectorXd out[3]) const;

  private:
    // The whole construction; from (null for none) the sibling's steps.
    void build(const Eigen::MatrixXd &Z, const Steps *from);
};

// A basis from the invariant subspaces of the interior, without eigenvectors. In flux
// coordinates h = f |D| the modes that decay away from level 0 are the rows of
// exp(U x) [I Psi] and those that decay away from level K the rows of exp(V (x - K)) [Xi I],
// with Psi, Xi the minimal solutions of the fluid queue's pair of Riccati equations,
// U = C+^-1 T++ + Psi C-^-1 T-+ and V = -C-^-1 T-- - Xi C+^-1 T+-. As densities over N,
// La M = U La and Lb M = V Lb.
struct RiccatiBasis {
    int modes = 0;
    int np = 0, nm = 0;
    double K = 0;
    Eigen::MatrixXd Psi, Xi;    // np x nm and nm x np
    Eigen::MatrixXd U, V;       // np x np and nm x nm
    Eigen::MatrixXd La, Lb;     // the rows [I Psi] and [Xi I] as densities over N
    Eigen::MatrixXd Phi0, PhiK; // as in SpectralBasis
    ExpActions xu, xv;          // exp(U x) over 0..K, and exp(-V u) with u = K - x
    // A line balanced to the last bit may give U or V an exactly zero eigenvalue: its mode is
    // then the constant one on both sides, and the linear mode g(x) = lin0 + x linslope
    // (linslope the censored chain's law, lin0 M = linslope) takes the place of column linear.
    int linear = -1;
    Eigen::VectorXd lin0, linslope;

    Eigen::RowVectorXd introw(const Eigen::VectorXd &u) const;
    void intcoef(const Eigen::VectorXd &coef, Eigen::VectorXd acc[3]) const;
    // acc[m]: the integral of (K - x)^m times the density of coefficients coef whose modes
    // referenced at 0 are all zero, from those at K alone (no multiples of K formed).
    void intcoeffromK(const Eigen::VectorXd &coef, Eigen::VectorXd acc[3]) const;
};

// Which side of the interior holds the level when the buffer is too deep for the other to be
// reached: 0 when every mode referenced at 0 has decayed by K below 1e-28 of its value at 0
// and a mode referenced at K has not decayed at all (the constant mode of a line whose level
// sinks, kept there by rounding only), so that the modes referenced at K are nil but for
// rounding; 1 for the mirror case; -1 for every other line.
int heldside(const RiccatiBasis &b);

// The invariant-subspace basis of cz's interior; false when the Riccati equations do not
// settle. With shiftretry, a line near the balance whose plain doubling does not settle (its
// increments stall at the rounding level over the relative mean drift, then grow) is solved by
// the shifted pair of the balanced case instead, accurate to about that drift (below 1e-6).
// With lean the doubling takes its form equal to rounding (ExactOptions::leandoubling); with
// patient it runs on until its increments have begun to shrink (for a retry after a basis whose
// law failed its checks: a chain whose rates span many orders).
bool riccatibasis(const ProductChain &pc, const Censored &cz, RiccatiBasis &b,
                  bool shiftretry = false, bool lean = false, bool patient = false);

// Put the linear mode in place of one of b's modes when U or V is exactly singular, for a
// second solve; false when neither is, and b is left as it was.
bool linearmode(const Censored &cz, RiccatiBasis &b);

// The state-by-state law from a basis: the mode coefficients from both bounds' conditions and
// the normalisation, then densities, masses and moments over every product state. False, with a
// one-line message, when the system is too ill-conditioned for the law to be trusted.
bool interiorlaw(const ProductChain &pc, const Censored &cz, const Boundaries &bd,
                 const SpectralBasis &b, PairSolution &law, char *msg, int msglen);
// With nearshare > 0 the Riccati one fills the law near both bounds too (PairSolution).
bool interiorlaw(const ProductChain &pc, const Censored &cz, const Boundaries &bd,
                 const RiccatiBasis &b, PairSolution &law, char *msg, int msglen,
                 double nearshare = 0);

// The long-run figures of pc from its law (fig.states and fig.modes are left alone).
void exactfigures(const ProductChain &pc, const PairSolution &law, ExactFigures &fig);

// Whether fig, the figures of law, lie where such figures must but for rounding: the mean
// content in 0..K, its variance not negative, the probabilities and fractions in 0..1. False,
// with a line naming the buffer, for a law whose level moments or masses have lost their digits.
bool soundfigures(const ProductChain &pc, const PairSolution &law, const ExactFigures &fig,
                  char *msg, int msglen);
