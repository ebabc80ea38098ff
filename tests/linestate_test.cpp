// The diagnostic dump, grouped by quantity.

#include <gtest/gtest.h>

#include "support/linetest.h"

using LineStateDump = LineTest;

// Fills in part of the shared line state by hand, captures what printstatus() writes to standard
// output and compares the whole text, so wording, order and number format are all pinned. Fields
// left unset, such as v[1], must print as 0, so the test depends on starting from a cleared state.
TEST_F(LineStateDump, PrintsEveryQuantityInGroups) {
    line.N = 1;
    line.t = 2.5;
    line.evmach[0] = 10;
    // At six significant digits a difference of 500 is lost, so this prints as 1e+11, just as
    // NEVER does for buffer 1.
    line.evmach[1] = NEVER - 500;
    line.stmach[0] = UP;
    line.stmach[1] = BLOCKED;
    line.v[0] = 1.5;
    line.evbuf[1] = NEVER;
    line.b[1] = 25;
    line.vnet[1] = -0.25;
    testing::internal::CaptureStdout();
    printstatus();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "current time is 2.5\n"
                                                      "status machines:\n"
                                                      "event in machine 0 at 10\n"
                                                      "event in machine 1 at 1e+11\n"
                                                      "status machine 0 is 1\n"
                                                      "status machine 1 is 3\n"
                                                      "speed machine 0 is 1.5\n"
                                                      "speed machine 1 is 0\n"
                                                      "status buffers:\n"
                                                      "event in buffer 1 at 1e+11\n"
                                                      "level in buffer 1 is 25\n"
                                                      "net speed buffer 1 is -0.25\n");
}
