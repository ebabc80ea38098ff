#pragma once
// Exact long-run figures of a two-machine line (N = 1) under the simulator's rules, from the
// parameters in line. Each machine is a Markov chain over the phases of its fitted up and down
// times; the line is a Markov-modulated fluid queue with a finite buffer whose bounds carry the
// simulator's blocking, starving and ageing rules.

#include <string>

#include <Eigen/Dense>

constexpr int EXACT_MAXSTATES = 6400; // product states (phase pairs) accepted by the solver
// Non-zero-drift states up to which the interior basis comes from eigenvectors (the faster for
// exponential and two-phase machines); beyond, from invariant subspaces through the Riccati
// equations, which is faster from about 25 such states on and the more accurate for long fits.
constexpr int EXACT_SPECTRALMAX = 24;
extern int exactspectralmax; // EXACT_SPECTRALMAX unless a test sets it

// The budget of one solve: lines whose estimated cost (exactcost()) is beyond either bound are
// refused before any work, with the estimate in the message.
constexpr double EXACT_MAXSECONDS = 120; // estimated solve time
constexpr double EXACT_MAXBYTES = 4e9;   // estimated memory, bytes

// The rough cost of solving a line of the given number of product states: dense factorings
// and products of states x states matrices, so time grows as states^3 and memory as states^2.
struct ExactCost {
    double seconds;
    double bytes;
};
ExactCost exactcost(int states);

// One machine as a chain over its up phases 0..nup-1 and its down phases nup..n-1. A time of
// length zero (the limit fit) is resolved at once: the failure or repair that draws it goes
// straight on to the next period, and every restart it causes is counted in the rates below.
struct MachineChain {
    int nup = 0;                  // up phases
    int n = 0;                    // up and down phases
    Eigen::MatrixXd Q;            // generator, with the period changes folded in
    Eigen::VectorXd failrate;     // per phase: rate at which an up period ends (0 while down)
    Eigen::VectorXd repairrate;   // per phase: rate at which a down period ends (0 while up)
    Eigen::VectorXd speed;        // per phase: speed while free to run (vmax while up, 0 down)
    double zeroup = 0;            // probability that a new up time is 0
    double zerodown = 0;          // probability that a new down time is 0
    double restartsperfail = 0;   // expected restarts right at a failure (zero repairs)
    double restartsperrepair = 0; // expected restarts at the end of a repair (1 and more)
    // Moves while the machine is stopped at its own bound (machine 0 blocked at K, machine 1
    // starved at 0), where the machine itself is frozen: empty for a real machine. A
    // pseudo-machine of fluidline-approx has them for the buffer on its far side, whose level
    // goes on moving while the machine stands.
    Eigen::MatrixXd Qstopped;
};

// Build machine i's chain from its fitted up and down times. False, with a one-line message
// naming the item at fault, when a time is fixed (sd 0) or needs more than maxphases phases.
bool machinechain(int i, int maxphases, MachineChain &mc, char *msg, int msglen);

// The long-run figures printed by fluidline-exact.
struct ExactFigures {
    double throughput = 0;              // output of machine 1 per unit time
    double meancontent = 0;             // mean buffer content
    double stdvcontent = 0;             // standard deviation of the content
    double meanflowtime = 0;            // mean content / throughput
    double fractionmaxrate[2] = {};     // per machine: fraction of time at speed >= vmax
    double maxrateperiods[2] = {};      // per machine: maximum-rate periods begun per unit time
    double meandurationmaxrate[2] = {}; // per machine: fractionmaxrate / maxrateperiods
    double probempty = 0;               // probability that the buffer is held empty
    double probfull = 0;                // probability that the buffer is held full
    double fractiondown[2] = {};        // per machine: fraction of time under repair
    double fractionblocked0 = 0;        // machine 0 blocked: buffer full, machine 1 down
    double fractionstarved1 = 0;        // machine 1 starved: buffer empty, machine 0 down
    int states = 0;                     // product states of the two machine chains
    int modes = 0;                      // spectral modes of the interior density
};

// The exact figures as every printer and column list gives them, in this order: the figure's
// name, the buffer (1) or machine (0, 1) it is of (EXACT_LINE for a figure of the whole line),
// and where the figure is held. A new figure is a member of ExactFigures and a row here.
constexpr int EXACT_LINE = -1;
struct ExactFigure {
    const char *figure;
    int index;
    double (*value)(const ExactFigures &f);
};
constexpr int EXACT_NFIGURES = 16;
extern const ExactFigure EXACT_FIGURES[EXACT_NFIGURES];

