#pragma once
// Long-run figures of a line of any length by decomposition: one two-machine block per buffer,
// solved exactly by exactchains(), whose upstream pseudo-machine stands for everything before
// the buffer and whose downstream pseudo-machine for everything after it. A pseudo-machine is
// its real machine's chain of up and down phases, widened by the states in which the real
// machine is held to a slower neighbour (up at a reduced speed, still ageing), or for a machine
// of one up phase waits at its bound as fast as its neighbour, or for a machine not held whenever
// it runs whose stops are variable runs at full speed near or far from the bound its stops come at
// (APPROX_NEAR), and by a remote
// down mode (starved for the upstream one, blocked for the downstream one) during which the
// real machine's phase is frozen. The blocks' parameters are taken from their neighbours and
// iterated by forward and backward sweeps until they settle.

#include <string>
#include <vector>

// Phases per fitted time of a real machine beyond which its fit is widened (lines of three or
// more machines only), and phases of a remote down mode.
constexpr int APPROX_MAXPHASES = 3;
constexpr int APPROX_REMOTEPHASES = 2;
constexpr int APPROX_MAXSWEEPS = 300;
// A machine whose speed at its bound comes within APPROX_DRIFTBAND (of its neighbour's speed)
// below the neighbour's leaves the bound so slowly that it is nearly held there: its view is a
// blend of the two, weighted by a smooth step of the drift, so that it moves continuously where
// the drift changes sign.
constexpr double APPROX_DRIFTBAND = 1e-2;
// The sweeps have settled when no block's flow moved by more than APPROX_SETTLED of itself and
// no mean content by more than APPROX_SETTLEDCONTENT of its capacity in the last one. Long lines
// settle linearly (a factor of about 0.95 a sweep on 99 machines), so the figures are then
// within about 20 times these of their limit, far inside the approximation's own error.
constexpr double APPROX_SETTLED = 1e-6;
constexpr double APPROX_SETTLEDCONTENT = 1e-4;
// A block whose two views have moved by at most APPROX_RESOLVE (of the scale of each of their
// rates, speeds and moments) since it was last solved keeps its solution: its flow would move by
// about as little, far below APPROX_SETTLED, so the sweeps still settle only when no block would
// move. On long lines whose last sweeps are driven by a few buffers, the far blocks rest so.
constexpr double APPROX_RESOLVE = 1e-7;
// Sweeps of a line of exponential machines of the same means that start the sweeps of a line
// whose machines have more phases: at most APPROX_CHEAPSWEEPS, until no block's flow moves by
// more than APPROX_CHEAPSETTLED of itself.
constexpr int APPROX_CHEAPSWEEPS = 15;
constexpr double APPROX_CHEAPSETTLED = 1e-4;
// On lines without held states each sweep starts from the Anderson mixing of the views of the
// last APPROX_MIXING sweeps, whose logarithms move by less than APPROX_MIXSTEP from the last
// ones (else the plain ones are taken); the sweeps settle only on a sweep begun from plain views.
// On lines with held states the mixing waits until no view has changed its kind (held or not,
// split or not) for APPROX_HELDMIXAFTER sweeps: held states come and go early on, and a mixing
// that followed them led a line elsewhere; once they stay, such a line settles linearly (a
// factor of about 0.94 a sweep on 99 machines of unequal rates) and the mixing pays. The sweeps
// that wait so with the same kinds fill the mixing's history, so that its first step is taken
// from them all rather than from one difference.
constexpr int APPROX_MIXING = 5;
constexpr double APPROX_MIXSTEP = 0.5;
constexpr int APPROX_HELDMIXAFTER = 4;
// Sweeps that settle shrink their largest change of flow every sweep or nearly; when it has not
// reached a new low in APPROX_STALLSWEEPS sweeps they are going round (a pseudo-machine whose
// held states come and go from one sweep to the next): every view is then held in the kind it
// has (never held, held at times, always held), and if they go round still they are stopped,
// unsettled.
constexpr int APPROX_STALLSWEEPS = 20;
// Mean contents come from the settled blocks corrected towards conservation of flow: each
// pseudo-machine's rates out of full speed (to held and to stopped) scaled, sweep by sweep, by
// the ratio of its block's flow to the flow its neighbouring block delivers, until every such ratio
// is within APPROX_CONSERVED of 1 and the contents have settled (at most APPROX_CORRECTIONS sweeps,
// fewer when the worst ratio has not halved in APPROX_STALLSWEEPS; when they do not settle the
// uncorrected contents are printed). The throughput, the fractions and the residual stay those of
// the uncorrected blocks: the correction drives the blocks into agreement, so the residual would no
// longer say how far they disagree, and it brought the throughput no nearer the simulation.
// A correction that ends (stuck, out of sweeps, or at a block it cannot solve) with some ratio
// still further than APPROX_CONSERVED from 1 flags the line: its figures come from blocks for
// which the decomposition's own equations, conservation of flow, were not brought to hold.
constexpr double APPROX_CONSERVED = 1e-3;
// On a line with machines whose full speed is split by the level the correction's ratios are
// taken to this power (over-relaxed: it took 2-3 of the 4-9 correction sweeps off the bench's
// lines of variable machines). Other lines take them as they are.
constexpr double APPROX_SPLITRELAX = 2.0;
constexpr int APPROX_CORRECTIONS = 60;
// The correction is mixed over its last APPROX_MIXING sweeps (ApproxShortcuts::correctionmixing);
// a mixed sweep whose worst ratio grew to more than APPROX_CORRECTIONMISS times the last one's
// hands its plain end to the next sweep (a mixed sweep that does not shrink the worst ratio is
// common on the way and is kept: falling back at any growth took 4% more correction sweeps on
// the tables' random lines).
constexpr double APPROX_CORRECTIONMISS = 1.5;
// The mixing's combination is the one whose residual is least with the factors' part (the
// ratios) weighted APPROX_CORRECTIONWEIGHT times the views': on the tables' random lines the
// correction took 1492 sweeps unweighted, 1404 at 5 and 1382 at 10, while weights of 30 and
// more (or the ratios alone) let one line's views wander, a content 0.03 of its capacity off
// the plain correction's.
constexpr double APPROX_CORRECTIONWEIGHT = 5;
// For the contents, a machine held below its speed at times is released from held the moment it
// stands at its block's bound (blocked upstream of the buffer, starved downstream of it): the
// buffer behind it starts to fill or drain then. The release is taken as a rate of
// APPROX_RELEASE over the mean length of a stop from its held side: at once, in effect (on a
// 10-machine exponential line 10 and 100 gave contents within 0.3% of the capacities).
constexpr double APPROX_RELEASE = 100;
// The release is taken in at most APPROX_RELEASESWEEPS sweeps after the correction of the
// contents has settled without it (the flows' correction going on), ending after
// APPROX_RELEASEMINSWEEPS or more once the flows are conserved and the contents settled again:
// each sweep takes about two thirds off the contents' remaining way (examples/cascade.txt), and
// settling to APPROX_SETTLEDCONTENT took 10 sweeps more there instead of 2. Up to 4 instead of
// exactly 2 took the tables' random lines with every content within 10% of capacity from 117
// to 118 (tuning set) and 114 to 117 (evaluation set), 8 to 9% more sweeps in all.
constexpr int APPROX_RELEASESWEEPS = 4;
constexpr int APPROX_RELEASEMINSWEEPS = 2;
// A machine not held whenever it runs whose stops are variable (their coefficient of variation
// at least APPROX_NEARCV) has its full speed split by the level of the buffer on the side the
// stops come from: within APPROX_NEAR of the capacity from the bound ("near") or further
// ("far"); a machine held at times keeps its held class at the bound as it is. Right after a
// stop or a release the level is at the bound, so the next stop comes sooner than on average:
// the stops (and the moves to held) begin from near only, and the crossings of the level
// between the two come from the neighbouring block's law. Both set on the tuning lines of
// docs/approx.md.
constexpr double APPROX_NEAR = 0.125;
constexpr double APPROX_NEARCV = 1.1;
// How far below APPROX_NEARCV a view split in the sweep before stays split (a share of it).
constexpr double APPROX_NEARHOLD = 0.05;

