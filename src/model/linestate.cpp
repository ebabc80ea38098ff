/*
 * Holds the single model record in static storage, clears it in place and prints its state as
 * text.
 */
#include "model/linestate.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

LineState line;

// The memset in resetstate() relies on this.
static_assert(std::is_trivially_copyable_v<LineState>);

// Zero bytes also mean 0.0, DOWN and EMPTY, and N becomes 0, so printstatus() then lists machine 0
// and no buffers.
void resetstate() { std::memset(&line, 0, sizeof line); }

void printstatus() {
    std::printf("current time is %g\n", line.t);
    std::printf("status machines:\n");
    for (int i = 0; i <= line.N; i++)
        std::printf("event in machine %d at %g\n", i, line.evmach[i]);
    for (int i = 0; i <= line.N; i++)
        std::printf("status machine %d is %d\n", i, line.stmach[i]);
    for (int i = 0; i <= line.N; i++)
        std::printf("speed machine %d is %g\n", i, line.v[i]);
    std::printf("status buffers:\n");
    for (int j = 1; j <= line.N; j++)
        std::printf("event in buffer %d at %g\n", j, line.evbuf[j]);
    for (int j = 1; j <= line.N; j++)
        std::printf("level in buffer %d is %g\n", j, line.b[j]);
    for (int j = 1; j <= line.N; j++)
        std::printf("net speed buffer %d is %g\n", j, line.vnet[j]);
}
