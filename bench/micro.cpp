// Micro benchmarks of the engine: logarithms of a batch per second on each path, draws per
// second for each fit family, the advance per
// buffer, the event selection, and whole simulations of the benchmark lines in events per
// second (counted by the engine). Run with `make microbench`.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/advance.h"
#include "engine/driver.h"
#include "engine/init.h"
#include "engine/lanes.h"
#include "engine/machevent.h"
#include "model/input.h"
#include "model/linestate.h"
#include "variates/crlog.h"
#include "variates/rng.h"
#include "variates/variates.h"

// crlogn on batches of n drand48 values (16, as an Erlang draw takes them, or 1024), on one
// path: logarithms per second.
static void BM_CrLogBatch(benchmark::State &state, CrLogPath path) {
    int n = static_cast<int>(state.range(0));
    if (!crlogn_usepath(path)) {
        state.SkipWithError("path not available on this CPU");
        return;
    }
    constexpr int count = 1 << 16;
    static double xs[count], ys[count];
    seedrng(12345);
    for (double &x : xs)
        x = uniform();
    int i = 0;
    for (auto _ : state) {
        crlogn(xs + i, ys + i, n);
        benchmark::ClobberMemory();
        i = i + 2 * n <= count ? i + n : 0;
    }
    crlogn_usepath(CrLogPath::automatic);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(BM_CrLogBatch, scalar, CrLogPath::scalar)->Arg(16)->Arg(1024);
BENCHMARK_CAPTURE(BM_CrLogBatch, sse2, CrLogPath::sse2)->Arg(16)->Arg(1024);
BENCHMARK_CAPTURE(BM_CrLogBatch, avx2, CrLogPath::avx2)->Arg(16)->Arg(1024);
BENCHMARK_CAPTURE(BM_CrLogBatch, avx512, CrLogPath::avx512)->Arg(16)->Arg(1024);

// Up times of machine 0 fitted to (mean, sd, m3): draws per second.
static void BM_draw(benchmark::State &state, double mean, double sd, double m3) {
    resetstate();
    line.upmean[0] = mean;
    line.upsd[0] = sd;
    line.upm3[0] = m3;
    seedrng(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(uptime(0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_draw, exponential, 1.0, 1.0, 6.0);
BENCHMARK_CAPTURE(BM_draw, erlang4, 2.0, 1.0, 0.0);
BENCHMARK_CAPTURE(BM_draw, erlang12, 1.0, 0.3, 0.0);
BENCHMARK_CAPTURE(BM_draw, erlang50, 100.0, 14.2, 0.0);
BENCHMARK_CAPTURE(BM_draw, hyper3, 1.0, 2.0, 50.0);
BENCHMARK_CAPTURE(BM_draw, hyperbal, 1.0, 2.0, 0.0);
BENCHMARK_CAPTURE(BM_draw, hyperlim, 1.0, 2.0, 37.5);
BENCHMARK_CAPTURE(BM_draw, fixed, 7.5, 0.0, 0.0);

// A line of N buffers between events: levels mid-way in huge buffers, net rates of both signs,
// every machine UP, alternately at and below its maximum rate.
static void movingline(int N) {
    resetstate();
    line.N = N;
    line.t = 1000;
    line.tprev = 1000 - 1e-3;
    for (int i = 0; i <= N; i++) {
        line.stmach[i] = UP;
        line.vmax[i] = 1;
        line.q[i] = 1;
        line.v[i] = i % 2 == 0 ? 1 : 0.5;
    }
    for (int j = 1; j <= N; j++) {
        line.K[j] = 1e9;
        line.b[j] = 5e8 + j;
        line.vnet[j] = j % 2 == 0 ? 0.5 : -0.5;
    }
}

// The engine's paths by number, as the benchmarks' second argument: 1 scalar, 2 SSE2, 3 AVX2,
// 4 AVX-512 (LanePath); false, with the benchmark skipped, where the CPU lacks the path.
static bool usepath(benchmark::State &state) {
    if (lanes_usepath(LanePath(state.range(1))))
        return true;
    state.SkipWithError("this CPU lacks the path");
    return false;
}

static void lanepaths(benchmark::internal::Benchmark *b) {
    for (int N : {1, 4, 10, 20, 99})
        for (int p = 1; p <= 4; p++)
            b->Args({N, p});
}

// The advance of every level and integral over one interval: buffers per second.
static void BM_advance(benchmark::State &state) {
    int N = static_cast<int>(state.range(0));
    movingline(N);
    if (!usepath(state))
        return;
    for (auto _ : state) {
        update();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
    lanes_usepath(LanePath::automatic);
}
BENCHMARK(BM_advance)->Apply(lanepaths);

// The selection of the earliest of N+1 machine and N buffer events and the next sample, one
// pending time moving between selections as the handlers move them: selections per second.
static void BM_nextevent(benchmark::State &state) {
    int N = static_cast<int>(state.range(0));
    movingline(N);
    std::uint64_t x = 12345;
    auto next = [&x] {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(x >> 11) * 0x1p-53;
    };
    for (int i = 0; i <= N; i++)
        line.evmach[i] = 1000 + 100 * next();
    for (int j = 1; j <= N; j++)
        line.evbuf[j] = 1000 + 100 * next();
    line.tsample = 1100;
    if (!usepath(state))
        return;
    int n = 0;
    for (auto _ : state) {
        int index = 0;
        benchmark::DoNotOptimize(nextevent(index));
        benchmark::DoNotOptimize(index);
        n = n < 2 * N ? n + 1 : 0;
        double t = 1000 + 100 * next();
        if (n <= N)
            line.evmach[n] = t;
        else
            line.evbuf[n - N] = t;
    }
    state.SetItemsProcessed(state.iterations());
    lanes_usepath(LanePath::automatic);
}
BENCHMARK(BM_nextevent)->Apply(lanepaths);

// Whole simulations of a benchmark line, shortened to a tenth of its run length and one
// recorded run: events per second, as the engine counts them.
static void BM_simulate(benchmark::State &state, const char *name) {
    std::string path = std::string(BENCH_LINES_DIR) + "/" + name + ".txt";
    std::FILE *in = std::fopen(path.c_str(), "r");
    char msg[INPUT_MSGLEN];
    resetstate();
    if (in == nullptr || !readinput(in, msg, sizeof msg)) {
        state.SkipWithError(("cannot read " + path).c_str());
        if (in != nullptr)
            std::fclose(in);
        return;
    }
    std::fclose(in);
    line.runlength = line.runlength / 10;
    line.nrrun = 1;
    long long events = 0;
    for (auto _ : state) {
        initialization();
        simulate();
        events += simulatedevents();
    }
    state.SetItemsProcessed(events);
    state.counters["events"] =
        benchmark::Counter(static_cast<double>(events) / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_simulate, sample_long, "sample-long")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, families10, "families10")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, line99, "line99")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_simulate, phases50, "phases50")->Unit(benchmark::kMillisecond);