// Thresholds of the self-check: a line is flagged when the blocks' throughputs, brought to the
// line's output by the yields, differ by more than APPROX_RESIDUALMAX of their mean, or when its
// machines are often starved and blocked at once: overlapsum, the sum over the machines of their
// starved x blocked products, each weighted by how long the stops that starve and block it last
// once begun, above APPROX_OVERLAPSUMMAX. Both are set on random lines (seeds below those of the
// evaluation set) by tools/approx/bench/flagfit.py, which derives them again from the
// harness's outputs: the fewest lines more than 5% off the simulation left unflagged, with at
// most 10% of the lines flagged (docs/approx.md). The throughput printed is the blocks' mean, so a
// spread of 0.1 puts them 5% either side of it; the fit's residual lands just inside that.
constexpr double APPROX_RESIDUALMAX = 0.09;
constexpr double APPROX_OVERLAPSUMMAX = 2.7;

struct ApproxFigures {
    double throughput = 0;               // output of the last machine per unit time
    std::vector<double> meancontent;     // per buffer 1..N (index 0 unused)
    std::vector<double> fractionmaxrate; // per machine 0..N: speed at vmax
    std::vector<double> fractiondown;    // per machine: under repair
    std::vector<double> fractionstarved; // per machine: up, upstream buffer empty, nothing to take
    std::vector<double> fractionblocked; // per machine: up, downstream buffer full, cannot put
    double residual = 0;                 // spread of the blocks' throughputs over their mean
    double overlap = 0;                  // largest starved x blocked product over the machines
    double overlapsum = 0;               // their sum, weighted by the stops' lengths (see above)
    double unconserved = 0;              // the correction's worst ratio off 1 where it gave up
    int sweeps = 0;                      // forward and backward sweeps done
    int solves =
        0; // blocks of the machines' own chains solved (not the cheap start's, not resting)
    int states = 0;                      // largest block's product states
    bool widened = false;                // some machine's fit was widened to APPROX_MAXPHASES
    std::vector<double> blockthroughput; // per buffer 1..N: its block's estimate of the throughput
    std::vector<std::string> flags;      // why the figures cannot be vouched for (empty: sound)
};

