#include "variates/crlog.h"

#include <benchmark/benchmark.h>

static void BM_crlog(benchmark::State &state)
{
    double x = 0.5;
    for (auto _ : state)
        benchmark::DoNotOptimize(crlog(x));
}
BENCHMARK(BM_crlog);