// The one name of a figure, as fluidline-exact prints it and a sweep's column has it after its
// "exact." prefix: "throughput", "meancontent[1]", "fractionmaxrate[0]".
std::string exactname(const ExactFigure &x);

// Solve the line held in line (N must be 1, parameters already checked). False, with a
// one-line message, when the line is outside what the method covers or the numerics fail.
bool exactline(ExactFigures &fig, char *msg, int msglen);

// Whether the last refusal of exactline() came from the numerics rather than from the line.
bool exactnumericfailure();

// The stationary law of a line of two chains over the product states s = a * c1.n + b (a the
// phase of machine 0, b that of machine 1): probability in the interior, its first and second
// moments in the level, point masses at both bounds, the densities at both bounds and the drift.
struct PairSolution {
    Eigen::VectorXd prob, first, mass0, massK, dens0, densK, drift;
    Eigen::VectorXd second;
    // Asked for only (ExactOptions::nearshare): per state, the interior probability within x of
    // level 0 and within x of K, and the densities at x and at K - x (x = nearshare * K).
    Eigen::VectorXd near0, nearK, densx0, densxK;
    // On a buffer too deep for the level to leave the neighbourhood of K, the interior moments
    // of K - x, m = 1 and 2, from which the content's spread is formed; else empty.
    Eigen::VectorXd firstfromK, secondfromK;
};

// The law near the bounds (ExactOptions::nearshare) takes one matrix exponential per side where
// K - x is at most this many times x (or x times K - x), the other level's actions from its
// powers on a vector, rather than one exponential per level; figures equal to rounding.
constexpr int EXACT_NEARPOWERMAX = 16;
extern int exactnearpowermax; // EXACT_NEARPOWERMAX unless a test sets it (0: always two)

// How exactchains() solves. The defaults are fluidline-exact's (the figures it prints are fixed
// to the bit); a caller that solves many blocks in turn (fluidline-approx) may set its own switch
// between the eigenvector basis and the Riccati one, with figures equal to rounding (a line the
// Riccati basis fails on goes back to the eigenvectors where the default switch would have
// taken them). A line very near the balance whose plain doubling does not settle is solved
// through the shifted Riccati pair (riccatibasis()) instead of refused; only such lines take
// that path, so every other line's figures are those of the plain doubling.
struct ExactOptions {
    int spectralmax = -1;   // eigenvectors up to this many non-zero-drift states; -1: the default
    bool shiftretry = true; // the shifted pair when the plain doubling does not settle
    // The zero-drift states censored by substitution in the order of their moves (censor()'s
    // byorder) instead of one dense factorisation: figures equal to rounding.
    bool censorbyorder = false;
    // Above 0 (and below 1): the law near both bounds as well (PairSolution's near0 .. densxK),
    // within nearshare * K of each; the interior then always takes the Riccati basis, and a
    // line that falls back to the eigenvectors is solved without them (left empty).
    double nearshare = 0;
    // The Riccati doubling in its lean form: the dual orientation where that factors the smaller
    // side, its first iterate without one factorisation, and its stop at the first step whose
    // next increment, from the quadratic convergence, lies below the rounding level (figures
    // equal to rounding; 3 to 6% fewer steps on fluidline-approx's blocks).
    bool leandoubling = false;
    // A law that fails its checks solved again from a doubling run on until its increments
    // shrink, then with its bounds' masses by the elimination that keeps their exits (lines
    // answered without them keep their figures); off, such a line is refused as it comes.
    bool retries = true;
};
// The options of fluidline-approx's blocks: beyond 8 non-zero-drift states the Riccati basis
// costs fewer instructions there (its blocks of hyperexponential and mixed machines, 24 states:
// about 0.9 against 1.25 billion for a line of 20 buffers); the censoring by substitution takes
// a random line of 20 Erlang machines (blocks of 90 zero-drift states) from 1.56 to 1.34 billion.
constexpr ExactOptions EXACT_BLOCKOPTIONS = {8, true, true, 0, true};

// The general entry point: two machines given as chains whose phases 0..nup-1 are up, each at
// its own speed (machine 0's into the buffer scaled by q0, machine 1's output by q1), with the
// buffer's bounds under the simulator's rules: a machine held by the other keeps ageing, one
// that is up but starved or blocked is frozen, a down phase always moves. fig holds the figures
// as exactline() gives them (the maximum-rate ones taken against each chain's fastest up
// phase); sol, when given, the state-by-state law. False as for exactline().
bool exactchains(const MachineChain &c0, const MachineChain &c1, double q0, double q1, double K,
                 ExactFigures &fig, PairSolution *sol, char *msg, int msglen,
                 const ExactOptions &opt = {});