// The figures as fluidline-approx prints them, in its order: throughput, meancontent[1] ..
// meancontent[N], per machine 0..N fractionmaxrate, fractiondown, fractionstarved and
// fractionblocked, then the solver's account: residual, overlap, overlapsum, sweeps and flagged
// (1 or 0).
// index is the buffer or machine, -1 for a figure of the whole line.
struct ApproxFigure {
    const char *name;
    int index;
    double value;
    bool account; // the solver's account of the figures, not a figure of the line
};
std::vector<ApproxFigure> approxfigurelist(const ApproxFigures &fig);

// A figure's one name: "throughput", "meancontent[1]".
std::string approxfigurename(const ApproxFigure &f);

// The reasons of a flagged line in one text, "; " between them (empty: not flagged).
std::string approxflagtext(const ApproxFigures &fig);

// Shortcuts of the sweeps, each leaving the figures within the sweeps' settling of those without
// it (the tests compare them): the cheap start (APPROX_CHEAPSWEEPS), the blocks that keep their
// solution while their views rest (APPROX_RESOLVE) and the mixing of the views (APPROX_MIXING),
// on lines with held states too once their views keep their kinds (APPROX_HELDMIXAFTER).
struct ApproxShortcuts {
    bool cheapstart = true;
    bool resting = true;
    bool mixing = true;
    bool heldmixing = true;  // with mixing: also on lines with held states (APPROX_HELDMIXAFTER)
    bool heldhistory = true; // with heldmixing: the sweeps that wait fill the mixing's history
    // Not one of the sweeps' shortcuts but a smaller model: on lines of unequal speeds the
    // stopped phases of a pseudo-machine whose up phases run in series are lumped over them
    // (docs/approx.md); the figures move by the lumping, within about 0.1% of the throughput
    // and 0.005 of a capacity on the random lines of the tables.
    bool lumping = true;
    // The correction of the contents mixed (CorrectionMixing in approx.cpp): its factors and the
    // views it hands on, over its last APPROX_MIXING sweeps; the contents stay within the
    // correction's settling (flows conserved to APPROX_CONSERVED, contents to
    // APPROX_SETTLEDCONTENT of the capacity a sweep).
    bool correctionmixing = true;
};

// Solve the line held in line (parameters already checked). False, with a one-line message,
// only when no figures at all can be given; a line the approximation cannot vouch for returns
// true with its reasons in fig.flags.
bool approxline(ApproxFigures &fig, char *msg, int msglen, const ApproxShortcuts &how = {});
