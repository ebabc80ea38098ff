// Time to solve one two-machine line exactly, by the number of phases per machine.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dense.h"
#include "exact.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"

// Both machines with Erlang up and down times of k phases each (exponential for k = 1), so
// that each machine has 2k phases; machine 0 is faster.
static void loadline(int k) {
    double cv2 = 1.0 / k;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "length 1\n"
                  "machine 0 uptimemean 100 uptimesd %.17g uptimem3 0 downtimemean 10 "
                  "downtimesd %.17g downtimem3 0 ratemax 1.2 q 1\n"
                  "machine 1 uptimemean 100 uptimesd %.17g uptimem3 0 downtimemean 10 "
                  "downtimesd %.17g downtimem3 0 ratemax 1 q 1\n"
                  "buffer 1 capacity 20 seed 1 runlength 1000 nrrun 2\n",
                  100 * std::sqrt(cv2), 10 * std::sqrt(cv2), 100 * std::sqrt(cv2),
                  10 * std::sqrt(cv2));
    resetstate();
    char msg[INPUT_MSGLEN];
    if (!readmemory(text, std::strlen(text), msg, sizeof msg) || !checkline(msg, sizeof msg))
        std::fprintf(stderr, "exact_bench: %s\n", msg);
}

// range(1): 1 to force the invariant-subspace basis at every size; 2 for fluidline-approx's
// options (EXACT_BLOCKOPTIONS), the same chains through exactchains().
static void BM_ExactLine(benchmark::State &state) {
    int k = int(state.range(0));
    const int savedmax = exactspectralmax;
    if (state.range(1) == 1)
        exactspectralmax = 0;
    loadline(k);
    ExactFigures fig;
    char msg[512];
    MachineChain c0, c1;
    if (state.range(1) == 2 &&
        (!densechoose(msg, sizeof msg) || !machinechain(0, EXACT_MAXSTATES, c0, msg, sizeof msg) ||
         !machinechain(1, EXACT_MAXSTATES, c1, msg, sizeof msg))) {
        state.SkipWithError(msg);
        return;
    }
    for (auto _ : state) {
        bool ok = state.range(1) == 2 ? exactchains(c0, c1, line.q[0], line.q[1], line.K[1], fig,
                                                    nullptr, msg, sizeof msg, EXACT_BLOCKOPTIONS)
                                      : exactline(fig, msg, sizeof msg);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError(msg);
    }
    exactspectralmax = savedmax;
    state.counters["phases"] = 2 * k;
    state.counters["states"] = fig.states;
}
BENCHMARK(BM_ExactLine)
    ->ArgsProduct({{1, 2, 3, 4, 5, 7, 10, 20, 25}, {0}})
    ->ArgsProduct({{1, 2, 3, 4, 5, 7, 10}, {1}})
    ->ArgsProduct({{3, 5, 10}, {2}})
    ->Unit(benchmark::kMillisecond);

// One product of two n x n matrices by each build of the solver's kernel that the CPU runs
// (0 SSE2, 1 AVX2, 2 AVX-512), and by Eigen's own product (3) for comparison: the sizes of
// fluidline-approx's blocks (27, 54: read in place; 90: packed) and of long fits.
static void BM_DenseMul(benchmark::State &state) {
    const int n = int(state.range(0)), k = int(state.range(1));
    const Eigen::MatrixXd A = Eigen::MatrixXd::Random(n, n), B = Eigen::MatrixXd::Random(n, n);
    Eigen::MatrixXd C(n, n);
    const DenseKernel saved = densekernel();
    if (k < DENSE_KERNELS) {
        if (!densesupported(DenseKernel(k))) {
            state.SkipWithError("kernel not supported by this CPU");
            return;
        }
        denseforce(DenseKernel(k));
    }
    for (auto _ : state) {
        if (k < DENSE_KERNELS)
            densemul(C, A, B);
        else
            C.noalias() = A * B;
        benchmark::DoNotOptimize(C.data());
    }
    denseforce(saved);
    state.counters["GFlop/s"] =
        benchmark::Counter(2.0 * n * n * n, benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1000);
}
BENCHMARK(BM_DenseMul)
    ->ArgsProduct({{27, 54, 90, 400, 800}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
