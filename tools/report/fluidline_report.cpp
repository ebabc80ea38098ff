// fluidline-report: read a fluidline report (the summary and the content distributions) and
// write its figures as JSON, with 95% confidence intervals, or as CSV.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "export.h"
#include "files.h"
#include "program/options.h"
#include "program/status.h"
#include "readinput.h"
#include "reportparse.h"
#include "statesparse.h"

// Reads one report, optionally completes it from two side files, and writes it as JSON or CSV on
// standard output. The parsed Report is the centre: the line description fills in its q values,
// the state split is checked against it, and both output formats are made from it. The whole
// output is built in memory before the first byte is written, so refused input leaves standard
// output empty.
static const options::Option flags[] = {
    {"json", 0, nullptr,
     "JSON: the parameters, the figures (figure, index, mean, stdev, ci95) and\n"
     "the buffers' content distributions, each a list of flat records (the default)"},
    {"csv", 0, nullptr, "CSV: one row per figure: figure,index,mean,stdev,ci95"},
    {"states", 0, "FILE",
     "add the state split and the bottleneck that fluidline --states FILE\n"
     "wrote beside the report: fractionstarved, fractionempty, ... per machine\n"
     "and buffer, and the bottleneck"},
    {"description", 0, "FILE",
     "the line description the report was simulated from: the JSON's\n"
     "parameters gain each machine's q, which the report does not echo (null\n"
     "without it); refused unless its parameters are the report's"},
};

static const options::Program program{
    "fluidline-report",
    "usage: fluidline-report [--json | --csv] [--states FILE] [--description FILE] [REPORT]\n"
    "Reads the report that fluidline writes (from the file REPORT, or standard input when it is\n"
    "absent or \"-\") and writes its figures on standard output.\n",
    flags,
    "ci95 is the 95% confidence half-width of the mean over the recorded runs (Student's t with\n"
    "nrrun-1 degrees of freedom); it is null (JSON) or empty (CSV) when nrrun is 1.\n"};

int main(int argc, char **argv) {
    bool csv = false, havestates = false, havedesc = false;
    std::string statespath, descpath;
    std::vector<std::string> operands;
    // An accepted option returns an empty string, a refused one its message. The two file options
    // may be given once only.
    auto take = [&](const options::Option &o, const char *value) -> std::string {
        if (std::strcmp(o.name, "states") == 0) {
            if (havestates)
                return "more than one --states";
            statespath = value;
            havestates = true;
        } else if (std::strcmp(o.name, "description") == 0) {
            if (havedesc)
                return "more than one --description";
            descpath = value;
            havedesc = true;
        } else {
            // Reached by "json" and "csv" alone, and each sets the choice afresh, so the later of
            // the two wins: "--csv --json" gives JSON.
            csv = std::strcmp(o.name, "csv") == 0;
        }
        return "";
    };
    if (std::optional<int> done = options::parse(program, argc, argv, take, operands))
        return *done;
    if (operands.size() > 1)
        return options::refuse(program, "more than one input file");
    std::string path = operands.empty() ? "" : operands[0];

    std::string text, err;
    if (!common::readall(path, text, err)) {
        std::fprintf(stderr, "fluidline-report: %s\n", err.c_str());
        return status::REFUSED;
    }
    report::Report r;
    report::ParseError perr;
    if (!report::parsereport(text, r, perr)) {
        std::string why = report::isdescription(text) ? std::string(report::DESCRIPTIONHINT)
                                                      : report::formaterror(perr);
        std::fprintf(stderr, "fluidline-report: %s\n", why.c_str());
        return status::REFUSED;
    }
    // Has to run before the output is made, because takeq writes each machine's q into r and
    // tojson reads it from there. The description is checked with --csv too, although the CSV has
    // no column for q.
    if (havedesc) {
        std::string dtext;
        if (!common::readall(descpath, dtext, err) || !report::takeq(dtext, r, err)) {
            std::fprintf(stderr, "fluidline-report: %s: %s\n", descpath.c_str(), err.c_str());
            return status::REFUSED;
        }
    }
    // Declared outside the block because the output step below needs it; it holds a split only
    // when havestates is true.
    report::Split split;
    if (havestates) {
        std::string stext;
        // Reading, parsing and matching run in this order and stop at the first failure, whose
        // message is then in err.
        if (!common::readall(statespath, stext, err) || !report::parsesplit(stext, split, err) ||
            !report::splitmatches(split, r, err)) {
            std::fprintf(stderr, "fluidline-report: %s: %s\n", statespath.c_str(), err.c_str());
            return status::REFUSED;
        }
    }
    std::string out;
    if (csv) {
        // The run count goes along with the split in both formats, as the split itself is passed
        // separately from the report.
        out = report::tocsv(r) + (havestates ? report::splitcsv(split, r.nrrun) : "");
    } else {
        nlohmann::ordered_json j = report::tojson(r);
        if (havestates)
            report::addsplit(j, split, r.nrrun);
        out = j.dump(2) + "\n";
    }
    // A short count shows a failed write, but buffered bytes may fail only when they are flushed,
    // for example on a full disk. Without the fflush test such a loss would still end with status
    // DONE.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "fluidline-report: cannot write the output: %s\n",
                     std::strerror(errno));
        return status::WRITEERROR;
    }
    return status::DONE;
}
