// Time to solve one two-machine line exactly, by the number of phases per machine.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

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
    std::FILE *f = fmemopen(text, std::strlen(text), "r");
    char msg[INPUT_MSGLEN];
    if (!readinput(f, msg, sizeof msg) || !checkline(msg, sizeof msg))
        std::fprintf(stderr, "exact_bench: %s\n", msg);
    std::fclose(f);
}

static void BM_ExactLine(benchmark::State &state) {
    int k = int(state.range(0));
    loadline(k);
    ExactFigures fig;
    char msg[512];
    for (auto _ : state) {
        bool ok = exactline(fig, msg, sizeof msg);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError(msg);
    }
    state.counters["phases"] = 2 * k;
    state.counters["states"] = fig.states;
}
BENCHMARK(BM_ExactLine)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
