// Every consistency failure that a constructed state reaches: the advance's infeasible level,
// the machine events' dispatch and walks, and the buffer events. Each prints its exact text on
// standard output (seen here through standard error) and ends with status 1.

#include <unistd.h>

#include "engine/advance.h"
#include "engine/bufevent.h"
#include "engine/machevent.h"
#include "support/linetest.h"

using Consistency = LineTest;

// The two procedures are plain function pointers, so the lambdas that fill them capture nothing
// and work on the global line instead.
struct Broken {
    const char *what;
    int N;               // quietline(N, 10): every machine UP at speed 1, buffers PARTIAL at 5
    void (*breakline)(); // the inconsistency
    void (*handle)();    // the procedure that must detect it
    const char *message; // its exact output
};

// Buffer i lies between machine i-1, which feeds it, and machine i, which takes from it. A row
// sets only what departs from the quiet line, so a machine it leaves out is UP and a buffer
// PARTIAL.
static const Broken broken[] = {
    {"level above the capacity", 2,
     [] {
         // One time unit at the net rate gives 9 + 2 * 1 = 11, above the capacity of 10; with
         // tprev at 99 the clock stands at 100.
         line.b[2] = 9;
         line.vnet[2] = 2;
         line.tprev = 99;
     },
     update, "level of buffer 2 is 11: infeasible"},
    {"level below zero", 1,
     [] {
         // Two time units pass here: 1 - 1.5 * 2 = -2.
         line.b[1] = 1;
         line.vnet[1] = -1.5;
         line.tprev = 98;
     },
     update, "level of buffer 1 is -2: infeasible"},
    {"machine neither up nor down", 2, [] { line.stmach[1] = STARVED; }, [] { updatemach(1); },
     "machine 1 is nor UP or DOWN: not possible\n"},
    {"failure: feeder of a full buffer not up", 2,
     [] {
         // Machine 1, left UP, is consistent with full buffer 2, so the failure shows only one
         // step further upstream, at machine 0.
         line.stbuf[2] = FULL;
         line.stbuf[1] = FULL;
         line.stmach[0] = DOWN;
     },
     [] { updatemach(2); },
     "Machine 0 is not up, while buffer 1 is full and machine 1 is UP: not possible\n"},
    {"failure: taker of an empty buffer not up", 2,
     [] {
         line.stbuf[1] = EMPTY;
         line.stmach[1] = BLOCKED;
     },
     [] { updatemach(0); },
     "Machine 1 is not up, while buffer 1 is empty and machine 0 is UP: not possible\n"},
    {"repair: feeder of an empty buffer up", 1,
     [] {
         // Machine 0 is the contradiction, though no line sets it: it is still UP from the quiet
         // line.
         line.stmach[1] = DOWN;
         line.stbuf[1] = EMPTY;
     },
     [] { updatemach(1); },
     "Machine 0 is up, while buffer 1 is empty and machine 1 is DOWN: not possible\n"},
    {"repair: taker of a full buffer up", 1,
     [] {
         line.stmach[0] = DOWN;
         line.stbuf[1] = FULL;
     },
     [] { updatemach(0); },
     "Machine 1 is up, while buffer 1 is full and machine 0 is DOWN: not possible\n"},
    {"repair: feeder of a full buffer not blocked", 2,
     [] {
         // Machine 1 is rightly BLOCKED, so the walk goes on to machine 0, which is idle for the
         // wrong reason.
         line.stmach[2] = DOWN;
         line.stbuf[2] = FULL;
         line.stbuf[1] = FULL;
         line.stmach[1] = BLOCKED;
         line.stmach[0] = STARVED;
     },
     [] { updatemach(2); },
     "Machine 0 is not blocked, while buffer 1 is full and machine 1 is DOWN or BLOCKED: not "
     "possible\n"},
    {"repair: upstream walk ends at an empty buffer", 2,
     [] {
         // The walk passes BLOCKED machine 1 and ends at buffer 1, the first that is not full,
         // which would have to be PARTIAL.
         line.stmach[2] = DOWN;
         line.stbuf[2] = FULL;
         line.stmach[1] = BLOCKED;
         line.stbuf[1] = EMPTY;
     },
     [] { updatemach(2); }, "Buffer 1 is empty or full: not possible\n"},
    {"repair: taker of an empty buffer not starved", 2,
     [] {
         line.stmach[0] = DOWN;
         line.stbuf[1] = EMPTY;
         line.stmach[1] = STARVED;
         line.stbuf[2] = EMPTY;
         line.stmach[2] = DOWN;
     },
     [] { updatemach(0); },
     "Machine 2 is not starved, while buffer 2 is empty and machine 1 is DOWN or STARVED: not "
     "possible\n"},
    {"repair: downstream walk ends at a full buffer", 2,
     [] {
         line.stmach[0] = DOWN;
         line.stbuf[1] = EMPTY;
         line.stmach[1] = STARVED;
         line.stbuf[2] = FULL;
     },
     [] { updatemach(0); }, "Buffer 2 is empty or full: not possible\n"},
    {"buffer event without a net rate", 3, [] {}, [] { updatebuf(3); },
     "Event in buffer 3 while vnet[3] = 0: impossible"},
    {"buffer runs empty before a machine not up", 2,
     [] {
         // The negative rate makes this event buffer 1 running empty; the effect then reaches
         // machine 2 through buffer 2, already empty.
         line.vnet[1] = -1;
         line.stbuf[2] = EMPTY;
         line.stmach[2] = DOWN;
     },
     [] { updatebuf(1); }, "Machine 2 is not up, while buffer 2 becomes empty: not possible\n"},
    {"buffer runs full behind a machine not up", 2,
     [] {
         line.vnet[2] = 1;
         line.stmach[1] = STARVED;
     },
     [] { updatebuf(2); }, "Machine 1 is not up, while buffer 2 becomes full: not possible\n"},
};

TEST_F(Consistency, EachFailurePrintsItsMessageAndExitsWithOne) {
    for (const Broken &c : broken) {
        SCOPED_TRACE(c.what);
        // The line is set up again for each row because breakline changes it in this process, and
        // the changes would otherwise carry over into the next row.
        quietline(c.N, 10);
        c.breakline();
        // The statement runs in a child process, so neither the exit nor the redirected output
        // touches the test itself. The matcher sees only standard error, hence the dup2, and Eq
        // compares the whole text, including whether it ends in a newline.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                c.handle();
            },
            testing::ExitedWithCode(1), testing::Eq(std::string(c.message)));
    }
}
