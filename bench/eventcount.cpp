// eventcount: simulate the line on standard input as fluidline does and print the number of
// events the engine handled, instead of the report.

#include <cstdio>

#include "engine/driver.h"
#include "engine/init.h"
#include "model/check.h"
#include "model/input.h"

int main() {
    input();
    checkinput();
    initialization();
    simulate();
    std::printf("%lld\n", simulatedevents());
    return 0;
}
