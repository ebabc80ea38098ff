// libFuzzer target: accepted descriptions simulated on a shortened run, report included.

#include <cstdio>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return std::freopen("/dev/null", "w", stdout) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return fuzzsimulation(data, size);
}
