// Time per call of crlog and of the C library's log on the simulator's arguments, drand48
// values. Each iteration takes the next value of a fixed array, so the calls are independent
// (throughput); the Chain benchmarks feed each result into the next argument (latency).

#include "variates/crlog.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

static const std::vector<double> &uniforms() {
    static const std::vector<double> xs = [] {
        std::vector<double> v(1 << 16);
        srand48(12345);
        for (double &x : v)
            x = drand48();
        return v;
    }();
    return xs;
}

template <double (*f)(double)> static void throughput(benchmark::State &state) {
    const std::vector<double> &xs = uniforms();
    std::size_t mask = xs.size() - 1, i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(xs[i]));
        i = (i + 1) & mask;
    }
    state.SetItemsProcessed(state.iterations());
}

// The argument depends on the previous result through y * 0, which is zero for the finite
// results here but which the compiler must still compute, so each call waits for the last.
template <double (*f)(double)> static void chain(benchmark::State &state) {
    const std::vector<double> &xs = uniforms();
    std::size_t mask = xs.size() - 1, i = 0;
    double y = 0;
    for (auto _ : state) {
        y = f(xs[i] + y * 0.0);
        benchmark::DoNotOptimize(y);
        i = (i + 1) & mask;
    }
    state.SetItemsProcessed(state.iterations());
}

static double stdlog(double x) { return std::log(x); }

static void BM_CrLog(benchmark::State &state) { throughput<crlog>(state); }
static void BM_StdLog(benchmark::State &state) { throughput<stdlog>(state); }
static void BM_CrLogChain(benchmark::State &state) { chain<crlog>(state); }
static void BM_StdLogChain(benchmark::State &state) { chain<stdlog>(state); }
BENCHMARK(BM_CrLog);
BENCHMARK(BM_StdLog);
BENCHMARK(BM_CrLogChain);
BENCHMARK(BM_StdLogChain);
