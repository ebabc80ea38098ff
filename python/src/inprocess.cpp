#include "inprocess.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "consistency.h"
#include "engine/driver.h"
#include "engine/init.h"
#include "model/check.h"
#include "model/input.h"
#include "model/linestate.h"
#include "report/histo.h"
#include "report/report.h"
#include "report/states.h"

MemoryStream::MemoryStream() {
    f = open_memstream(&buf, &len);
    if (!f)
        throw std::bad_alloc();
}

MemoryStream::~MemoryStream() {
    std::fclose(f);
    std::free(buf);
}

std::string MemoryStream::text() {
    if (std::fflush(f) != 0)
        throw std::bad_alloc();
    return std::string(buf, len);
}

// Zero line as at process start, all but the tables of per-run results: a run writes their
// rows 1..nrrun before the report reads them, and they are most of the record's 4 MB.
static void resetforrun() { std::memset(&line, 0, offsetof(LineState, TH)); }

bool readdescription(const std::string &text, char *msg, int msglen) {
    resetforrun();
    return readmemory(text.data(), text.size(), msg, msglen);
}

ProgramRun runprogram(const std::string &text, bool check, bool states) {
    ProgramRun run;
    stateson = false; // an earlier run's split is not kept on into this one
    char msg[INPUT_MSGLEN];
    if (!readdescription(text, msg, sizeof msg) || (check && !checkline(msg, sizeof msg))) {
        run.status = 2;
        run.err = std::string("fluidline: input: ") + msg + "\n";
        return run;
    }
    MemoryStream out, err;
    if (check)
        warnslowfits(err.file());
    run.err = err.text();
    try {
        initialization();
        if (states)
            statesbegin();
        simulate();
    } catch (const ConsistencyFailure &e) {
        run.status = 1;
        run.out = e.what();
        return run;
    }
    output(out.file());
    printhisto(out.file());
    run.out = out.text();
    if (states) {
        MemoryStream split;
        if (!writestates(split.file()))
            throw std::bad_alloc();
        run.states = split.text();
    }
    return run;
}
