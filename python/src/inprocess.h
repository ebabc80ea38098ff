#pragma once
// The simulator run inside this process, as the fluidline program runs on a description given
// on its standard input: the same reader, check, engine and report, the output kept in memory.
// Everything here goes through the one LineState record: callers take turns.

#include <cstdio>
#include <string>

// What one run of the program gives.
struct ProgramRun {
    int status = 0;     // the exit status: 0 a report, 1 a consistency failure, 2 a refusal
    std::string out;    // standard output: the report and distributions, or the failure message
    std::string err;    // standard error: the warnings, or the refusal line
    std::string states; // with the state split asked for: its JSON, as fluidline --states writes it
};

// A stream that gathers what is written to it, for the procedures that print.
class MemoryStream {
  public:
    MemoryStream();
    ~MemoryStream();
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    std::FILE *file() { return f; }
    std::string text(); // everything written so far

  private:
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *f = nullptr;
};

// Zero line (all that a run reads before writing it) and read a description's text into it with the
// library's reader. False with the reader's message in msg.
bool readdescription(const std::string &text, char *msg, int msglen);

// Run the program on a description's text. With check false the input check is skipped, as
// the simulator once ran (only for driving the engine into its consistency failures). With
// states, the state split is kept as fluidline --states keeps it (report/states.h). On status 0,
// line (and with states the split's record) holds the results of the run afterwards.
ProgramRun runprogram(const std::string &text, bool check = true, bool states = false);
